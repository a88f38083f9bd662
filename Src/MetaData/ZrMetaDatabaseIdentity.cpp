#include <map>
#include <string>

#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtIdentity.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

constexpr int kServerOnly = ZrMtEngine::kServerNamed;
constexpr int kIdentityParts = 5;

// Identities and fields as the store gives them back: a column of 128
// characters may hold up to four bytes a character.
constexpr int kWideText = 4 * mt::kIdentityWidth + 1;

// The register rows a text lookup weighs: table, state, identity, type.
class TextMatchColumns {
public:
    void Clear() {
        table_.Clear();
        identity_.Clear();
        state_ = 0;
        type_ = 0;
    }
    void Define(ZrODBCCICursor& cursor) {
        table_.Define(cursor, 1);
        cursor.DefineByPos(2, &state_, sizeof state_, &indicator_, ZR_ODBC_INT);
        identity_.Define(cursor, 3);
        cursor.DefineByPos(4, &type_, sizeof type_, &indicator_, ZR_ODBC_INT);
    }
    TavoString Table() const { return table_.Text(); }
    TavoString Identity() const { return identity_.Text(); }
    int State() const { return state_; }
    int Type() const { return type_; }

private:
    mt::TextBuffer<mt::kTableNameWidth + 1> table_;
    mt::TextBuffer<kWideText> identity_;
    int state_ = 0;
    int type_ = 0;
    int indicator_ = 0;
};

class TableStateColumns {
public:
    void Clear() {
        table_.Clear();
        state_ = 0;
    }
    void Define(ZrODBCCICursor& cursor) {
        table_.Define(cursor, 1);
        cursor.DefineByPos(2, &state_, sizeof state_, &indicator_, ZR_ODBC_INT);
    }
    TavoString Table() const { return table_.Text(); }
    int State() const { return state_; }

private:
    mt::TextBuffer<mt::kTableNameWidth + 1> table_;
    int state_ = 0;
    int indicator_ = 0;
};

// A stored identity holding exactly four dots splits only one way, so the
// text after the fourth is its fifth component and nothing else: such an
// identity is that record's, registered with a password in its place.
bool FifthComponentOf(const std::string& stored, const std::string& identity, int type) {
    if (type == kServerOnly || stored.size() <= identity.size()) return false;
    if (stored.compare(0, identity.size(), identity) != 0) return false;
    int dots = 0;
    for (char c : stored) dots += c == '.';
    return dots == kIdentityParts - 1;
}

}  // namespace

TavoString ZrMetaDatabase::GetConnectionStr(TavoDsConnection& connection) {
    if (connection.engineType == kServerOnly) return connection.server;
    if (connection.engineType == mt::kOracleEngine) {
        connection.database = connection.user;
        connection.driver = "Oracle";
    }
    // The fifth component is the password's place; it is never written.
    return connection.server + "." + connection.database + "." + connection.driver + "." +
           connection.user + ".";
}

TavoString ZrMetaDatabase::GetConnectionStr(TavoString& tableName) {
    if (tableName.IsEmpty() || !storeConnection) return TavoString();
    try {
        TavoString statement;
        statement.Format(
            "Select KyMtConnectName From KyMtDSRegister Where %s",
            dialect->ExactMatch("KyMtTableName", tableName)
                .Cstr());
        mt::TextBuffer<mt::kIdentityWidth> identity;
        TavoString error;
        if (mt::ReadFirstRow({storeConnection, statement, __LINE__}, identity, error))
            return identity.Text();
        SetError(error);
    } catch (...) {
        ReportException("looking up the datasource");
    }
    return TavoString();
}

// Splits at the first four dots, keeping empty components in their places so
// that a record with an empty field comes back as it went in. A text with
// fewer than four dots cannot be the five-part form: it is the identity of a
// datasource known by its server text alone, and all of it is the server.
TavoDsConnection mt::ParseIdentity(const TavoString& identity) {
    TavoDsConnection connection;
    if (identity.IsEmpty()) return connection;
    int cuts[kIdentityParts - 1];
    int from = 0;
    for (int& cut : cuts) {
        cut = identity.Find('.', from);
        if (cut < 0) {
            connection.server = identity;
            return connection;
        }
        from = cut + 1;
    }
    connection.server = identity.Left(cuts[0]);
    connection.database = identity.Mid(cuts[0] + 1, cuts[1] - cuts[0] - 1);
    connection.driver = identity.Mid(cuts[1] + 1, cuts[2] - cuts[1] - 1);
    connection.user = identity.Mid(cuts[2] + 1, cuts[3] - cuts[2] - 1);
    connection.password = identity.Mid(cuts[3] + 1);
    return connection;
}

// The fields a registration of this library was made with, where the text
// names one; the split of the text where it names none (another program's).
// Of two registrations sharing a text, the first registered.
TavoDsConnection ZrMetaDatabase::GetDsConnection(TavoString& identity) {
    if (identity.IsEmpty() || !storeConnection || !addedSchema.connectionFields)
        return mt::ParseIdentity(identity);
    try {
        TavoString statement;
        statement.Format("Select %s From %s c,KyMtDSRegister r Where r.KyMtTableName = "
                         "c.KyMtTableName And r.KyMtConnectName = '%s' Order By r.KyMtDsID",
                         mt::kConnectionColumns, mt::kConnectionTable, mt::Quote(identity).Cstr());
        mt::ConnectionColumns columns;
        TavoDsConnection found;
        bool matched = false;
        TavoString error;
        mt::ForEachRow({storeConnection, statement, __LINE__}, columns,
                       [&] {
                           TavoDsConnection fields = columns.Connection();
                           if (matched || mt::IdentityOfFields(fields) != identity) return;
                           found = fields;
                           matched = true;
                       },
                       error);
        if (matched) return found;
    } catch (...) {
        ReportException("looking up the datasource");
    }
    return mt::ParseIdentity(identity);
}

TavoDsConnection ZrMetaDatabase::RegisteredConnection(const TavoString& table,
                                                      TavoString& identity) {
    if (table.IsEmpty() || !storeConnection || !addedSchema.connectionFields)
        return mt::ParseIdentity(identity);
    TavoString statement;
    statement.Format("Select %s From %s c Where c.KyMtTableName = ?", mt::kConnectionColumns,
                     mt::kConnectionTable);
    const std::vector<TavoString> parameters = {table};
    mt::ConnectionColumns columns;
    bool found = false;
    TavoString error;
    if (mt::ReadFirstRow({storeConnection, statement, __LINE__, mt::kStoreSource, &parameters},
                         columns, found, error) &&
        found)
        return columns.Connection();
    return mt::ParseIdentity(identity);
}

std::map<std::string, TavoDsConnection> ZrMetaDatabase::RegisteredConnections(
    const TavoString& tableList) {
    std::map<std::string, TavoDsConnection> known;
    if (!storeConnection || !addedSchema.connectionFields) return known;
    TavoString statement;
    statement.Format("Select %s,c.KyMtTableName From %s c", mt::kConnectionColumns,
                     mt::kConnectionTable);
    if (!tableList.IsEmpty()) statement += TavoString(" Where c.KyMtTableName In (") + tableList + ")";
    mt::ConnectionColumns columns(true);
    TavoString error;
    mt::ForEachRow({storeConnection, statement, __LINE__}, columns,
                   [&] { known[columns.Table().Str()] = columns.Connection(); }, error);
    return known;
}

TavoString ZrMetaDatabase::GetMtTableName(TavoDsConnection& connection) {
    try {
        bool registered = false;
        return LookUpMtTableName(connection, registered);
    } catch (...) {
        ReportException("looking up the datasource");
    }
    return TavoString();
}

TavoString ZrMetaDatabase::LookUpMtTableName(TavoDsConnection& connection, bool& registered) {
    registered = false;
    TavoString table;
    int state = 0;
    if (!FindRegistration(connection, table, state)) return TavoString();
    if (!table.IsEmpty()) {
        registered = true;
        return table;
    }
    TavoString registerTable("KyMtDsRegister");
    TavoString idColumn("KyMtDsID");
    table = MetaDataTableName(GetMaxID(registerTable, idColumn));
    return table;
}

// By the fields where the library registered the datasource; by the exact
// text among the registrations whose fields it does not keep (another
// program's, or made before it kept them); and, for the five-part form, by
// a text that carries a fifth component and can be no other datasource's.
// Of several, an active one first, then the first registered.
bool ZrMetaDatabase::FindRegistration(TavoDsConnection& connection, TavoString& table,
                                      int& state) {
    table = TavoString();
    state = 0;
    const TavoString identity = GetConnectionStr(connection);
    if (!storeConnection) return false;
    TavoString error;
    if (addedSchema.connectionFields) {
        TavoString statement;
        statement.Format("Select c.KyMtTableName,r.KyMtState From %s c,KyMtDSRegister r Where "
                         "r.KyMtTableName = c.KyMtTableName And %s Order By r.KyMtDsID",
                         mt::kConnectionTable,
                         mt::FieldsCondition(connection, "c.").Cstr());
        TableStateColumns columns;
        bool found = false;
        if (!mt::ReadFirstRow({storeConnection, statement, __LINE__}, columns, found, error)) {
            SetError("cannot read the datasource register: " + error);
            return false;
        }
        if (found) {
            table = columns.Table();
            state = columns.State();
            return true;
        }
    }
    const bool fivePart = connection.engineType != kServerOnly;
    // The five-part form also finds the texts that go on past the identity;
    // the server alone only its own text, which an index finds by equality.
    TavoString textMatch;
    if (fivePart)
        textMatch.Format("KyMtConnectName Like '%s%%'%s",
                         dialect->ExactPattern(identity).Cstr(), mt::kLikeEscape);
    else
        textMatch = dialect->ExactMatch("KyMtConnectName", identity);
    TavoString statement;
    statement.Format("Select KyMtTableName,KyMtState,KyMtConnectName,KyMtDsType From "
                     "KyMtDSRegister Where %s",
                     textMatch.Cstr());
    if (addedSchema.connectionFields)
        statement += TavoString(" And KyMtTableName Not In (Select KyMtTableName From ") +
                     mt::kConnectionTable + ")";
    statement += " Order By KyMtDsID";
    TextMatchColumns columns;
    TavoString exactActive, exactAny, fifth;
    int exactState = 0, fifthState = 0;
    const bool read = mt::ForEachRow(
        {storeConnection, statement, __LINE__}, columns,
        [&] {
            const std::string stored = columns.Identity().Str();
            if (stored == identity.Str()) {
                if (columns.State() == 1 && exactActive.IsEmpty()) exactActive = columns.Table();
                if (exactAny.IsEmpty()) {
                    exactAny = columns.Table();
                    exactState = columns.State();
                }
            } else if (fivePart && fifth.IsEmpty() &&
                       FifthComponentOf(stored, identity.Str(), columns.Type())) {
                fifth = columns.Table();
                fifthState = columns.State();
            }
        },
        error);
    if (!read) {
        // A register that cannot be read must not pass for one without the name.
        SetError("cannot read the datasource register: " + error);
        return false;
    }
    if (!exactActive.IsEmpty()) {
        table = exactActive;
        state = 1;
    } else if (!exactAny.IsEmpty()) {
        table = exactAny;
        state = exactState;
    } else if (!fifth.IsEmpty()) {
        table = fifth;
        state = fifthState;
    }
    return true;
}

}  // namespace ZRK
