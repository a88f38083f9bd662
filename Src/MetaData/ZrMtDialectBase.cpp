// The dialect every store starts from, and the one place the dialects are
// chosen.

#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

// ---- choosing the dialect ----

std::shared_ptr<const Dialect> MakeSqliteDialect(const std::string& productName, int engineType);
std::shared_ptr<const Dialect> MakePostgresDialect(const std::string& productName, int engineType);
std::shared_ptr<const Dialect> MakeOracleDialect(const std::string& productName, int engineType);
std::shared_ptr<const Dialect> MakeSqlServerDialect(const std::string& productName, int engineType);

namespace {

// Asked in turn; the first that knows the product makes the dialect. The
// last takes every store the others do not know.
constexpr DialectMaker kDialects[] = {
    MakeSqliteDialect,
    MakePostgresDialect,
    MakeOracleDialect,
    MakeSqlServerDialect,
};

}  // namespace

// The product name outranks the engine type: the SQLite and PostgreSQL makers look only at the
// name, the Oracle one only at engineType. So a product named "PostgreSQL" opened with
// kOracleEngine still gets the PostgreSQL dialect, as the Oracle maker is not asked.
std::shared_ptr<const Dialect> Dialect::Named(const std::string& productName, int engineType) {
    for (DialectMaker make : kDialects)
        if (std::shared_ptr<const Dialect> dialect = make(productName, engineType)) return dialect;
    // The SQL Server maker accepts whatever reaches it, so while it stays in the list the loop
    // returns before this line, and a maker placed after it would never be asked.
    return nullptr;
}

std::shared_ptr<const Dialect> Dialect::Of(ZrODBCCIConnection& connection, int engineType) {
    return Named(connection.GetDbmsName(), engineType);
}

// ---- what every dialect shares ----

TAVO::TavoString Dialect::ExactPattern(const TAVO::TavoString& text) const {
    // The mt:: is needed: inside the class the bare name finds this one-argument member, which
    // hides the namespace function.
    return mt::ExactPattern(text, engineType_);
}

TAVO::TavoString Dialect::CallerPattern(const TAVO::TavoString& pattern) const {
    return mt::CallerPattern(pattern, engineType_);
}

LikeOperand Dialect::TextPattern(const TAVO::TavoString& text, bool literal, bool contains) const {
    return mt::TextPattern(text, literal, contains, engineType_);
}

// Oracle and SQL Server keep this Like; PostgreSQL and SQLite override it with an equality on the
// quoted text. The column goes into the statement as given.
TAVO::TavoString Dialect::ExactMatch(const char* column, const TAVO::TavoString& text) const {
    TAVO::TavoString condition;
    condition.Format("%s Like '%s'%s", column, ExactPattern(text).Cstr(), kLikeEscape);
    return condition;
}

// The value bound to this marker must come from ExactParameter of the same dialect. Here that is a
// Like pattern; the dialects that write "= ?" return the text unchanged, so the two methods have
// to be overridden together.
TAVO::TavoString Dialect::ExactMatchOfParameter(const char* column) const {
    TAVO::TavoString condition;
    condition.Format("%s Like ?%s", column, kLikeEscape);
    return condition;
}

TAVO::TavoString Dialect::ExactParameter(const TAVO::TavoString& text) const {
    return ExactPattern(text);
}

bool Dialect::CommitTransaction(ZrODBCCIConnection& connection) const {
    return connection.TransCommit() != 0;
}

void Dialect::RollbackTransaction(ZrODBCCIConnection& connection) const {
    connection.TransRollback();
}

// Undoes the SetAutoCommit(false) with which BeginRegisterLock opens the transaction on Oracle,
// PostgreSQL and SQL Server. SQLite runs its own Begin, Commit and Rollback, so it overrides this
// and the two methods above.
void Dialect::LeaveTransaction(ZrODBCCIConnection& connection) const {
    connection.SetAutoCommit(true);
}

TAVO::TavoString Dialect::DropTableIfThere(const TAVO::TavoString& table) const {
    TAVO::TavoString statement;
    statement.Format("Drop Table If Exists %s", table.Cstr());
    return statement;
}

void Dialect::ReadyJournal(ZrODBCCIConnection&, bool) const {}

// The base adds no structure of its own, hence false here and an empty text from ExtentCandidates.
bool Dialect::EnsureBounds(ZrODBCCIConnection&) const { return false; }

TAVO::TavoString Dialect::ExtentCandidates(double, double, double, double) const {
    return TAVO::TavoString();
}

bool Dialect::EnsureDescriberText(ZrODBCCIConnection&) const { return false; }

// PostgreSQL overrides EnsureDescriberText yet keeps this empty result, because its pg_trgm index
// serves the Like itself.
TAVO::TavoString Dialect::DescriberCandidates(const TAVO::TavoString&, bool) const {
    return TAVO::TavoString();
}

void Dialect::EnsureTextIndex(ZrODBCCIConnection&, const TAVO::TavoString&) const {}

void Dialect::DropTextIndex(ZrODBCCIConnection&, const TAVO::TavoString&) const {}

// True, unlike the Ensure methods: where no structure was made, there is nothing whose removal
// could fail.
bool Dialect::DropStructures(ZrODBCCIConnection&) const { return true; }

std::set<std::string> Dialect::TablesWithTextIndex(ZrODBCCIConnection&, bool) const {
    return std::set<std::string>();
}

TAVO::TavoString Dialect::TextCandidates(ZrODBCCIConnection&, const TAVO::TavoString&,
                                         const TAVO::TavoString&, bool, bool) const {
    return TAVO::TavoString();
}

TAVO::TavoString Dialect::KeptTextCandidates(ZrODBCCIConnection&, const TAVO::TavoString&,
                                             bool) const {
    return TAVO::TavoString();
}

std::vector<TAVO::TavoString> Dialect::TextBranches(ZrODBCCIConnection&,
                                                    const TAVO::TavoString&,
                                                    const TAVO::TavoString&, bool,
                                                    const LikeOperand&, bool) const {
    return std::vector<TAVO::TavoString>();
}

bool Dialect::EnsureDatasourceExtents(ZrODBCCIConnection&) const { return false; }

bool Dialect::EnsureCatalogue(ZrODBCCIConnection&) const { return false; }

bool Dialect::TrackCatalogueTable(ZrODBCCIConnection&, const TAVO::TavoString&) const {
    return false;
}

TAVO::TavoString Dialect::JoinedTexts(const char*) const { return TAVO::TavoString(); }

TAVO::TavoString Dialect::CatalogueCandidates(const TAVO::TavoString&, bool) const {
    return TAVO::TavoString();
}

}  // namespace mt
}  // namespace ZRK
