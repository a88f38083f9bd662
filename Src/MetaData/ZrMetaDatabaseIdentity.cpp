#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

constexpr int kOracle = 12;
constexpr int kServerOnly = 14;
constexpr int kIdentityParts = 5;

}  // namespace

TavoString ZrMetaDatabase::GetConnectionStr(TavoDsConnection& connection) {
    if (connection.engineType == kServerOnly) return connection.server;
    if (connection.engineType == kOracle) {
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
        statement.Format("Select KyMtConnectName From KyMtDSRegister Where KyMtTableName Like '%s'",
                         mt::Quote(tableName).Cstr());
        mt::TextBuffer<mt::kIdentityWidth> identity;
        TavoString error;
        if (mt::ReadFirstRow({storeConnection, statement, __LINE__}, identity, error))
            return identity.Text();
        SetError(error);
    } catch (...) {
        SetError("out of memory");
    }
    return TavoString();
}

// Splits at the first four dots, keeping empty components in their places so
// that a record with an empty field comes back as it went in. A text with
// fewer than four dots cannot be the five-part form: it is the identity of a
// datasource known by its server text alone, and all of it is the server.
TavoDsConnection ZrMetaDatabase::GetDsConnection(TavoString& identity) {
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

TavoString ZrMetaDatabase::GetMtTableName(TavoDsConnection& connection) {
    try {
        bool registered = false;
        return LookUpMtTableName(connection, registered);
    } catch (...) {
        SetError("out of memory");
    }
    return TavoString();
}

TavoString ZrMetaDatabase::LookUpMtTableName(TavoDsConnection& connection, bool& registered) {
    registered = false;
    const TavoString identity = GetConnectionStr(connection);
    if (!storeConnection) return TavoString();
    // Matched exactly: another datasource whose identity merely fits the
    // text as a pattern must not lend its table. The five-part form still
    // matches an identity stored with a text in its fifth component.
    TavoString pattern = mt::ExactPattern(identity, storeType);
    if (connection.engineType != kServerOnly) pattern += "%";
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDsRegister Where KyMtConnectName Like '%s'%s",
                     pattern.Cstr(), mt::kLikeEscape);
    TavoString error;
    if (!mt::CheckRows(storeConnection, statement, registered, error)) {
        // A register that cannot be read must not pass for one without the name.
        SetError("cannot read the datasource register: " + error);
        return TavoString();
    }
    if (registered) return RegisteredTableName(pattern);
    TavoString registerTable("KyMtDsRegister");
    TavoString idColumn("KyMtDsID");
    TavoString tableName;
    tableName.Format("KyMetaData_%d", GetMaxID(registerTable, idColumn));
    return tableName;
}

TavoString ZrMetaDatabase::RegisteredTableName(const TavoString& pattern) {
    TavoString statement;
    statement.Format("Select KyMtTableName From KyMtDsRegister Where KyMtConnectName Like '%s'%s",
                     pattern.Cstr(), mt::kLikeEscape);
    mt::TextBuffer<mt::kTableNameWidth> table;
    TavoString error;
    if (!mt::ReadFirstRow({storeConnection, statement, __LINE__}, table, error)) SetError(error);
    return table.Text();
}

}  // namespace ZRK
