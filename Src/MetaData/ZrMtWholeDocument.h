#ifndef ZR_MT_WHOLE_DOCUMENT_H
#define ZR_MT_WHOLE_DOCUMENT_H

// Only whole documents are given out. A document is whole while its
// registration is active (KyMtState 1); an import marks it so with its last
// rows, so the rows of a registration that is not active are what an import
// that did not finish left (on SQLite, which commits a long document in
// parts, they can be most of it). Export, item reads and searches check the
// state in the statement or the snapshot that reads the rows.

#include <vector>

#include "TavoString.h"
#include "ZrMtDialect.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// The document of a datasource (its own, dataset false) or of one of its
// datasets, in the store of that dialect.
struct WholeDocument {
    TAVO::TavoString table;
    bool dataset;
    TAVO::TavoString dataName;
    const Dialect& dialect;

    // The condition, on any table of the statement, that the document's
    // registration is active, or that it has none (rows another program
    // wrote, which no import of ours is storing).
    TAVO::TavoString IsWhole() const;
    // The same with the table and the name as parameters, whose values are
    // appended to parameters in the order of its "?".
    TAVO::TavoString IsWholeOfParameters(std::vector<TAVO::TavoString>& parameters) const;
    // Whether the document's registration is active, read through one
    // statement whose text names no value (false too when it cannot be read).
    bool IsActive(ZrODBCCIConnection& connection, const char* sourcePath) const;
    // Why the document is not given out when its registration is there and
    // not active: "its import did not finish; import it again", or for a
    // datasource without any row of its own, that it may have been deleted.
    // Empty text when the registration is active, missing, or cannot be read.
    TAVO::TavoString WhyNotGiven(ZrODBCCIConnection& connection, const char* sourcePath) const;
};

// The statements run while one lives see the store as it was at the first
// of them, also on PostgreSQL (whose statements otherwise each see what was
// committed before them): a reader of several statements never mixes two
// versions of a document. For a connection in autocommit mode only.
class ReadSnapshot {
public:
    ReadSnapshot(ZrODBCCIConnection& connection, const Dialect& dialect);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    ZrODBCCIConnection& connection_;
    bool manual_ = false;
};

}  // namespace mt
}  // namespace ZRK

#endif
