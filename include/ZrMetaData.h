#ifndef ZR_METADATA_H
#define ZR_METADATA_H

#include <memory>

#include "TavoDsConnection.h"
#include "TavoString.h"
#include "TavoTime.h"
#include "ZrMetaDataExport.h"

namespace ZRK {

class ZrODBCCIConnection;
namespace mt {
class Dialect;
}

// One row of a datasource's metadata table, with what is needed to read or
// write single items of that table again. Plain value: copies share the
// borrowed store connection, which is valid only while the store that filled
// the record stays open.
class ZRMETADATA_EXPORT ZrMetaData {
public:
    ZrMetaData();
    ZrMetaData(const ZrMetaData& other);
    ZrMetaData& operator=(const ZrMetaData& other);
    virtual ~ZrMetaData();

    // Whole text of the first item itemName (in document order) of the
    // datasource (recordKind 0) or of the dataset dataName (recordKind 1,
    // matched exactly); the item name is a LIKE pattern. Empty text when nothing matches, the record
    // lacks its connection or a plain table name (letters, digits, "_"), the
    // kind is neither 0 nor 1, or the store fails.
    virtual TAVO::TavoString GetItemValue(TAVO::TavoString& itemName);
    // Replaces the text of every item named itemName (matched exactly) of the
    // datasource or of the dataset dataName (matched exactly); the row holds
    // value cut to its 128-byte column, never inside a character, and the
    // store keeps it whole beside the row. 1 when the store accepted the
    // change, also when no row matched; 0 for an empty name or value, no
    // connection or plain table name, another kind, or a store error.
    virtual unsigned char SetItemValue(TAVO::TavoString& itemName, TAVO::TavoString& value);
    // Why the last GetItemValue or SetItemValue of this record gave nothing
    // or failed ("its import did not finish; import it again", the store's
    // message); empty when it succeeded or simply found no item.
    TAVO::TavoString GetLastError() const;

    TAVO::TavoDsConnection connection;
    int dsType;
    ZrODBCCIConnection* storeConnection;   // borrowed, never owned
    TAVO::TavoString tableName;
    int recordKind;                         // 0 datasource, 1 dataset, -1 unset
    int rowId;
    TAVO::TavoString dataName;
    TAVO::TavoString parentName;
    TAVO::TavoString childName;
    TAVO::TavoString itemName;
    TAVO::TavoString attribName;
    TAVO::TavoString attribValue;
    int level;
    int itemNo;
    TAVO::TavoString valueStr;
    int valueInt;
    double valueFloat;
    int dsFlag;
    TAVO::TavoTime valueDate;
    // The KyMtState of the register row a listing or query read the record
    // from: 1 when its document is stored whole, 0 when it is not (its
    // import did not finish, or a datasource's own document was deleted);
    // -1 for a record no listing filled.
    int registerState;

private:
    friend class ZrMetaDatabase;
    friend class ZrMetaDataTestAccess;

    // Engine type code of the store that lent storeConnection, so that
    // SetItemValue escapes its exact-match patterns in that store's dialect.
    // -1 (unknown) takes the form that can never widen the match: it also
    // escapes "[", which an Oracle store refuses rather than misreads.
    int storeDialect;
    // The dialect of the store that lent storeConnection; a record given a
    // connection otherwise finds it from the connection and storeDialect.
    std::shared_ptr<const mt::Dialect> dialect;
    // Whether the store that lent storeConnection keeps whole texts beside
    // the rows (KyMtExactContent).
    bool exactContent;
    // Whether that store keeps the catalogue index (KyMtCatalogue), which
    // SetItemValue then keeps in step with the items it changes.
    bool catalogue;
    TAVO::TavoString lastError;
};

// A registered datasource (a row of KyMtDSRegister).
class ZRMETADATA_EXPORT ZrDsMetaData : public ZrMetaData {
public:
    ZrDsMetaData();
    ZrDsMetaData(const ZrDsMetaData& other);
    ZrDsMetaData& operator=(const ZrDsMetaData& other);
    ~ZrDsMetaData() override;

    int dsId;
    TAVO::TavoString connectName;
    TAVO::TavoString dsDescriber;
};

// A registered dataset (a row of KyMtRegister).
class ZRMETADATA_EXPORT ZrDtMetaData : public ZrMetaData {
public:
    ZrDtMetaData();
    ZrDtMetaData(const ZrDtMetaData& other);
    ZrDtMetaData& operator=(const ZrDtMetaData& other);
    ~ZrDtMetaData() override;

    int dtType;
    int recordCount;
    double boundLeft;
    double boundRight;
    double boundTop;
    double boundBottom;
};

}  // namespace ZRK

#endif
