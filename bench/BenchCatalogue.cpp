#include "BenchCatalogue.h"

#include <cstdio>

#include "BenchDocument.h"
#include "ZrMtEngineType.h"

namespace zrbench {

TAVO::TavoDsConnection CatalogueRecord(std::size_t index) {
    char database[32];
    std::snprintf(database, sizeof database, "catalogue-%05zu", index);
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kSqlServer;
    record.driver = "SQL Server";
    record.server = "gis-cat-01";
    record.database = database;
    record.user = "reader";
    return record;
}

std::string DatasetName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, index < kMarked ? "gauges-%05zu" : "parcels-%05zu", index);
    return name;
}

TAVO::TavoRect2D DatasetBounds(std::size_t index) {
    if (index < kMarked) return TAVO::TavoRect2D(-180.0, 90.0, 180.0, -90.0);
    const double west = -170.0 + static_cast<double>(index % 300);
    return TAVO::TavoRect2D(west, -59.0, west + 1.0, -60.0);
}

CatalogueFiles WriteCatalogueFiles(const std::string& dir, const std::string& prefix,
                                   const char* check, Report& report) {
    const std::string base = dir + "/" + prefix;
    CatalogueFiles files{base + "-source-marked.xml", base + "-source.xml",
                         base + "-dataset-marked.xml", base + "-dataset.xml"};
    const bool written =
        WriteFile(files.markedSource,
                  MakeCatalogueDocument(kMarkedDescriber, kKeyword, 1).ToXml()) &&
        WriteFile(files.plainSource,
                  MakeCatalogueDocument(kPlainDescriber, kPlainKeyword, 2).ToXml()) &&
        WriteFile(files.markedDataset,
                  MakeCatalogueDocument("Tidal gauge readings", kKeyword, 3).ToXml()) &&
        WriteFile(files.plainDataset,
                  MakeCatalogueDocument("Parcel boundaries", kPlainKeyword, 4).ToXml());
    report.Check(check, written);
    return files;
}

}  // namespace zrbench
