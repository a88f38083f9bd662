#ifndef ZRMETA_MANIFEST_H
#define ZRMETA_MANIFEST_H

#include <string>
#include <vector>

#include "TavoDsConnection.h"
#include "TavoRect2D.h"

namespace zrmeta {

struct DatasetEntry {
    std::string where;     // "datasources[1].datasets[0]", for messages
    std::string name;
    int type = 0;
    int records = 0;
    TAVO::TavoRect2D bounds;
    std::string document;  // as the manifest names it, joined to the manifest's folder
};

struct DatasourceEntry {
    std::string where;
    TAVO::TavoDsConnection record;
    std::string description;
    std::string document;
    std::vector<DatasetEntry> datasets;
    std::string invalid;   // why the entry cannot be imported at all; empty when it can
};

// An entry of a folder that a load does not import.
struct LeftOut {
    std::string entry;
    std::string reason;    // "not an *.xml document", "not a regular file (a FIFO)", ...
};

// What one load imports, in order: each datasource, then its datasets.
struct LoadPlan {
    std::string origin;    // the manifest or the folder
    std::vector<DatasourceEntry> datasources;
    std::vector<LeftOut> leftOut;  // a folder's other entries, by name

    std::size_t DocumentCount() const;
};

// Reads and checks a whole manifest before anything is imported. Throws
// OperationError "<path>: line 7, column 3: ..." for bad JSON and
// "<path>: datasources[2].datasets[0]: missing 'name'" for a bad entry.
LoadPlan ReadManifest(const std::string& path);

// Every *.xml file directly in the folder, by name, each a datasource of
// engine type 14 identified by its path; every other entry (a subfolder, a
// FIFO or a dangling link named *.xml, a file of another name) is left out
// with its reason. Throws OperationError.
LoadPlan ScanFolder(const std::string& folder);

}  // namespace zrmeta

#endif
