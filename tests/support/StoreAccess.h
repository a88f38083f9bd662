#ifndef ZR_TEST_STORE_ACCESS_H
#define ZR_TEST_STORE_ACCESS_H

// Reach into ZrMetaDatabase's private members from tests. The library names
// this class its friend; every member here forwards to one private member.

#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"

namespace ZRK {

class ZrMetaDatabaseTestAccess {
public:
    // lifecycle
    static int GetMaxID(ZrMetaDatabase& db, TAVO::TavoString tableName,
                        TAVO::TavoString columnName) {
        return db.GetMaxID(tableName, columnName);
    }
    static TAVO::TavoArray<TAVO::TavoString> GetAllMtTableNames(ZrMetaDatabase& db) {
        return db.GetAllMtTableNames();
    }

    // identity
    static TAVO::TavoString GetConnectionStr(ZrMetaDatabase& db,
                                             TAVO::TavoDsConnection& connection) {
        return db.GetConnectionStr(connection);
    }
    static TAVO::TavoString GetConnectionStr(ZrMetaDatabase& db, TAVO::TavoString tableName) {
        return db.GetConnectionStr(tableName);
    }
    static TAVO::TavoDsConnection GetDsConnection(ZrMetaDatabase& db,
                                                  TAVO::TavoString identity) {
        return db.GetDsConnection(identity);
    }
    static TAVO::TavoString GetMtTableName(ZrMetaDatabase& db,
                                           TAVO::TavoDsConnection& connection) {
        return db.GetMtTableName(connection);
    }

    // document reading
    static TAVO::TavoString::Charset GetFileEncoding(ZrMetaDatabase& db,
                                                     TAVO::TavoString source,
                                                     unsigned char isFile) {
        return db.GetFileEncoding(source, isFile);
    }
    static ZrMarkup CharsetConvert(ZrMetaDatabase& db, TAVO::TavoString path) {
        return db.CharsetConvert(path);
    }
    // The document walk that flattens markup into rows of tableName.
    static unsigned char ImportMetaData(ZrMetaDatabase& db, TAVO::TavoString tableName,
                                        ZrMetaData& record, ZrMarkup& markup) {
        return db.ImportMetaData(tableName, record, markup);
    }
    static unsigned char InsertIntoMetaData(ZrMetaDatabase& db, TAVO::TavoString tableName,
                                            ZrMetaData& record) {
        return db.InsertIntoMetaData(tableName, record);
    }

    // export
    static unsigned char AddToMarkup(ZrMetaDatabase& db, ZrMarkup& markup,
                                     TAVO::TavoString itemName, TAVO::TavoString parentName,
                                     const char* valueText, int& depth, int level) {
        return db.AddToMarkup(markup, itemName.Cstr(), parentName.Cstr(), valueText, false, depth,
                              level);
    }

    // errors
    static void SetError(ZrMetaDatabase& db, const TAVO::TavoString& message) {
        db.SetError(message);
    }
    static void ClearError(ZrMetaDatabase& db) { db.ClearError(); }

    // fields
    static int& StoreType(ZrMetaDatabase& db) { return db.storeType; }
    static int& WalkLevel(ZrMetaDatabase& db) { return db.walk.level; }
    static int& WalkItemNo(ZrMetaDatabase& db) { return db.walk.itemNo; }
    static int& DsCount(ZrMetaDatabase& db) { return db.dsCount; }
    static ZrODBCCIConnection* StoreConnection(ZrMetaDatabase& db) {
        return db.storeConnection;
    }
    // Makes the object work as on a store where the table beside the rows
    // could not be made (an older store opened by a role that may not create).
    static void WithoutExactContent(ZrMetaDatabase& db) { db.addedSchema.exactContent = false; }
    // How many objects share the connection (0 without one).
    static long ConnectionShares(ZrMetaDatabase& db) { return db.connectionOwner.use_count(); }
};

class ZrMetaDataTestAccess {
public:
    static int& StoreDialect(ZrMetaData& record) { return record.storeDialect; }
};

}  // namespace ZRK

#endif
