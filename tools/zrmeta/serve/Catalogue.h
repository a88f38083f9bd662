#ifndef ZRMETA_SERVE_CATALOGUE_H
#define ZRMETA_SERVE_CATALOGUE_H

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Filter.h"
#include "RecordId.h"
#include "ZrMetaDatabase.h"
#include "ZrMtDocumentFields.h"
#include "ZrMtXmlTree.h"

namespace zrmeta::serve {

using ZRK::Extent;
using ZRK::DocumentFields;
using ZRK::XmlParse;

// The store could not answer; the text is its message.
class StoreFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One record with everything the pages show of it.
struct Record {
    RecordKey key;
    std::string id;
    std::string type;              // kDatasourceType or kDatasetType
    std::string sourceIdentity;    // the datasource's identity
    std::string describer;         // the datasource's describer
    int engineType = 0;
    // A dataset's register values.
    int datasetType = 0;
    int recordCount = 0;
    std::optional<Extent> extent;  // a dataset's from its register row; a
                                   // datasource's spans its datasets
    std::string document;          // the stored document; empty when none
    std::string documentProblem;   // why document is empty or unreadable
    XmlParse parsed;               // the document, when it parses
    DocumentFields fields;

    // The title to show: the document's, else the dataset's name or describer.
    std::string Title() const;
    std::string Abstract() const;
};

struct Page {
    std::size_t matched = 0;
    std::vector<Record> records;
};

// The records of one store for one request. Reads only; everything read is
// kept for the request's lifetime, so a record is read once per request.
// Throws StoreFailure when the store fails.
class Catalogue {
public:
    explicit Catalogue(ZRK::ZrMetaDatabase& store) : store_(store) {}
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The records filter selects, in id order, offset and limit applied.
    Page Search(const Filter& filter, std::size_t offset, std::size_t limit);
    // The record of key; none when it names no registration.
    std::optional<Record> Find(const RecordKey& key);

private:
    using Keys = std::set<RecordKey>;

    // Every registration, by table number: read only where a request needs
    // the whole catalogue.
    const std::map<int, ZRK::ZrDsMetaData>& Sources();
    // The registration of one table number; null when there is none.
    const ZRK::ZrDsMetaData* Registration(int table);
    // The datasets of one table number whose documents are whole.
    const std::vector<ZRK::ZrDtMetaData>& DatasetsOf(int table);
    // The whole dataset key names, exactly so named; null when there is
    // none. Its one register row, unless its table's were read already.
    const ZRK::ZrDtMetaData* Dataset(const RecordKey& key);
    // Reads the register rows of the datasets among keys that Dataset would
    // read one by one, in one statement per table where a table has several.
    void ReadDatasets(const std::vector<RecordKey>& keys);
    // Only whole documents are served: a registration whose import did not
    // finish (or a datasource whose own document was deleted) is no record.
    static bool IsWhole(const ZRK::ZrMetaData& registration);
    bool SourceIsWhole(int table);
    bool Exists(const RecordKey& key);
    Keys AllKeys();
    // Records whose own document has an item text holding text, as written
    // (letters in any case where the store's Like ignores case).
    Keys Containing(const std::string& text);
    // The same through the label queries, which read the tables the
    // catalogue index cannot answer for.
    Keys ContainingByLabels(const std::string& text);
    Keys Intersecting(const Extent& box);
    // Records whose date lies in period, among within (or all): the dates
    // the catalogue index holds, and for the tables it does not hold (or a
    // store without dates in it) each record's document read.
    Keys During(const Period& period, const Keys* within);
    const Record& Load(const RecordKey& key);

    Keys Evaluate(const Filter& filter, const Keys* within);
    Keys EvaluateLeaf(const Filter& filter, const Keys* within);
    Keys Restrict(Keys keys, const Keys* within);
    bool Holds(const Filter& leaf, const RecordKey& key);

    [[noreturn]] void Fail(const std::string& what);

    ZRK::ZrMetaDatabase& store_;
    std::optional<std::map<int, ZRK::ZrDsMetaData>> sources_;
    std::map<int, ZRK::ZrDsMetaData> registrations_;   // read one by one
    std::map<int, std::vector<ZRK::ZrDtMetaData>> datasets_;
    std::optional<Keys> allKeys_;
    std::map<RecordKey, std::optional<ZRK::ZrDtMetaData>> datasetRows_;   // read one by one
    std::map<RecordKey, Record> loaded_;
};

}  // namespace zrmeta::serve

#endif
