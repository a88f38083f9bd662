// The catalogue-wide text and date searches through the catalogue index.

#include "ZrMetaDatabase.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoString;

// Returns 1 only when the index gave a full answer, which may be an empty list. A 0 covers a
// failed search, a store without the catalogue and a text the index cannot answer, so callers must
// not read it as "nothing found".
unsigned char ZrMetaDatabase::MetaDataQueryCatalogue(const TavoString& text,
                                                     std::vector<ZrMtCatalogueEntry>& entries,
                                                     std::vector<TavoString>& unheldTables) {
    try {
        ClearError();
        entries.clear();
        unheldTables.clear();
        if (!RequireStore() || !addedSchema.catalogue) return 0;
        bool answerable = false;
        std::vector<mt::CatalogueHit> hits;
        TavoString error;
        if (!mt::CatalogueDocumentsHolding(*storeConnection, *dialect, text, answerable, hits,
                                           unheldTables, error)) {
            // The search writes straight into the caller's list, so whatever it added before
            // failing is dropped.
            unheldTables.clear();
            SetError("cannot search the catalogue index: " + error);
            return 0;
        }
        // Not a failure: no error is set here, and unheldTables keeps what the search put in it.
        if (!answerable) return 0;
        entries.reserve(hits.size());
        for (mt::CatalogueHit& hit : hits)
            entries.push_back({std::move(hit.table), hit.document.ownDocument,
                               std::move(hit.document.dataName)});
        return 1;
    } catch (...) {
        // An exception can come halfway through the copying, and part of a result must not go out
        // with the 0.
        entries.clear();
        unheldTables.clear();
        ReportException("searching the catalogue index");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MetaDataQueryCatalogueDates(std::vector<ZrMtCatalogueDate>& dates,
                                                          std::vector<TavoString>& unheldTables) {
    try {
        ClearError();
        dates.clear();
        unheldTables.clear();
        // The dates need their own part of the schema: a store with the catalogue but without
        // catalogueDates also ends here, with both lists empty.
        if (!RequireStore() || !addedSchema.catalogue || !addedSchema.catalogueDates) return 0;
        std::vector<mt::CatalogueDate> dated;
        TavoString error;
        if (!mt::CatalogueDatedDocuments(*storeConnection, dated, unheldTables, error)) {
            unheldTables.clear();
            SetError("cannot read the catalogue index's dates: " + error);
            return 0;
        }
        dates.reserve(dated.size());
        // The strings are moved out because dated is discarded on return.
        for (mt::CatalogueDate& each : dated)
            dates.push_back({{std::move(each.table), each.document.ownDocument,
                              std::move(each.document.dataName), true},
                             std::move(each.date)});
        return 1;
    } catch (...) {
        dates.clear();
        unheldTables.clear();
        ReportException("reading the catalogue index's dates");
        return 0;
    }
}

}  // namespace ZRK
