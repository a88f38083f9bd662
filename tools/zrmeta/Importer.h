#ifndef ZRMETA_IMPORTER_H
#define ZRMETA_IMPORTER_H

#include <string>

#include "Session.h"
#include "ZrDataSource.h"

namespace zrmeta {

enum class Outcome { Imported, AlreadyActive, Failed };

struct ImportResult {
    Outcome outcome = Outcome::Failed;
    std::string reason;   // why it failed, without the document's path
};

const char* OutcomeName(Outcome outcome);   // "imported", "already active", "failed"

// Stores documents through the library and tells a fresh import from one the
// store already held (the library answers success for both).
class Importer {
public:
    explicit Importer(Session& session) : session_(session) {}

    ImportResult ImportDatasource(ZRK::ZrDataSource& source, const std::string& document);
    // The dataset's datasource must outlive the call.
    ImportResult ImportDataset(ZRK::ZrDataset& dataset, const std::string& document);

private:
    template <typename Object>
    ImportResult Import(Object& object, const std::string& document);

    Session& session_;
};

}  // namespace zrmeta

#endif
