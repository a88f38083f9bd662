#ifndef ZR_TEST_QUERY_CATALOGUE_H
#define ZR_TEST_QUERY_CATALOGUE_H

// A small catalogue, stored by the library's own import, that the listing,
// query and update tests share: three datasources, one of them deleted, and
// datasets of different types, record counts and extents.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StatementLog.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace querytest {

// SQLite compares Like without regard to ASCII letter case, PostgreSQL does
// not: the one place where an expectation depends on it.
inline bool LikeIsCaseInsensitive() {
    return zrtest::CurrentStoreKind() == zrtest::StoreKind::Sqlite;
}

// A dataset name the unescaped pattern of the next one's name would match:
// "x_[1]%" fits "xy[1]zz" ("_" and "%" as wildcards).
constexpr const char* kHostileName = "it's x_[1]%";
constexpr const char* kDecoyName = "it's xy[1]zz";

struct DatasetEntry {
    const char* name;
    int type;
    TAVO::TavoRect2D bounds;  // left, top, right, bottom
    int recordCount;
    const char* title;
    const char* theme;
};

// GetItemValue reads a dataset's name as a pattern: names holding wildcards
// may read a sibling's items, so item checks leave them out.
inline bool HoldsWildcard(const std::string& name) {
    return name.find_first_of("%_") != std::string::npos;
}

inline std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>" + body + "</metadata>\n";
}

inline std::string DatasetDocument(const DatasetEntry& entry) {
    return Document(std::string("<idinfo><title>") + entry.title + "</title><theme>" + entry.theme +
                    "</theme></idinfo>");
}

// Alpha's own document holds awkward values and one element name twice.
inline const std::string& AlphaDocument() {
    static const std::string text = Document(
        "<idinfo><title>Alpha road network</title><origin>O'Brien &amp; Sons</origin>"
        "<keywords>100% coverage [draft] key_1</keywords><place>Stra\xc3\x9f"
        "e</place>"
        "<theme>survey</theme></idinfo><distinfo><title>Alpha distribution</title></distinfo>");
    return text;
}

// Datasets of alpha: water occurs in two of them, and rivers' water twice.
inline const std::vector<DatasetEntry>& AlphaDatasets() {
    static const std::vector<DatasetEntry> entries = {
        {"roads", 1, TAVO::TavoRect2D(0, 25, 40, -5), 50, "Roads of alpha", "transport"},
        {"rivers", 2, TAVO::TavoRect2D(15, 25, 40, -5), 100, "Rivers water", "water"},
        {"a_1", 1, TAVO::TavoRect2D(10, 20, 30, 0), 200, "A one", "water"},
        {"ab1", 3, TAVO::TavoRect2D(100, 200, 300, 150), 7, "AB one", "none"},
    };
    return entries;
}

inline const std::vector<DatasetEntry>& BetaDatasets() {
    static const std::vector<DatasetEntry> entries = {
        {"parcels", 2, TAVO::TavoRect2D(-1000, 1000, 1000, -1000), 1000, "Parcels", "transport"},
        {kHostileName, 5, TAVO::TavoRect2D(1, 2, 3, 1), 11, "Hostile", "quote's"},
        {kDecoyName, 5, TAVO::TavoRect2D(1, 2, 3, 1), 12, "Decoy", "quote's"},
    };
    return entries;
}

inline TAVO::TavoDsConnection Connection(int engineType, const char* server, const char* database,
                                         const char* driver, const char* user) {
    TAVO::TavoDsConnection connection;
    connection.engineType = engineType;
    connection.server = server;
    connection.database = database;
    connection.driver = driver;
    connection.user = user;
    return connection;
}

class Catalogue {
public:
    explicit Catalogue(int dialect)
        : store(dialect),
          alpha(Connection(16, "alpha-host", "gis", "SQL Server", "ann"), "Oracle"),
          beta(Connection(16, "beta-host", "cad", "SQL Server", "bob"), "Oracle archive"),
          gamma(Connection(12, "ora-host", "", "", "scott"), "Shapefiles"),
          stranger(Connection(16, "nowhere", "none", "SQL Server", "nobody"), "never stored") {}

    // Creates the store and imports everything; gamma is deleted at the end.
    void Build() {
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
        ImportSource(alpha, AlphaDocument());
        ImportSource(beta, Document("<idinfo><title>Beta parcels</title>"
                                    "<theme>cadastre</theme></idinfo>"));
        ImportSource(gamma, Document("<idinfo><title>Gamma shapes</title>"
                                     "<theme>water</theme></idinfo>"));
        for (const DatasetEntry& entry : AlphaDatasets()) ImportDataset(alpha, entry);
        for (const DatasetEntry& entry : BetaDatasets()) ImportDataset(beta, entry);
        ASSERT_TRUE(db.DeleteMetaData(&gamma)) << db.GetLastError().Cstr();
    }

    void ImportSource(ZRK::ZrDataSource& source, const std::string& document) {
        zrtest::TempFile file(document);
        TAVO::TavoString path(file.Path().c_str());
        ASSERT_TRUE(db.ImportMetaData(&source, path)) << db.GetLastError().Cstr();
    }

    ZRK::ZrDataset& ImportDataset(ZRK::ZrDataSource& source, const DatasetEntry& entry) {
        datasets[entry.name] = std::make_unique<ZRK::ZrDataset>(&source, entry.name, entry.type,
                                                                entry.bounds, entry.recordCount);
        ZRK::ZrDataset& dataset = *datasets[entry.name];
        zrtest::TempFile file(DatasetDocument(entry));
        TAVO::TavoString path(file.Path().c_str());
        EXPECT_TRUE(db.ImportMetaData(&dataset, path))
            << entry.name << ": " << db.GetLastError().Cstr();
        return dataset;
    }

    ZRK::ZrDataset& Dataset(const std::string& name) { return *datasets.at(name); }

    // The metadata table the store gave the datasource.
    std::string TableOf(ZRK::ZrDataSource& source) {
        TAVO::TavoDsConnection connection = source.GetConnectionInfo();
        return ZRK::ZrMetaDatabaseTestAccess::GetMtTableName(db, connection).Cstr();
    }

    // The identity under which the datasource is registered.
    std::string IdentityOf(ZRK::ZrDataSource& source) {
        TAVO::TavoDsConnection connection = source.GetConnectionInfo();
        return ZRK::ZrMetaDatabaseTestAccess::GetConnectionStr(db, connection).Cstr();
    }

    // Traces what the store object runs from now on.
    zrtest::StatementLog& Trace() {
        log.Clear();
        db.SetStatementTrace(log.Tracer());
        return log;
    }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    ZRK::ZrDataSource alpha;
    ZRK::ZrDataSource beta;
    ZRK::ZrDataSource gamma;     // deleted by Build
    ZRK::ZrDataSource stranger;  // never imported
    std::map<std::string, std::unique_ptr<ZRK::ZrDataset>> datasets;
    zrtest::StatementLog log;
};

// Reaches the protected queries on a plain store object: a member pointer
// named through a derived class may be applied to the base.
struct ProtectedQueries : ZRK::ZrMetaDatabase {
    template <class Def, class Record>
    using Query = unsigned char (ZRK::ZrMetaDatabase::*)(Def&, TAVO::TavoArray<Record>&);

    static Query<ZRK::ZrMtQueryDsDef, ZRK::ZrDsMetaData> DsLabel() {
        return &ProtectedQueries::MtQueryWithLabel;
    }
    static Query<ZRK::ZrMtQueryDsDef, ZRK::ZrDsMetaData> DsDescriber() {
        return &ProtectedQueries::MtQueryWithDsDescriberType;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtLabel() {
        return &ProtectedQueries::MtQueryWithLabel;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtBounds() {
        return &ProtectedQueries::MtQueryWithBounds;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtLabelEverywhere() {
        return &ProtectedQueries::MtQueryWithLabelEverywhere;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtIntersects() {
        return &ProtectedQueries::MtQueryWithIntersectingBounds;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtRecordCount() {
        return &ProtectedQueries::MtQueryWithRecordCount;
    }
    static Query<ZRK::ZrMtQueryDtDef, ZRK::ZrDtMetaData> DtType() {
        return &ProtectedQueries::MtQueryWithDtType;
    }
};

// A catalogue per test, in each dialect the store kind runs.
class CatalogueTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        catalogue = std::make_unique<Catalogue>(GetParam());
        catalogue->Build();
    }
    std::unique_ptr<Catalogue> catalogue;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
    return info.param == 12 ? "Oracle" : "SqlServer";
}

template <class Record>
std::vector<std::string> Names(const TAVO::TavoArray<Record>& records) {
    std::vector<std::string> names;
    for (const Record& record : records) names.emplace_back(record.dataName.Cstr());
    std::sort(names.begin(), names.end());
    return names;
}

// Every statement of the trace ran without an error.
inline void ExpectAllSucceeded(const zrtest::StatementLog& log) {
    for (const auto& event : log.Events())
        EXPECT_TRUE(event.succeeded) << event.statement << ": " << event.diagnostic;
}

// What an operation did to the caller's array, which held one sentinel.
enum class Outcome { Unchanged, Emptied, Filled, Appended };

inline const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Unchanged: return "unchanged";
        case Outcome::Emptied: return "emptied";
        case Outcome::Filled: return "filled";
        case Outcome::Appended: return "appended to the sentinel";
    }
    return "?";
}

constexpr const char* kSentinel = "sentinel";

template <class Record>
TAVO::TavoArray<Record> SentinelArray() {
    TAVO::TavoArray<Record> records;
    Record sentinel;
    sentinel.dataName = kSentinel;
    records.Add(sentinel);
    return records;
}

template <class Record>
Outcome OutcomeOf(const TAVO::TavoArray<Record>& records) {
    if (records.GetSize() == 1 && records[0].dataName == kSentinel) return Outcome::Unchanged;
    if (records.IsEmpty()) return Outcome::Emptied;
    for (const Record& record : records)
        if (record.dataName == kSentinel) return Outcome::Appended;
    return Outcome::Filled;
}

}  // namespace querytest

#endif
