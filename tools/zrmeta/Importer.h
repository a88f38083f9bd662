#ifndef ZRMETA_IMPORTER_H
#define ZRMETA_IMPORTER_H

#include <string>

#include "Session.h"
#include "ZrDataSource.h"

namespace zrmeta {

// What became of a document: stored, stored already (the same document),
// stored already with another document (kept, or replaced), or failed.
enum class Outcome { Imported, AlreadyActive, Differs, Replaced, Failed };

struct ImportResult {
    Outcome outcome = Outcome::Failed;
    std::string reason;   // why it failed, without the document's path
};

// "imported", "already active", "differs", "replaced", "failed"
const char* OutcomeName(Outcome outcome);

// Stores documents through the library, which tells what became of each. A
// document stored already is compared with the given one, or with replace
// replaced by it.
class Importer {
public:
    Importer(Session& session, bool replace) : session_(session), replace_(replace) {}

    ImportResult ImportDatasource(ZRK::ZrDataSource& source, const std::string& document);
    // The dataset's datasource must outlive the call.
    ImportResult ImportDataset(ZRK::ZrDataset& dataset, const std::string& document);

private:
    template <typename Object>
    ImportResult Import(Object& object, const std::string& document);

    Session& session_;
    bool replace_;
};

}  // namespace zrmeta

#endif
