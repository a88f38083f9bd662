/*
 * Decides whether a document may be given out, by the state of its registration row. WholeDocument
 * writes that check as a condition for other statements, with the values in the text or as
 * parameters, or runs it itself and explains a refusal. ReadSnapshot holds a transaction open
 * around several reads, so that the state and the rows come from the same moment.
 */
#include "ZrMtWholeDocument.h"

#include <vector>

#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

TavoString RegistrationCondition(const WholeDocument& document) {
    TavoString condition = document.dialect.ExactMatch("KyMtTableName", document.table);
    if (document.dataset)
        condition += " And " + document.dialect.ExactMatch("KyMtDtName", document.dataName);
    return condition;
}

const char* RegisterOf(const WholeDocument& document) {
    return document.dataset ? "KyMtRegister" : "KyMtDSRegister";
}

// Its registration row is whole, or it has none that is not.
TavoString WholeWhere(const WholeDocument& document, const TavoString& registration) {
    TavoString condition;
    // An active row satisfies the first half and no row at all the second; a registration with
    // only a state 0 row fails both, and its rows stay hidden.
    condition.Format("(Exists (Select 1 From %s Where %s And KyMtState = 1) Or Not Exists (Select 1 "
                     "From %s Where %s And KyMtState <> 1))",
                     RegisterOf(document), registration.Cstr(), RegisterOf(document),
                     registration.Cstr());
    return condition;
}

}  // namespace

TavoString WholeDocument::IsWhole() const {
    const TavoString registration = RegistrationCondition(*this);
    return WholeWhere(*this, registration);
}

TavoString WholeDocument::IsWholeOfParameters(std::vector<TavoString>& parameters) const {
    TavoString registration = dialect.ExactMatchOfParameter("KyMtTableName");
    if (dataset) registration += " And " + dialect.ExactMatchOfParameter("KyMtDtName");
    // WholeWhere uses the registration condition twice, so its values are needed twice: table,
    // name, table, name for a dataset, and table, table for a datasource.
    for (int both = 0; both < 2; ++both) {
        parameters.push_back(dialect.ExactParameter(table));
        if (dataset) parameters.push_back(dialect.ExactParameter(dataName));
    }
    return WholeWhere(*this, registration);
}

// Stricter than IsWhole: a document without a registration counts as whole there, but not as
// active here.
bool WholeDocument::IsActive(ZrODBCCIConnection& connection, const char* sourcePath) const {
    TavoString count;
    std::vector<TavoString> parameters = {dialect.ExactParameter(table)};
    if (dataset) {
        count.Format("Select Count(1) From KyMtRegister Where %s And %s And KyMtState = 1",
                     dialect.ExactMatchOfParameter("KyMtTableName").Cstr(),
                     dialect.ExactMatchOfParameter("KyMtDtName").Cstr());
        parameters.push_back(dialect.ExactParameter(dataName));
    } else {
        count.Format("Select Count(1) From KyMtDSRegister Where %s And KyMtState = 1",
                     dialect.ExactMatchOfParameter("KyMtTableName").Cstr());
    }
    IntBuffer active;
    TavoString error;
    return ReadFirstRow({&connection, count, __LINE__, sourcePath, &parameters}, active, error) &&
           active.Value() >= 1;
}

TavoString WholeDocument::WhyNotGiven(ZrODBCCIConnection& connection,
                                      const char* sourcePath) const {
    TavoString count;
    count.Format("Select Count(1) From %s Where %s And KyMtState <> 1", RegisterOf(*this),
                 RegistrationCondition(*this).Cstr());
    if (connection.ExecStatCount(count, sourcePath) < 1) return TavoString();
    // A datasource's own document is also gone, not cut, after a deletion.
    if (!dataset && IsPlainName(table)) {
        TavoString own;
        own.Format("Select Count(1) From %s Where KyMtnDs = 1", table.Cstr());
        // A failed count must not pass for zero rows, or an unreadable table would be reported as
        // deleted.
        if (connection.ExecStatCount(own, sourcePath) < 1 && !connection.LastStatementFailed())
            return "it was deleted, or its import did not finish; import it again";
    }
    return "its import did not finish; import it again";
}

ReadSnapshot::ReadSnapshot(ZrODBCCIConnection& connection, const Dialect& dialect)
    : connection_(connection) {
    // Remembers whether the switch worked; if not, there is no transaction for the destructor to
    // end.
    manual_ = connection_.SetAutoCommit(false) != 0;
    const TavoString snapshot(dialect.SnapshotStatement());
    // Has to come before the first read, because a transaction's isolation cannot be changed after
    // its first query.
    if (manual_ && !snapshot.IsEmpty()) connection_.ExecUpdate(snapshot);
}

ReadSnapshot::~ReadSnapshot() {
    if (!manual_) return;
    // Only read: nothing to keep.
    connection_.TransRollback();
    connection_.SetAutoCommit(true);
}

}  // namespace mt
}  // namespace ZRK
