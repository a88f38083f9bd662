#ifndef ZR_MT_INDEXED_WRITE_H
#define ZR_MT_INDEXED_WRITE_H

// A library write to the documents of one metadata table other than an
// import (an item's new text, a deletion, a dataset's new name), made in one
// transaction together with the catalogue index's part of it. The
// datasource's register row is held first, as imports hold it, so that the
// two never wait on each other in opposite order; then the index's state of
// the table is read; once the write is done the index takes again the
// documents it changed, and the table stays held where it was held before.
// Without the write the triggers would leave the table marked changed, and
// every later search of the catalogue would read it whole. A store that
// keeps no index, or refuses the index's part, gets the write alone, its
// table left to be searched whole.

#include <vector>

#include "TavoString.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtDialect.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

class IndexedWrite {
public:
    // catalogue: whether the store keeps the index; exactContent: whether it
    // keeps whole texts beside the rows (KyMtExactContent).
    IndexedWrite(ZrODBCCIConnection& connection, const Dialect& dialect, bool catalogue,
                 bool exactContent, const TAVO::TavoString& table);
    // What was not committed is rolled back.
    ~IndexedWrite();
    IndexedWrite(const IndexedWrite&) = delete;
    IndexedWrite& operator=(const IndexedWrite&) = delete;

    // Opens the transaction and holds the register row. False, with the
    // store's reason in error, when it refused.
    bool Begin(TAVO::TavoString& error);
    // A document whose texts the write changed, added or removed.
    void Touches(const CatalogueDocument& document);
    // The dataset's document and, where rows that where (a condition on the
    // table's columns) selects belong to the datasource's own document (rows
    // of KyMtnDs 1 bearing the dataset's name), that one too: asked after an
    // update, before a deletion. False, with the store's reason in error,
    // when it could not tell: the write is then to be given up.
    bool TouchesRowsOf(const TAVO::TavoString& dataName, const TAVO::TavoString& where,
                       TAVO::TavoString& error);
    // The index's part, then the commit. False, with the store's reason in
    // error, when the commit failed; the write is then rolled back.
    bool Commit(TAVO::TavoString& error);

private:
    void ConcludeIndex();

    ZrODBCCIConnection& connection_;
    const Dialect& dialect_;
    bool catalogue_;
    bool exactContent_;
    TAVO::TavoString table_;
    bool manual_ = false;
    bool held_ = false;
    bool committed_ = false;
    std::vector<CatalogueDocument> touched_;
};

}  // namespace mt
}  // namespace ZRK

#endif
