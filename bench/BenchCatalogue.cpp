/*
 * Derives the records of two benchmark catalogues from their numbers alone, so that the hits a
 * query must give can be calculated instead of looked up. In the serve catalogue, d and k decide
 * each name, box and document, and the query boxes and hit counts are worked out from the same
 * rules, so a change to one side has to be made to the other. A shape comes from ParseServeShape,
 * ServeDocuments then writes the document files, and GrowServeCatalogue imports them on several
 * threads, reading the documents but not changing them.
 */
#include "BenchCatalogue.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "BenchDocument.h"
#include "ZrMetaDatabase.h"
#include "ZrMtEngineType.h"

namespace zrbench {

namespace {

// A datasource of an SQL Server the benchmark's catalogues describe: the
// database "<prefix>-<index>", the index zero-padded to digits.
TAVO::TavoDsConnection SqlServerRecord(const char* server, const char* prefix, int digits,
                                       std::size_t index) {
    // Holds 31 characters and the final zero; snprintf cuts anything longer, which would lose
    // digits of the index. Prefix "catalogue", 5 digits and index 42 give "catalogue-00042".
    char database[32];
    std::snprintf(database, sizeof database, "%s-%0*zu", prefix, digits, index);
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kSqlServer;
    record.driver = "SQL Server";
    record.server = server;
    record.database = database;
    record.user = "reader";
    return record;
}

}  // namespace

TAVO::TavoDsConnection CatalogueRecord(std::size_t index) {
    return SqlServerRecord("gis-cat-01", "catalogue", 5, index);
}

std::string DatasetName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, index < kMarked ? "gauges-%05zu" : "parcels-%05zu", index);
    return name;
}

TAVO::TavoRect2D DatasetBounds(std::size_t index) {
    if (index < kMarked) return TAVO::TavoRect2D(-180.0, 90.0, 180.0, -90.0);
    // Plain extents are one-degree squares south of -59 that step east and start over after 300
    // entries: entries 10 and 310 both begin at -160. The rectangle's arguments run west, north,
    // east, south.
    const double west = -170.0 + static_cast<double>(index % 300);
    return TAVO::TavoRect2D(west, -59.0, west + 1.0, -60.0);
}

CatalogueFiles WriteCatalogueFiles(const std::string& dir, const std::string& prefix,
                                   const char* check, Report& report) {
    const std::string base = dir + "/" + prefix;
    CatalogueFiles files{base + "-source-marked.xml", base + "-source.xml",
                         base + "-dataset-marked.xml", base + "-dataset.xml"};
    // The chain stops at the first write that fails, so later files are then not attempted. The
    // paths are returned either way; only the report tells of the failure.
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

namespace {

// Datasource d's datasets lie in a block of their own, one above the other
// in rows of a hundredth of a degree: a box over a latitude band meets the
// same row of every block, a box over one block only its datasets, and a
// datasource's extent (its datasets' together) stays inside its block.
constexpr std::size_t kBlocksPerRow = 1000;
// 1000 blocks of 0.34 degrees span 340 degrees, from -170 to 170, so no block crosses the
// 180-degree meridian.
constexpr double kBlockWidth = 0.34;
constexpr double kRowHeight = 0.01;
// 100 rows of 0.01 degrees fill the one degree between two rows of blocks; more datasets would run
// into the block above.
constexpr std::size_t kMaxDatasetsEach = 100;

double BlockWest(std::size_t d) { return -170.0 + static_cast<double>(d % kBlocksPerRow) * kBlockWidth; }
double BlockSouth(std::size_t d) { return -80.0 + static_cast<double>(d / kBlocksPerRow); }

// Edges count: boxes that only touch do meet.
bool Meets(const Box& a, const Box& b) {
    return a.west <= b.east && b.west <= a.east && a.south <= b.north && b.south <= a.north;
}

// Takes the first dataset's box and raises its north edge to the last one's, which is enough
// because the boxes share west and east and rise with k. datasetsEach must be at least 1, or the
// subtraction wraps round.
Box SourceBox(std::size_t d, std::size_t datasetsEach) {
    Box box = ServeDatasetBox(d, 0);
    box.north = ServeDatasetBox(d, datasetsEach - 1).north;
    return box;
}

// The templates: the source tree's ISO 19139 documents of real places.
constexpr const char* kTemplates[] = {
    "examples/docs/alps.xml",
    "examples/docs/alps-dem.xml",
    "examples/docs/cadastre-addresses.xml",
    "examples/docs/cadastre-parcels.xml",
    "examples/docs/camargue.xml",
    "examples/docs/lakewater.xml",
    "examples/docs/lakewater-lakes.xml",
    "examples/docs/lakewater-rivers.xml",
    "examples/docs/shenzhen.xml",
    "examples/docs/shenzhen-busstops.xml",
    "examples/docs/shenzhen-metro.xml",
    "tests/fixtures/catalogue/iso19139-coastal-gml32.xml",
    "tests/fixtures/iso19139_utf8.xml",
};

// Bumped whenever the rules above change what a catalogue holds.
constexpr unsigned long long kCatalogueRules = 1;

std::string LocalName(const pugi::xml_node& node) {
    const std::string name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Searches depth first, so the match is the first in document order, at any depth. Without a match
// it gives an empty node, which tests false.
pugi::xml_node FirstNamed(const pugi::xml_node& under, const std::string& local) {
    for (pugi::xml_node child = under.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (LocalName(child) == local) return child;
        if (const pugi::xml_node found = FirstNamed(child, local)) return found;
    }
    return {};
}

// The text node of the title the server shows: the first one of the
// identification.
pugi::xml_node TitleText(const pugi::xml_document& document) {
    const pugi::xml_node identification = FirstNamed(document, "identificationInfo");
    const pugi::xml_node title = identification ? FirstNamed(identification, "title") : pugi::xml_node();
    // The title's first child is the element that wraps the string, and the text is that element's
    // first child. pugixml drops whitespace-only text by default, so indentation does not get in
    // between.
    const pugi::xml_node string = title ? title.first_child() : pugi::xml_node();
    return string ? string.first_child() : pugi::xml_node();
}

// One FNV-1a run over bytes; passing the last result back in as hash chains several inputs, and
// their order matters. The unsigned char keeps bytes above 127 from being sign-extended.
unsigned long long Fnv(unsigned long long hash, const std::string& bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

}  // namespace

std::string ServeShape::Name() const {
    return std::to_string(datasources) + "x" + std::to_string(datasetsEach);
}

bool ParseServeShape(const std::string& text, ServeShape& shape) {
    const std::size_t x = text.find('x');
    // Needs digits on both sides of a single x. Checking the characters first matters because
    // stoul alone would accept leading blanks, signs and trailing text.
    if (x == std::string::npos || x == 0 || x + 1 == text.size() ||
        text.find_first_not_of("0123456789x") != std::string::npos || text.find('x', x + 1) != std::string::npos)
        return false;
    // stoul throws when a number is too large. shape may already be partly overwritten when the
    // result is false, so use it only after true.
    try {
        shape.datasources = std::stoul(text.substr(0, x));
        shape.datasetsEach = std::stoul(text.substr(x + 1));
    } catch (const std::exception&) {
        return false;
    }
    return shape.datasources > 0 && shape.datasources <= 100 * kBlocksPerRow &&
           shape.datasetsEach > 0 && shape.datasetsEach <= kMaxDatasetsEach;
}

TAVO::TavoDsConnection ServeSourceRecord(std::size_t d) {
    return SqlServerRecord("gis-survey-01", "survey", 6, d);
}

std::string ServeDatasetName(std::size_t d, std::size_t k) {
    char name[64];
    std::snprintf(name, sizeof name, "area-%06zu-%03zu", d, k);
    return name;
}

// The box is inset in its row, which leaves gaps where a query box can end without touching a
// neighbour. For d = 1001 and k = 2 the row starts at -169.66, -78.98 and the box runs from
// -169.626 to -169.354 and from -78.978 to -78.972.
Box ServeDatasetBox(std::size_t d, std::size_t k) {
    const double west = BlockWest(d), south = BlockSouth(d) + static_cast<double>(k) * kRowHeight;
    return {west + 0.1 * kBlockWidth, south + 0.2 * kRowHeight, west + 0.9 * kBlockWidth,
            south + 0.8 * kRowHeight};
}

Box CommonBox(const ServeShape& shape) {
    // Each block it spans gives a dataset and its datasource.
    const double wanted = std::round(static_cast<double>(shape.Records()) / 200.0);
    // Each block adds two hits, hence the 200. A 100x100 shape has 10100 records, 50.5 rounds to
    // 51 blocks, and the box meets 102 records. The cap at one row of blocks keeps the box within
    // it, so the share falls below a hundredth beyond 200000 records.
    const std::size_t blocks = std::clamp<std::size_t>(static_cast<std::size_t>(wanted), 1,
                                                      std::min(shape.datasources, kBlocksPerRow));
    return {BlockWest(0) + 0.05 * kBlockWidth, BlockSouth(0) + 0.1 * kRowHeight,
            BlockWest(blocks - 1) + 0.95 * kBlockWidth, BlockSouth(0) + 0.9 * kRowHeight};
}

// Each block gives its rows and its datasource. With 9 or more datasets each, one block gives 9 +
// 1; with 1 each, five blocks give 5 * 2, if there are that many. Integer division can leave
// fewer: 3 each makes two blocks and 8 records.
Box TenBox(const ServeShape& shape) {
    const std::size_t rows = std::min<std::size_t>(shape.datasetsEach, 9);
    const std::size_t blocks = std::min(std::max<std::size_t>(1, 10 / (rows + 1)), shape.datasources);
    return {BlockWest(0) + 0.05 * kBlockWidth, BlockSouth(0) + 0.1 * kRowHeight,
            BlockWest(blocks - 1) + 0.95 * kBlockWidth,
            BlockSouth(0) + (static_cast<double>(rows) - 0.1) * kRowHeight};
}

long long BoxHits(const ServeShape& shape, const Box& box) {
    long long hits = 0;
    for (std::size_t d = 0; d < shape.datasources; ++d) {
        // A datasource's extent encloses its datasets, so when it misses the box none of them can
        // meet it.
        if (!Meets(SourceBox(d, shape.datasetsEach), box)) continue;
        ++hits;
        for (std::size_t k = 0; k < shape.datasetsEach; ++k)
            if (Meets(ServeDatasetBox(d, k), box)) ++hits;
    }
    return hits;
}

// Agrees with DatasetDocument, which puts the word on dataset numbers ending in 99: 250 datasets
// hold it at 99 and 199, and 250 / 100 is 2.
long long CommonWordHits(const ServeShape& shape) {
    return static_cast<long long>(shape.datasources * shape.datasetsEach / 100);
}

ServeDocuments::ServeDocuments(const std::string& sourceDir, const std::string& dir) {
    fingerprint_ = Fnv(14695981039346656037ULL, std::to_string(kCatalogueRules));
    for (const char* relative : kTemplates) {
        const std::string path = sourceDir + "/" + relative;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pugi::xml_document document;
        // A file that cannot be opened reads as no bytes, so the empty test covers it too. Keeping
        // the declaration node lets the saved copies carry the template's own.
        if (bytes.empty() || !document.load_buffer(bytes.data(), bytes.size(),
                                                   pugi::parse_default | pugi::parse_declaration)) {
            problem_ = "cannot read the template " + path;
            return;
        }
        pugi::xml_node title = TitleText(document);
        if (!title) {
            problem_ = "the template " + path + " has no identification title";
            return;
        }
        fingerprint_ = Fnv(fingerprint_, bytes);
        const std::string base = dir + "/" + std::to_string(sources_.size());
        // Copied, because set_value below replaces the text that title.value() points to.
        const std::string original = title.value();
        std::array<std::string, 3> variants;
        const std::array<std::string, 3> titles = {original, original + " (" + kCommonWord + " survey)",
                                                   original + " (" + kTenWord + " survey)"};
        for (std::size_t v = 0; v < titles.size(); ++v) {
            title.set_value(titles[v].c_str());
            variants[v] = base + "-dataset-" + std::to_string(v) + ".xml";
            if (!document.save_file(variants[v].c_str(), "  ")) problem_ = "cannot write " + variants[v];
        }
        // The title is put back first, so that the datasource document carries neither searched
        // word.
        title.set_value(original.c_str());
        sources_.push_back(base + "-source.xml");
        if (!document.save_file(sources_.back().c_str(), "  ")) problem_ = "cannot write " + sources_.back();
        datasets_.push_back(variants);
    }
}

// Needs at least one template loaded, as the remainder is taken by their number; check that
// Problem() is empty first.
const std::string& ServeDocuments::SourceDocument(std::size_t d) const {
    return sources_[d % sources_.size()];
}

const std::string& ServeDocuments::DatasetDocument(std::size_t d, std::size_t k,
                                                   std::size_t datasetsEach) const {
    // Numbers the datasets across the whole catalogue. With 100 each, d = 1 and k = 99 give 199,
    // which takes template 199 % 13 = 4 in the kCommonWord variant. The number does not depend on
    // how many datasources there are, so growing leaves earlier choices as they were.
    const std::size_t g = d * datasetsEach + k;
    const std::size_t variant = g < 10 ? 2 : g % 100 == 99 ? 1 : 0;
    return datasets_[g % datasets_.size()][variant];
}

std::string GrowServeCatalogue(const TAVO::TavoDsConnection& store, std::size_t from,
                               const ServeShape& to, const ServeDocuments& documents,
                               int threads) {
    std::mutex failureMutex;
    std::string failure;
    auto importer = [&](std::size_t first) {
        ZRK::ZrMetaDatabase db;
        TAVO::TavoDsConnection record = store;
        const auto fail = [&](const std::string& what) {
            // Keeps only the first failure. The mutex is not recursive, so fail must not be called
            // while the lock at the end of the loop is held.
            std::lock_guard<std::mutex> lock(failureMutex);
            if (failure.empty()) failure = what + ": " + db.GetLastError().Str();
        };
        if (db.OpenMtDataBase(record) != 1) return fail("cannot open the store");
        // Workers take turns by stride: with from = 100 and 4 threads, the second imports 101,
        // 105, 109. threads must be at least 1, as otherwise no worker runs and the empty result
        // looks like success.
        for (std::size_t d = first; d < to.datasources; d += static_cast<std::size_t>(threads)) {
            ZRK::ZrDataSource source(ServeSourceRecord(d), "Survey area");
            TAVO::TavoString sourceDocument(documents.SourceDocument(d).c_str());
            if (db.ImportMetaData(&source, sourceDocument) != 1)
                return fail("cannot import datasource " + std::to_string(d));
            for (std::size_t k = 0; k < to.datasetsEach; ++k) {
                const Box box = ServeDatasetBox(d, k);
                // The dataset is given a pointer to source, which therefore has to outlive this
                // loop. Note the order west, north, east, south, unlike Box's.
                ZRK::ZrDataset dataset(&source, ServeDatasetName(d, k).c_str(), 1,
                                       TAVO::TavoRect2D(box.west, box.north, box.east, box.south),
                                       static_cast<int>(100 + k));
                TAVO::TavoString datasetDocument(documents.DatasetDocument(d, k, to.datasetsEach).c_str());
                if (db.ImportMetaData(&dataset, datasetDocument) != 1)
                    return fail("cannot import dataset " + ServeDatasetName(d, k));
            }
            // Another worker's failure stops this one once its current datasource is done. Nothing
            // here removes what was already imported, so a failed run can leave gaps in the
            // numbering.
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure.empty()) return;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(importer, from + static_cast<std::size_t>(t));
    // The workers refer to this function's locals, so all must end before it returns; after that,
    // failure can be read without the lock.
    for (std::thread& worker : workers) worker.join();
    return failure;
}

}  // namespace zrbench
