#ifndef ZR_BENCH_CATALOGUE_H
#define ZR_BENCH_CATALOGUE_H

// The catalogues the benchmark builds. The search and scale sections': entry
// i is a datasource with one dataset, and the first kMarked entries carry the
// texts, type, record count and extent the fixed-hit queries look for, so
// that those queries have the same hits at every catalogue size. The serve
// section's (ServeShape below) is made of real documents.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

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


// The server's catalogue: datasources of the same number of datasets each,
// made from real ISO 19139 documents of the source tree whose titles say a
// searched word where a fixed rule puts it, with extents laid out so that
// fixed boxes hit known records. A catalogue of fewer datasources is the
// start of every larger one of the same shape, so that one grows in place.
struct ServeShape {
    std::size_t datasources = 0;
    std::size_t datasetsEach = 0;   // 1 to 100
    // Every record the server shows: the datasources and their datasets.
    std::size_t Records() const { return datasources * (datasetsEach + 1); }
    // "100x100": datasources x datasets each
    std::string Name() const;
};

// Reads "DxN" into shape; false when it is no such text or N is out of range.
bool ParseServeShape(const std::string& text, ServeShape& shape);

// In the titles of one dataset in a hundred.
constexpr const char* kCommonWord = "saltmarsh";
// In the titles of the first ten datasets, at every size.
constexpr const char* kTenWord = "kelpforest";

struct Box {
    double west, south, east, north;
};

// Datasource d's connection record, and the name and extent of its dataset k.
TAVO::TavoDsConnection ServeSourceRecord(std::size_t d);
std::string ServeDatasetName(std::size_t d, std::size_t k);
Box ServeDatasetBox(std::size_t d, std::size_t k);

// A box that meets about one record in a hundred, and one that meets ten
// (datasets and the datasources whose datasets they are).
Box CommonBox(const ServeShape& shape);
Box TenBox(const ServeShape& shape);

// What the catalogue must answer, counted from the rules that built it.
long long BoxHits(const ServeShape& shape, const Box& box);
long long CommonWordHits(const ServeShape& shape);

// The documents the catalogue is made of, written once into a folder.
class ServeDocuments {
public:
    // Reads the templates under sourceDir; Problem() says what failed.
    ServeDocuments(const std::string& sourceDir, const std::string& dir);
    const std::string& Problem() const { return problem_; }
    const std::string& SourceDocument(std::size_t d) const;
    const std::string& DatasetDocument(std::size_t d, std::size_t k, std::size_t datasetsEach) const;
    // Changes with the templates' bytes: a catalogue kept from another set
    // of documents is not this one.
    unsigned long long Fingerprint() const { return fingerprint_; }

private:
    std::vector<std::string> sources_;
    // Per template: plain, with kCommonWord, with kTenWord.
    std::vector<std::array<std::string, 3>> datasets_;
    unsigned long long fingerprint_ = 0;
    std::string problem_;
};

// Imports datasources [from, to.datasources) of shape `to` with their
// datasets into the store, spread over `threads` connections of their own.
// Empty on success, else the first failure.
std::string GrowServeCatalogue(const TAVO::TavoDsConnection& store, std::size_t from,
                               const ServeShape& to, const ServeDocuments& documents,
                               int threads);

}  // namespace zrbench

#endif
