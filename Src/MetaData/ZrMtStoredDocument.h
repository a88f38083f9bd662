#ifndef ZR_MT_STORED_DOCUMENT_H
#define ZR_MT_STORED_DOCUMENT_H

// A document rebuilt from its rows, as export gives it, for the parts of the
// library that read a document inside their own transaction: the catalogue
// index dates the documents it indexes.

#include <string>

#include "TavoString.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// The store's friend: export's navigator steps are the store's alone.
class DocumentRebuilder {
public:
    // The document of the rows filter (a condition on the table's columns)
    // selects from table, with the content kept beside them where
    // exactContent, as UTF-8 text. False, with error, when they could not be
    // read.
    static bool Rebuild(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                        const TAVO::TavoString& filter, bool exactContent, std::string& document,
                        TAVO::TavoString& error);
};

}  // namespace mt
}  // namespace ZRK

#endif
