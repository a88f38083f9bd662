/*
 * Grows one catalogue store step by step through a list of sizes and times a fixed set of library
 * queries at each size. RunSearch creates the store, lets Grow import the datasources still
 * lacking, and runs what Queries returns through TimeQuery, which also compares the number of
 * records with the number the catalogue must give. The first kMarked datasources carry their own
 * describer, documents and figures, so the expected hits follow from the size alone. The costs
 * gathered per query and size are turned into growth exponents at the end, so the sizes must
 * ascend.
 */
#include "SearchBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "BenchCatalogue.h"
#include "BenchClock.h"
#include "BenchDocument.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

constexpr double kLabelTrivialRatio = 2.0;
constexpr double kGrowthExponent = 1.1;   // linear, with room for measurement noise

// Imports datasources [from, to) with one dataset each; returns how many failed.
std::size_t Grow(ZRK::ZrMetaDatabase& db, const CatalogueFiles& files, std::size_t from,
                 std::size_t to) {
    // Failures are counted per import, so one datasource can add two to the count. The datasource
    // goes in before its dataset, which is built with a pointer to it.
    std::size_t failed = 0;
    for (std::size_t i = from; i < to; ++i) {
        // Marked datasources get dataset type 3 and 5000 records, against 1 and 50 for the others;
        // the type, record count and bounds queries depend on these figures.
        const bool marked = i < kMarked;
        ZRK::ZrDataSource source(CatalogueRecord(i),
                                 marked ? kMarkedDescriber : kPlainDescriber);
        TAVO::TavoString sourceDoc((marked ? files.markedSource : files.plainSource).c_str());
        TAVO::TavoString datasetDoc((marked ? files.markedDataset : files.plainDataset).c_str());
        ZRK::ZrDataset dataset(&source, DatasetName(i).c_str(), marked ? 3 : 1, DatasetBounds(i),
                               marked ? 5000 : 50);
        if (db.ImportMetaData(&source, sourceDoc) != 1) ++failed;
        if (db.ImportMetaData(&dataset, datasetDoc) != 1) ++failed;
    }
    return failed;
}

struct Query {
    std::string name;
    // Runs the query once; returns the number of records, or -1 when the
    // records are not the ones the catalogue must give.
    std::function<long long()> run;
    std::function<long long(std::size_t)> expected;
};

// The lambdas hold db by reference, so it must outlive the returned vector. In those that check
// records, both returns are long long because the return type is deduced and must agree.
std::vector<Query> Queries(ZRK::ZrMetaDatabase& db) {
    // Hits stop growing at kMarked: with n below it each datasource is marked and n are expected,
    // above it the number stays at kMarked however large the catalogue.
    const auto marked = [](std::size_t n) { return static_cast<long long>(std::min(n, kMarked)); };
    const auto one = [](std::size_t) { return 1LL; };
    std::vector<Query> queries;
    queries.push_back({"datasource label", [&db] {
        ZRK::ZrMtQueryDsDef def;
        def.queryType = ZRK::ZrMtDsQuery::kLabel;
        def.labelName = "gco:CharacterString";
        def.labelValue = kKeyword;
        const auto records = db.MetaDataQueryDs(def);
        for (const auto& record : records)
            if (record.dsDescriber.Str() != kMarkedDescriber) return -1LL;
        return static_cast<long long>(records.GetSize());
    }, marked});
    queries.push_back({"datasource describer", [&db] {
        ZRK::ZrMtQueryDsDef def;
        def.queryType = ZRK::ZrMtDsQuery::kDescriber;
        def.dsDescriber = kMarkedDescriber;
        return static_cast<long long>(db.MetaDataQueryDs(def).GetSize());
    }, marked});
    queries.push_back({"datasource listing", [&db] {
        TAVO::TavoArray<ZRK::ZrDsMetaData> records;
        return db.MetaDataQueryDsAll(records) ? static_cast<long long>(records.GetSize()) : -1LL;
    }, [](std::size_t n) { return static_cast<long long>(n); }});
    // Restricted by connection to datasource 0, whose single dataset is the one hit at each size;
    // growth in its cost therefore comes from the catalogue, not from the result.
    queries.push_back({"dataset label", [&db] {
        ZRK::ZrMtQueryDtDef def;
        def.queryType = ZRK::ZrMtDtQuery::kLabel;
        def.labelName = "gco:CharacterString";
        def.labelValue = kKeyword;
        def.connection = CatalogueRecord(0);
        const auto records = db.MetaDataQueryDt(def);
        for (const auto& record : records)
            if (record.dataName.Str() != DatasetName(0)) return -1LL;
        return static_cast<long long>(records.GetSize());
    }, one});
    // No connection is set here, so the search is not tied to one datasource. A record count of
    // 5000 tells a marked dataset from a plain one, which has 50.
    queries.push_back({"dataset bounds", [&db] {
        ZRK::ZrMtQueryDtDef def;
        def.queryType = ZRK::ZrMtDtQuery::kContains;
        def.bounds = TAVO::TavoRect2D(10.0, 21.0, 11.0, 20.0);
        const auto records = db.MetaDataQueryDt(def);
        for (const auto& record : records)
            if (record.recordCount != 5000) return -1LL;
        return static_cast<long long>(records.GetSize());
    }, marked});
    queries.push_back({"dataset record count", [&db] {
        ZRK::ZrMtQueryDtDef def;
        def.queryType = ZRK::ZrMtDtQuery::kRecordCount;
        def.condition = "> 1000";
        def.connection = CatalogueRecord(0);
        return static_cast<long long>(db.MetaDataQueryDt(def).GetSize());
    }, one});
    queries.push_back({"dataset type", [&db] {
        ZRK::ZrMtQueryDtDef def;
        def.queryType = ZRK::ZrMtDtQuery::kType;
        def.dtType = 3;
        def.connection = CatalogueRecord(0);
        return static_cast<long long>(db.MetaDataQueryDt(def).GetSize());
    }, one});
    queries.push_back({"dataset listing", [&db] {
        TAVO::TavoArray<ZRK::ZrDtMetaData> records;
        TAVO::TavoDsConnection record = CatalogueRecord(0);
        return db.MetaDataQueryDtAll(record, records) ? static_cast<long long>(records.GetSize())
                                                      : -1LL;
    }, one});
    return queries;
}

// Seconds of the fastest run, repeated until the total is long enough to
// trust: on a shared machine the fastest run is the one least disturbed.
double TimeQuery(const Query& query, long long expected, bool& resultsRight) {
    std::vector<double> times;
    double total = 0.0;
    resultsRight = true;
    // At least three runs, then more until they add up to a second or number 500: a 10 ms query
    // runs about 100 times, a 1 ms query stops at 500, a 2 s query at three.
    while (times.size() < 3 || (total < 1.0 && times.size() < 500)) {
        const Stopwatch watch;
        const long long records = query.run();
        times.push_back(watch.Seconds());
        total += times.back();
        if (records != expected) resultsRight = false;
    }
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

void RunSearch(BenchStore& store, const SearchOptions& options, Report& report) {
    ZRK::ZrMetaDatabase db;
    report.Check("create catalogue store", db.CreateMtDataBase(store.Record()) == 1,
                 db.GetLastError().Cstr());
    if (!db.IsOpen()) return;
    const CatalogueFiles files = WriteCatalogueFiles(options.workDir, "cat", "write catalogue documents", report);
    const std::vector<Query> queries = Queries(db);
    std::map<std::string, std::vector<double>> costs;

    std::size_t built = 0;
    for (std::size_t size : options.catalogues) {
        const Stopwatch buildWatch;
        // built is the number of datasources already in the store, so each round imports the
        // difference: from 1,000 to 10,000 it adds 9,000. Sizes must rise strictly, as size -
        // built is also the divisor of the cost per datasource.
        const std::size_t failed = Grow(db, files, built, size);
        const double buildSeconds = buildWatch.Seconds();
        report.Check("catalogue of " + Grouped(static_cast<long long>(size)) + " built",
                     failed == 0 && store.Count("Select Count(1) From KyMtRegister Where KyMtState = 1") ==
                                        static_cast<long long>(size),
                     std::to_string(failed) + " imports failed");
        report.Add(Measured("search build", "catalogue " + Grouped(static_cast<long long>(built)) + " -> " +
                                        Grouped(static_cast<long long>(size)),
                    buildSeconds * 1e3 / static_cast<double>(size - built),
                    "ms per datasource+dataset"));
        built = size;

        const std::string scale = Grouped(static_cast<long long>(size)) + " datasources";
        // The least of up to three measurements is kept, as TimeQuery keeps the fastest run; a
        // result that is not positive ends the passes and fails the check below.
        double trivial = store.TrivialStatementSeconds(static_cast<int>(size));
        for (int pass = 1; pass < 3 && trivial > 0.0; ++pass)
            trivial = std::min(trivial, store.TrivialStatementSeconds(static_cast<int>(size)));
        report.Check("trivial statements answer, " + scale, trivial > 0.0);
        for (const Query& query : queries) {
            bool right = false;
            const double seconds = TimeQuery(query, query.expected(size), right);
            report.Check(query.name + " records, " + scale, right);
            costs[query.name].push_back(seconds);
            Line line = Measured(std::string("search ") + store.KindName(), query.name + ", " + scale,
                      seconds * 1e3, "ms");
            if (query.name == "datasource label") {
                // With 0.01 ms per statement and 1,000 datasources the reference is 10 ms; a label
                // query of 15 ms then has ratio 1.5.
                line.reference = trivial * static_cast<double>(size) * 1e3;
                line.referenceWhat = "ms for as many Select 1";
                line.ratio = line.value / line.reference;
                line.ratioWhat = "x the trivial statements";
                line.target = "<= 2";
                line.verdict = AtMost(line.ratio, kLabelTrivialRatio);
            }
            report.Add(line);
        }
    }

    // Each step from one size to the next, then the whole range.
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    for (std::size_t i = 1; i < options.catalogues.size(); ++i) steps.emplace_back(i - 1, i);
    // Three sizes give the steps 0-1, 1-2 and 0-2; with two sizes the whole range is already the
    // single step.
    if (options.catalogues.size() > 2) steps.emplace_back(0, options.catalogues.size() - 1);
    for (const Query& query : queries) {
        const std::vector<double>& cost = costs[query.name];
        for (const auto& [from, to] : steps) {
            if (to >= cost.size()) continue;
            const double sizeRatio = static_cast<double>(options.catalogues[to]) /
                                     static_cast<double>(options.catalogues[from]);
            Line line = Measured("search growth",
                      query.name + ", " + Grouped(static_cast<long long>(options.catalogues[from])) +
                          " -> " + Grouped(static_cast<long long>(options.catalogues[to])),
                      cost[to] / cost[from], "x the cost");
            line.reference = sizeRatio;
            line.referenceWhat = "x the catalogue";
            // Cost is taken as size to some power: ten times the catalogue at ten times the cost
            // gives 1, at 12.6 times the cost about 1.1, the bound; an unchanged cost gives 0.
            line.ratio = std::log(cost[to] / cost[from]) / std::log(sizeRatio);
            line.ratioWhat = "growth exponent";
            line.target = "<= 1.1";
            line.verdict = AtMost(line.ratio, kGrowthExponent);
            report.Add(line);
        }
    }
    // The imports of each size read these documents, so they can go only after the last one.
    for (const std::string& path :
         {files.markedSource, files.plainSource, files.markedDataset, files.plainDataset})
        std::remove(path.c_str());
}

}  // namespace zrbench
