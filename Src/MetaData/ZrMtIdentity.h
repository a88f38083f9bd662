#ifndef ZR_MT_IDENTITY_H
#define ZR_MT_IDENTITY_H

// A registration's connection fields as KyMtDsConnection keeps them, beside
// the identity text the register holds.

#include "TavoDsConnection.h"
#include "TavoString.h"

namespace ZRK {

class ZrODBCCICursor;

namespace mt {

// The record an identity text splits into at its first four dots (all of a
// text with fewer is the server).
TAVO::TavoDsConnection ParseIdentity(const TAVO::TavoString& identity);

// 1 for a datasource known by its server alone (engine type 14), 5 for the
// five-part form.
int IdentityForm(const TAVO::TavoDsConnection& connection);

// The identity text of a record as ConnectionColumns gives it (engine type
// 14 for the form of the server alone).
TAVO::TavoString IdentityOfFields(const TAVO::TavoDsConnection& fields);

// "<prefix>KyMtIdentityForm = 5 And <prefix>KyMtServer = '...' And ...": the
// registration whose fields are the record's (engine type 12 already applied
// to it). Only the fields the identity is made of count.
TAVO::TavoString FieldsCondition(const TAVO::TavoDsConnection& connection, const char* prefix);

// The insert of a registration's fields row.
TAVO::TavoString InsertFieldsSql(const TAVO::TavoString& table,
                                 const TAVO::TavoDsConnection& connection);

// The columns ConnectionColumns reads, in its order, from a KyMtDsConnection
// named "c".
constexpr const char* kConnectionColumns =
    "c.KyMtIdentityForm,c.KyMtServer,c.KyMtDatabase,c.KyMtDriver,c.KyMtUser";

// Fetch buffers of kConnectionColumns, and with withTable of the table name
// after them.
class ConnectionColumns {
public:
    explicit ConnectionColumns(bool withTable = false) : withTable_(withTable) { Clear(); }
    void Clear();
    // From position first on: 1 unless the statement selects other columns before.
    void Define(ZrODBCCICursor& cursor, int first = 1);
    TAVO::TavoDsConnection Connection() const;
    TAVO::TavoString Table() const { return TAVO::TavoString(table_); }

private:
    static constexpr int kText = 4 * 128 + 1;
    bool withTable_;
    int form_ = 0;
    char server_[kText];
    char database_[kText];
    char driver_[kText];
    char user_[kText];
    char table_[65];
    int indicator_ = 0;
};

}  // namespace mt
}  // namespace ZRK

#endif
