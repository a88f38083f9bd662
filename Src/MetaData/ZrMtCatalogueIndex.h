#ifndef ZR_MT_CATALOGUE_INDEX_H
#define ZR_MT_CATALOGUE_INDEX_H

// The catalogue index: one row per document (a datasource's own or a
// dataset's) holding every text a label statement looks through, so that a
// search of the whole catalogue asks one indexed statement which tables and
// datasets can hold the text instead of reading every item of every table.
// Its rows are candidates only: the label statements keep every condition,
// and decide. A table whose documents the index may not hold as they are
// (written by another program, by an operation that does not index, or made
// before the index) is searched whole. Its tables and triggers are made in
// ZrMtAddedSchema.cpp; a store without them is searched as before.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "TavoString.h"
#include "ZrMtDialect.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// One document of a metadata table: the datasource's own, or a dataset's.
struct CatalogueDocument {
    bool ownDocument = true;
    TAVO::TavoString dataName;
};

// Whether the index holds the table's documents as they are, read inside the
// caller's transaction; where the dialect needs it the state row is held
// against other writers until that transaction ends, so that a change they
// make after this read marks the table again once it commits.
bool CatalogueHoldsTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         const TAVO::TavoString& table);

// Inside the caller's transaction, once document of table is written: the
// index takes the document's texts and its date (all of the table's where it
// did not hold the table before the write, wasHeld false, or document is
// null) and holds the table again. The date is read from the document as
// export rebuilds it, or is knownDate, the caller's reading of the text it
// wrote (empty when it has none). False when the store refused; the
// transaction is then as it was before the call, and the table stays to be
// searched whole.
bool ConcludeCatalogueWrite(ZrODBCCIConnection& connection, const Dialect& dialect,
                            bool exactContent, const TAVO::TavoString& table,
                            const CatalogueDocument* document, bool wasHeld,
                            const std::string* knownDate = nullptr);

// The date of a document's text as the catalogue index keeps it: what
// ReadDocumentFields reads from it (ReadDocumentDate); empty when it has none
// or does not parse.
std::string CatalogueDateOf(const std::string& document);

// Marks the table held again, inside the caller's transaction: for a part of
// an import committed before its document is whole (no search finds it yet).
bool MarkCatalogueHeld(ZrODBCCIConnection& connection, const TAVO::TavoString& table);

// Indexes every document of the table afresh, in a transaction of its own
// that holds the datasource's register row as imports do.
bool IndexCatalogueTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         bool exactContent, const TAVO::TavoString& table,
                         TAVO::TavoString& error);

// The registered tables to index: those the index does not hold, or, with
// every, all of them; one statement.
bool CatalogueTablesToIndex(ZrODBCCIConnection& connection, bool every,
                            std::vector<TAVO::TavoString>& tables, TAVO::TavoString& error);

// A document the index found: the datasource's own, or the dataset's.
struct CatalogueHit {
    TAVO::TavoString table;
    CatalogueDocument document;
};

// The documents whose texts hold text as written (letters compared as the
// label statements compare them), among the whole registrations of the
// tables the index holds, in one statement; in unheld, the registered tables
// (plain names only) it does not hold, which only the label statements can
// answer for. The index's texts are joined by the unit separator, so a text
// holding it is refused (answerable false) rather than found across two
// texts. False, with error, when the store fails.
bool CatalogueDocumentsHolding(ZrODBCCIConnection& connection, const Dialect& dialect,
                               const TAVO::TavoString& text, bool& answerable,
                               std::vector<CatalogueHit>& hits,
                               std::vector<TAVO::TavoString>& unheld, TAVO::TavoString& error);

// A dated document the index holds.
struct CatalogueDate {
    TAVO::TavoString table;
    CatalogueDocument document;
    TAVO::TavoString date;
};

// The dated documents among the whole registrations of the tables the index
// holds, in one statement; in unheld, as for CatalogueDocumentsHolding.
// False, with error, when the store fails.
bool CatalogueDatedDocuments(ZrODBCCIConnection& connection, std::vector<CatalogueDate>& dated,
                             std::vector<TAVO::TavoString>& unheld, TAVO::TavoString& error);

// What the index says a label search can find.
class CatalogueMatches {
public:
    explicit CatalogueMatches(const Dialect& dialect) : dialect_(dialect) {}

    // The documents (ownDocuments: the datasources' own, else datasets')
    // whose texts are Like the text (literal, or a pattern) anywhere inside,
    // and the tables the index holds. False, with error, when the index
    // could not be read: nothing is then passed over.
    bool Find(ZrODBCCIConnection& connection, const TAVO::TavoString& text, bool literal,
              bool ownDocuments, TAVO::TavoString& error);
    // Whether a search may leave table out: the index holds it and none of
    // its documents can match.
    bool PassesOver(const TAVO::TavoString& table) const;
    // " And KyMtDataName In (...)", the datasets of table that can match,
    // where the index holds the table and they are few; empty otherwise.
    TAVO::TavoString DatasetNarrowing(const TAVO::TavoString& table) const;

private:
    const Dialect& dialect_;
    bool found_ = false;
    std::set<std::string> held_;
    std::map<std::string, std::vector<std::string>> matching_;
};

}  // namespace mt
}  // namespace ZRK

#endif
