#include <cstring>

#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtStoreError.h"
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
        char identity[mt::kIdentityWidth];
        std::memset(identity, 0, sizeof identity);
        int indicator = 0;
        ZrODBCCICursor cursor(storeConnection);
        cursor.Open(0);
        cursor.Prepare(statement);
        cursor.DefineByPos(1, identity, sizeof identity, &indicator, ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, mt::kStoreSource);
        cursor.Fetch();
        cursor.Close();
        return TavoString(identity);
    } catch (ZrODBCCIException* error) {
        SetError(mt::TakeDatabaseError(error));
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
        const int count =
            static_cast<int>(storeConnection->ExecStatCount(statement, mt::kStoreSource));
        if (count < 1) {
            TavoString register_("KyMtDsRegister");
            TavoString column("KyMtDsID");
            TavoString tableName;
            tableName.Format("KyMetaData_%d", GetMaxID(register_, column));
            return tableName;
        }
        return RegisteredTableName(pattern);
    } catch (...) {
        SetError("out of memory");
    }
    return TavoString();
}

TavoString ZrMetaDatabase::RegisteredTableName(const TavoString& pattern) {
    char tableName[mt::kTableNameWidth];
    std::memset(tableName, 0, sizeof tableName);
    try {
        TavoString statement;
        statement.Format("Select KyMtTableName From KyMtDsRegister Where KyMtConnectName Like '%s'%s",
                         pattern.Cstr(), mt::kLikeEscape);
        int indicator = 0;
        ZrODBCCICursor cursor(storeConnection);
        cursor.Open(0);
        cursor.Prepare(statement);
        cursor.DefineByPos(1, tableName, sizeof tableName, &indicator, ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, mt::kStoreSource);
        cursor.Fetch();
        cursor.Close();
    } catch (ZrODBCCIException* error) {
        SetError(mt::TakeDatabaseError(error));
    }
    return TavoString(tableName);
}

}  // namespace ZRK
