/*
 * Turns a datasource's connection record into its identity text and into the SQL that finds or
 * inserts its fields row, and turns fetched columns back into a record. Everything hangs on one
 * choice: form 1 keeps the server alone, form 5 keeps server, database, driver and user.
 * InsertFieldsSql and FieldsCondition blank the same fields in form 1, so a row written by the one
 * is found by the other. ConnectionColumns goes the opposite way, from bound buffers to a record
 * that IdentityOfFields can take.
 */
#include "ZrMtIdentity.h"

#include <cstring>

#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

constexpr int kServerOnly = ZrMtEngine::kServerNamed;
constexpr int kServerForm = 1;
constexpr int kFivePartForm = 5;

// Oracle keeps an empty text as NULL, which no "=" finds.
TavoString FieldIs(const char* prefix, const char* column, const TavoString& value) {
    TavoString condition;
    // The parentheses matter: FieldsCondition joins these pieces with And, which binds tighter
    // than Or.
    if (value.IsEmpty())
        condition.Format("(%s%s = '' Or %s%s Is Null)", prefix, column, prefix, column);
    else
        condition.Format("%s%s = '%s'", prefix, column, Quote(value).Cstr());
    return condition;
}

TavoString Quoted(const TavoString& value) { return "'" + Quote(value) + "'"; }

}  // namespace

int IdentityForm(const TavoDsConnection& connection) {
    return connection.engineType == kServerOnly ? kServerForm : kFivePartForm;
}

TavoString IdentityOfFields(const TavoDsConnection& fields) {
    if (fields.engineType == kServerOnly) return fields.server;
    // The closing dot makes four in all: s, d, v and u give "s.d.v.u.", with an empty fifth part.
    return fields.server + "." + fields.database + "." + fields.driver + "." + fields.user + ".";
}

TavoString FieldsCondition(const TavoDsConnection& connection, const char* prefix) {
    const bool serverOnly = IdentityForm(connection) == kServerForm;
    // In form 1 the other three columns must be empty, whatever the record happens to carry in
    // them.
    const TavoString none;
    TavoString condition;
    condition.Format("%sKyMtIdentityForm = %d", prefix, IdentityForm(connection));
    condition += " And " + FieldIs(prefix, "KyMtServer", connection.server);
    condition += " And " + FieldIs(prefix, "KyMtDatabase", serverOnly ? none : connection.database);
    condition += " And " + FieldIs(prefix, "KyMtDriver", serverOnly ? none : connection.driver);
    condition += " And " + FieldIs(prefix, "KyMtUser", serverOnly ? none : connection.user);
    return condition;
}

TavoString InsertFieldsSql(const TavoString& table, const TavoDsConnection& connection) {
    const bool serverOnly = IdentityForm(connection) == kServerForm;
    const TavoString none;
    TavoString statement;
    statement.Format("Insert Into %s(KyMtTableName,KyMtIdentityForm,KyMtServer,KyMtDatabase,"
                     "KyMtDriver,KyMtUser) Values('%s',%d,",
                     kConnectionTable, Quote(table).Cstr(), IdentityForm(connection));
    statement += Quoted(connection.server) + "," +
                 Quoted(serverOnly ? none : connection.database) + "," +
                 Quoted(serverOnly ? none : connection.driver) + "," +
                 Quoted(serverOnly ? none : connection.user) + ")";
    return statement;
}

void ConnectionColumns::Clear() {
    form_ = 0;
    // A form_ of 0 is not kServerForm, so Connection() on cleared buffers gives a five-part record
    // of empty texts.
    server_[0] = database_[0] = driver_[0] = user_[0] = table_[0] = '\0';
}

void ConnectionColumns::Define(ZrODBCCICursor& cursor, int first) {
    // The cursor gets the addresses of members, so this object must stay in place while rows are
    // fetched. With first = 3 the form is column 3, the user column 7 and the table name column 8.
    cursor.DefineByPos(first, &form_, sizeof form_, &indicator_, ZR_ODBC_INT);
    cursor.DefineByPos(first + 1, server_, kText, &indicator_, ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 2, database_, kText, &indicator_, ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 3, driver_, kText, &indicator_, ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 4, user_, kText, &indicator_, ZR_ODBC_TEXT);
    if (withTable_) cursor.DefineByPos(first + 5, table_, sizeof table_, &indicator_, ZR_ODBC_TEXT);
}

TavoDsConnection ConnectionColumns::Connection() const {
    TavoDsConnection connection;
    connection.server = server_;
    if (form_ == kServerForm) {
        // IdentityForm and IdentityOfFields recognise the form by this engine type alone.
        connection.engineType = kServerOnly;
        return connection;
    }
    connection.database = database_;
    connection.driver = driver_;
    connection.user = user_;
    return connection;
}

}  // namespace mt
}  // namespace ZRK
