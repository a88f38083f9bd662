#ifndef ZR_BENCH_CATALOGUE_H
#define ZR_BENCH_CATALOGUE_H

// The generated catalogue the search and scale sections build: entry i is a
// datasource with one dataset, and the first kMarked entries carry the texts,
// type, record count and extent the fixed-hit queries look for, so that those
// queries have the same hits at every catalogue size.

#include <cstddef>
#include <string>

#include "BenchReport.h"
#include "TavoDsConnection.h"
#include "TavoRect2D.h"

namespace zrbench {

constexpr std::size_t kMarked = 10;
constexpr const char* kKeyword = "tidal-gauge-network";
constexpr const char* kPlainKeyword = "land-parcels";
constexpr const char* kMarkedDescriber = "Tidal gauge network";
constexpr const char* kPlainDescriber = "Land parcel register";

// The connection record of entry index.
TAVO::TavoDsConnection CatalogueRecord(std::size_t index);

// The name and extent of entry index's dataset.
std::string DatasetName(std::size_t index);
TAVO::TavoRect2D DatasetBounds(std::size_t index);

// The four documents of the catalogue: a marked and a plain one for the
// datasources and for the datasets.
struct CatalogueFiles {
    std::string markedSource, plainSource, markedDataset, plainDataset;
};

// Writes the four documents into dir, their names starting with prefix;
// the report checks, under check, that all four were written.
CatalogueFiles WriteCatalogueFiles(const std::string& dir, const std::string& prefix,
                                   const char* check, Report& report);

}  // namespace zrbench

#endif
