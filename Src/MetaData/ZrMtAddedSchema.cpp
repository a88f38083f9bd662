#include "ZrMtAddedSchema.h"

#include <string>

#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

namespace {

using TAVO::TavoString;

constexpr int kOracle = 12;

bool TableExists(ZrODBCCIConnection& connection, const char* table) {
    TavoString probe;
    probe.Format("Select Count(1) From %s Where 1 = 0", table);
    connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema");
    return !connection.LastStatementFailed();
}

// Creates the table unless it is there, or the connection is only for
// reading. Another process may create it at the same moment: then the
// creation fails and the table is there all the same.
bool EnsureTable(ZrODBCCIConnection& connection, const char* table, const TavoString& create) {
    if (TableExists(connection, table)) return true;
    if (connection.IsReadOnly()) return false;
    connection.ExecUpdate(create);
    return TableExists(connection, table);
}

// SQLite and PostgreSQL take the SQL Server dialect, but neither knows
// VARCHAR(MAX); their TEXT has no length limit either.
const char* SqlServerLongText(const std::string& product) {
    if (product.find("SQLite") != std::string::npos) return "TEXT";
    if (product.find("PostgreSQL") != std::string::npos) return "TEXT";
    return "VARCHAR(MAX)";
}

// KyMtExactContent keeps, for an element whose row lost something, its whole
// text (KyMtText) and the rest of what it held (KyMtContent, see
// ZrMtExactContent.h), under the metadata table's name and the row's KyRID.
TavoString ExactContentSql(const char* nameType, const char* longText) {
    TavoString statement;
    statement.Format("Create Table %s(KyMtTableName %s Not NULL,KyRID int Not NULL,"
                     "KyMtText %s,KyMtContent %s,Primary Key(KyMtTableName,KyRID))",
                     kExactContentTable, nameType, longText, longText);
    return statement;
}

AddedSchema EnsureOracleSchema(ZrODBCCIConnection& connection) {
    AddedSchema schema;
    schema.exactContent =
        EnsureTable(connection, kExactContentTable, ExactContentSql("VARCHAR2(64)", "CLOB"));
    return schema;
}

AddedSchema EnsureSqlServerSchema(ZrODBCCIConnection& connection) {
    AddedSchema schema;
    const char* longText = SqlServerLongText(connection.GetDbmsName());
    schema.exactContent =
        EnsureTable(connection, kExactContentTable, ExactContentSql("VARCHAR(64)", longText));
    return schema;
}

}  // namespace

AddedSchema EnsureAddedSchema(ZrODBCCIConnection& connection, int dialect) {
    return dialect == kOracle ? EnsureOracleSchema(connection) : EnsureSqlServerSchema(connection);
}

bool DropAddedSchema(ZrODBCCIConnection& connection) {
    if (!TableExists(connection, kExactContentTable)) return true;
    TavoString statement;
    statement.Format("Drop Table %s", kExactContentTable);
    return connection.ExecUpdate(statement) != 0;
}

}  // namespace mt
}  // namespace ZRK
