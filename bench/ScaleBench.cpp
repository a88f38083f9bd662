/*
 * Grows one catalogue through the requested sizes and measures at each size how the library's
 * operations hold up. The axis decides what grows: datasources with one dataset each, or datasets
 * within a single datasource. Run calls Grow to add the missing entries, then measures single
 * objects, opening the store, and queries; each of these appends one time per size to costs_ under
 * the operation's name. ReportGrowth finally compares times between sizes, so costs_ has to stay
 * in step with the list of sizes, and the sizes have to rise. Probe objects are deleted after use,
 * because the expected counts assume the catalogue holds just what Grow put there.
 */
#include "ScaleBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include "BenchCatalogue.h"
#include "BenchClock.h"
#include "BenchDocument.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

// Every entry of the catalogue beyond the first kMarked answers the many-hit
// queries.
constexpr const char* kItem = "gco:CharacterString";
// Grow gives its datasets type 3 or 1, so a query for type 9 finds the probe and nothing else.
constexpr int kProbeType = 9;
constexpr int kRepetitions = 5;

// The first two limit the growth exponent worked out in ReportGrowth. When the catalogue grows 100
// times, 0.1 allows about 1.6 times the cost and 0.3 about 4 times. The third is a plain ratio of
// times. All three are repeated as text where the targets are set.
constexpr double kSingleGrowth = 0.1;
constexpr double kFixedHitsGrowth = 0.3;
constexpr double kManyHitsRatio = 3.0;

const char* AxisName(ScaleAxis axis) {
    return axis == ScaleAxis::Datasources ? "datasources" : "datasets";
}

class Scale {
public:
    // options, store and report are held by reference and must outlive the object. home_ has the
    // same record and describer that Grow gives entry 0, so on both axes it stands for the first
    // datasource.
    Scale(BenchStore& store, const ScaleOptions& options, Report& report)
        : store_(store), options_(options), report_(report),
          files_(WriteCatalogueFiles(options.workDir, "scale", "write scale documents", report)),
          home_(CatalogueRecord(0), kMarkedDescriber) {}

    // The documents have to last until here, since the probes import them again at every size.
    ~Scale() {
        for (const std::string& path : {files_.markedSource, files_.plainSource,
                                        files_.markedDataset, files_.plainDataset})
            std::remove(path.c_str());
    }

    void Run() {
        report_.Check(std::string("create ") + AxisName(options_.axis) + " store",
                      db_.CreateMtDataBase(store_.Record()) == 1, db_.GetLastError().Cstr());
        if (!db_.IsOpen()) return;
        std::size_t built = 0;
        for (std::size_t size : options_.sizes) {
            const Stopwatch watch;
            // Grow receives the size reached so far and adds only the difference, so the catalogue
            // is not rebuilt for each step.
            const std::size_t failed = Grow(built, size);
            const double seconds = watch.Seconds();
            // Both axes add one dataset per entry, so the active datasets must equal size. From
            // the second size on this also shows that the earlier probes are no longer active.
            report_.Check(Label("built", size), failed == 0 && ActiveDatasets() == (long long)size,
                          std::to_string(failed) + " imports failed");
            // The time is spread over the entries just added: going from 1,000 to 10,000 in 90 s
            // gives 10 ms. A size equal to the one before would leave nothing to divide by.
            report_.Add(Measured(Group("build"),
                                 Grouped((long long)built) + " -> " + Grouped((long long)size) + " " +
                                     AxisName(options_.axis),
                                 seconds * 1e3 / static_cast<double>(size - built),
                                 options_.axis == ScaleAxis::Datasources
                                     ? "ms per datasource+dataset"
                                     : "ms per dataset"));
            std::cerr << "scale " << AxisName(options_.axis) << ": " << size << " built in "
                      << seconds << " s\n";
            // Updated after the build line, which still needs the old value for its range.
            built = size;
            MeasureSingleObjects(size);
            MeasureOpen(size);
            MeasureQueries(size);
            std::cerr << "scale " << AxisName(options_.axis) << ": " << size << " measured\n";
        }
        ReportGrowth();
    }

private:
    std::string Group(const std::string& what) const {
        std::string group = std::string(AxisName(options_.axis)) + " " + store_.KindName();
        return what.empty() ? group : group + " " + what;
    }
    std::string Label(const std::string& what, std::size_t size) const {
        return what + ", " + Grouped((long long)size) + " " + AxisName(options_.axis) + " (" +
               store_.KindName() + ")";
    }

    long long ActiveDatasets() {
        return store_.Count("Select Count(1) From KyMtRegister Where KyMtState = 1");
    }

    // Adds the entries from `from` up to but not including `to`, and returns how many imports
    // failed. It goes on after a failure, so one bad import shows up in the count instead of
    // ending the build.
    std::size_t Grow(std::size_t from, std::size_t to) {
        std::size_t failed = 0;
        // On this axis the single datasource is imported once, ahead of its first dataset; later
        // steps start above 0 and skip it.
        if (options_.axis == ScaleAxis::Datasets && from == 0) {
            TAVO::TavoString doc(files_.markedSource.c_str());
            if (db_.ImportMetaData(&home_, doc) != 1) ++failed;
        }
        for (std::size_t i = from; i < to; ++i) {
            // The first kMarked entries differ from the rest in describer, documents, type (3, not
            // 1) and record count (5000, not 50). The query conditions and expected counts in
            // Queries depend on these values.
            const bool marked = i < kMarked;
            ZRK::ZrDataSource own(CatalogueRecord(i), marked ? kMarkedDescriber : kPlainDescriber);
            // own is built for every entry but used on the datasources axis alone; on the other
            // axis every dataset hangs on home_.
            ZRK::ZrDataSource& source = options_.axis == ScaleAxis::Datasources ? own : home_;
            if (options_.axis == ScaleAxis::Datasources) {
                TAVO::TavoString doc((marked ? files_.markedSource : files_.plainSource).c_str());
                if (db_.ImportMetaData(&source, doc) != 1) ++failed;
            }
            ZRK::ZrDataset dataset(&source, DatasetName(i).c_str(), marked ? 3 : 1,
                                   DatasetBounds(i), marked ? 5000 : 50);
            TAVO::TavoString doc((marked ? files_.markedDataset : files_.plainDataset).c_str());
            if (db_.ImportMetaData(&dataset, doc) != 1) ++failed;
            if ((i + 1) % 10000 == 0)
                std::cerr << "scale " << AxisName(options_.axis) << ": " << (i + 1) << "\n";
        }
        return failed;
    }

    // Called once per operation and size, which keeps the position in costs_ equal to the position
    // in sizes.
    void Record(const std::string& operation, std::size_t size, double seconds, bool right) {
        report_.Check(Label(operation, size) + " answers right", right);
        costs_[operation].push_back(seconds);
        kinds_[operation] = Kind::Single;
        report_.Add(Measured(Group(""), Label(operation, size), seconds * 1e3, "ms"));
    }

    // Each operation on one object, kRepetitions times on new objects; the
    // median counts. On the datasets axis the new dataset goes into the one
    // datasource that holds all the others.
    void MeasureSingleObjects(std::size_t size) {
        std::map<std::string, std::vector<double>> times;
        bool right = true;
        std::map<std::string, bool> rights;
        for (int r = 0; r < kRepetitions; ++r) {
            // Gives a number above every catalogue index and different for each size and
            // repetition: size 1,000 at repetition 2 gives 910002. The factor 10 leaves room for
            // ten repetitions, so kRepetitions must not exceed that.
            const std::size_t unique = 900000 + size * 10 + static_cast<std::size_t>(r);
            ZRK::ZrDataSource probe(CatalogueRecord(unique), kPlainDescriber);
            // On the datasets axis the probe datasource is still imported and deleted for its
            // timing, but the probe dataset belongs to home_.
            ZRK::ZrDataSource& home =
                options_.axis == ScaleAxis::Datasources ? probe : home_;
            const std::string name = "probe-" + std::to_string(unique);
            ZRK::ZrDataset dataset(&home, name.c_str(), kProbeType,
                                   TAVO::TavoRect2D(1.0, 2.0, 2.0, 1.0), 77);
            TAVO::TavoDsConnection homeConnection = home.GetConnectionInfo();
            TAVO::TavoString item = kItem;
            TAVO::TavoString datasetName = name.c_str();

            // Times one call and notes whether it answered right. The result is kept per
            // operation, and a single wrong repetition marks the operation wrong for this size.
            const auto time = [&](const std::string& operation, const std::function<bool()>& run) {
                const Stopwatch watch;
                const bool ok = run();
                times[operation].push_back(watch.Seconds());
                // A new map entry would start as false and stay so through the && below, hence the
                // explicit true.
                if (!rights.count(operation)) rights[operation] = true;
                rights[operation] = rights[operation] && ok;
            };
            TAVO::TavoString sourceDoc(files_.plainSource.c_str());
            TAVO::TavoString datasetDoc(files_.plainDataset.c_str());
            // The steps build on each other: the datasource comes before its dataset, both before
            // the exports, queries and updates, and the deletions come last.
            time("import new datasource", [&] { return db_.ImportMetaData(&probe, sourceDoc) == 1; });
            time("import new dataset", [&] { return db_.ImportMetaData(&dataset, datasetDoc) == 1; });
            time("export datasource", [&] {
                const std::string xml = db_.ExportMetaData(&home).Str();
                // The describer looked for follows the datasource being exported: the probe
                // carries the plain one, home_ the marked one.
                return xml.find(options_.axis == ScaleAxis::Datasources ? kPlainDescriber
                                                                        : kMarkedDescriber) !=
                       std::string::npos;
            });
            time("export dataset", [&] {
                return db_.ExportMetaData(&dataset).Str().find("Parcel boundaries") !=
                       std::string::npos;
            });
            // Untimed; it fetches the record object that the item calls below work on.
            ZRK::ZrMtQueryDtDef probeQuery;
            probeQuery.queryType = ZRK::ZrMtDtQuery::kType;
            probeQuery.dtType = kProbeType;
            probeQuery.connection = homeConnection;
            TAVO::TavoArray<ZRK::ZrDtMetaData> probes = db_.MetaDataQueryDt(probeQuery);
            right = right && probes.GetSize() == 1;
            // Without exactly one hit probes[0] may not exist or may be another object. right is
            // already false at this point, so the failure is reported.
            if (probes.GetSize() != 1) continue;
            // A reference into probes, so the array has to stay alive and unchanged while record
            // is in use.
            ZRK::ZrDtMetaData& record = probes[0];
            time("GetItemValue", [&] { return !record.GetItemValue(item).IsEmpty(); });
            TAVO::TavoString changed = ("changed-" + std::to_string(unique)).c_str();
            time("SetItemValue", [&] { return record.SetItemValue(item, changed) == 1; });
            // Read back outside the timed call, so the check adds nothing to the time of
            // SetItemValue.
            right = right && record.GetItemValue(item) == changed;
            TAVO::TavoString updated = ("updated-" + std::to_string(unique)).c_str();
            time("UpdateMetaData", [&] {
                return db_.UpdateMetaData(homeConnection, item, updated, datasetName) == 1;
            });
            // The change went through db_, not through record, so this holds only if record picks
            // up the new value instead of repeating the one it set itself.
            right = right && record.GetItemValue(item) == updated;
            ZRK::ZrDsMetaData dsRecord;
            // Writes back the describer the datasource already has. On the datasets axis this is
            // home_, and a different text would spoil the count of the later describer query.
            dsRecord.dsDescriber = home.GetDescription();
            time("UpdateMetaInfo datasource",
                 [&] { return db_.UpdateMetaInfo(homeConnection, dsRecord) == 1; });
            ZRK::ZrDtMetaData dtRecord;
            // One more than the 77 the probe was created with, while the bounds repeat those of
            // its creation.
            dtRecord.recordCount = 78;
            dtRecord.boundLeft = 1.0;
            dtRecord.boundRight = 2.0;
            dtRecord.boundTop = 2.0;
            dtRecord.boundBottom = 1.0;
            time("UpdateMetaInfo dataset", [&] {
                return db_.UpdateMetaInfo(homeConnection, datasetName, dtRecord) == 1;
            });
            // The dataset goes before the datasource that may hold it. home_ itself is not
            // deleted, since on the datasets axis it carries the catalogue.
            time("delete dataset", [&] { return db_.DeleteMetaData(&dataset) == 1; });
            time("delete datasource", [&] { return db_.DeleteMetaData(&probe) == 1; });
        }
        report_.Check(Label("probe objects found and changed", size), right);
        for (const auto& [operation, values] : times)
            Record(operation, size, Median(values), rights[operation]);
    }

    // Opens the store a second time beside db_, which stays connected. Closing lies outside the
    // timed stretch.
    void MeasureOpen(std::size_t size) {
        std::vector<double> times;
        bool right = true;
        for (int r = 0; r < kRepetitions; ++r) {
            ZRK::ZrMetaDatabase other;
            const Stopwatch watch;
            right = right && other.OpenMtDataBase(store_.Record()) == 1;
            times.push_back(watch.Seconds());
            other.CloseMtDataBase();
        }
        Record("open the store", size, Median(times), right);
    }

    // One query with the number of records it must return. Queries with a fixed number of hits
    // leave plainSelect empty and plainColumns 0; MeasureQueries reads both for many hits alone.
    struct Query {
        std::string name;
        bool manyHits;
        std::function<long long()> run;     // records, -1 when they are wrong
        long long expected;
        std::string plainSelect;            // the same rows, read plainly (many hits)
        int plainColumns;
    };

    // Presets the connection of the first datasource. Types 1 and 4 are nevertheless expected to
    // find datasets of every datasource, as their counts in Queries show, while types 0, 2 and 3
    // are expected to stay within this one.
    ZRK::ZrMtQueryDtDef DtQuery(int type) {
        ZRK::ZrMtQueryDtDef def;
        def.queryType = type;
        def.connection = home_.GetConnectionInfo();
        return def;
    }

    // Builds the queries for one size, with expected counts derived from how Grow distributes
    // marked and plain entries. The lambdas run later against db_, so the object must outlive the
    // returned list.
    std::vector<Query> Queries(std::size_t size) {
        const bool sources = options_.axis == ScaleAxis::Datasources;
        const long long n = static_cast<long long>(size);
        // A catalogue smaller than kMarked consists of marked entries alone; n - marked is then 0
        // and the many-hit label queries expect nothing.
        const long long marked = static_cast<long long>(std::min(size, kMarked));
        // Queries within the first datasource find its one marked dataset on
        // the datasources axis, and the marked ones among all on the other.
        const long long inHome = sources ? 1 : marked;
        const std::string table = store_.TableOf(IdentityOf(CatalogueRecord(0)));
        // Seven columns. Selects that put one more in front pass 8 as their column count, the
        // others 7; a change here has to be carried into those numbers.
        const std::string registerColumns =
            "KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom";
        std::vector<Query> queries;
        // The returned lambda captures the keyword pointer by value, since dsLabel's own parameter
        // is gone by the time the query runs.
        const auto dsLabel = [this](const char* keyword) {
            return [this, keyword] {
                ZRK::ZrMtQueryDsDef def;
                def.queryType = ZRK::ZrMtDsQuery::kLabel;
                def.labelName = kItem;
                def.labelValue = keyword;
                return static_cast<long long>(db_.MetaDataQueryDs(def).GetSize());
            };
        };
        // On the datasets axis there is one datasource, imported from the marked document, so a
        // single hit is right there.
        queries.push_back({"datasource label", false, dsLabel(kKeyword), sources ? marked : 1,
                           "", 0});
        queries.push_back({"datasource describer", false, [this] {
            ZRK::ZrMtQueryDsDef def;
            def.queryType = ZRK::ZrMtDsQuery::kDescriber;
            def.dsDescriber = kMarkedDescriber;
            return static_cast<long long>(db_.MetaDataQueryDs(def).GetSize());
        }, sources ? marked : 1, "", 0});
        const auto dtLabel = [this](const char* keyword) {
            return [this, keyword] {
                ZRK::ZrMtQueryDtDef def = DtQuery(0);
                def.labelName = kItem;
                def.labelValue = keyword;
                return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
            };
        };
        queries.push_back({"dataset label", false, dtLabel(kKeyword), inHome, "", 0});
        queries.push_back({"dataset bounds", false, [this] {
            // Expects the marked datasets alone, across all datasources, hence marked and not
            // inHome.
            ZRK::ZrMtQueryDtDef def = DtQuery(1);
            def.bounds = TAVO::TavoRect2D(10.0, 21.0, 11.0, 20.0);
            return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
        }, marked, "", 0});
        queries.push_back({"dataset record count", false, [this] {
            ZRK::ZrMtQueryDtDef def = DtQuery(2);
            // Separates the 5000 records of marked datasets from the 50 of plain ones.
            def.condition = "> 1000";
            return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
        }, inHome, "", 0});
        queries.push_back({"dataset type", false, [this] {
            ZRK::ZrMtQueryDtDef def = DtQuery(3);
            def.dtType = 3;
            return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
        }, inHome, "", 0});

        // Many hits: every entry but the marked ones, or every one.
        queries.push_back({"MetaDataQueryDtAll", true, [this] {
            // A failed call gives -1, which cannot be mistaken for a count.
            TAVO::TavoArray<ZRK::ZrDtMetaData> records;
            return db_.MetaDataQueryDtAll(records) ? static_cast<long long>(records.GetSize())
                                                   : -1LL;
        }, n, "Select KyMtTableName," + registerColumns + " From KyMtRegister", 8});
        // Bounds covering the whole range of degrees must hit all n datasets. The plain select has
        // no condition on KyMtState, so its count matches only if deleted probes leave no row in
        // the register.
        queries.push_back({"dataset intersects, all", true, [this] {
            ZRK::ZrMtQueryDtDef def = DtQuery(4);
            def.bounds = TAVO::TavoRect2D(-180.0, 90.0, 180.0, -90.0);
            return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
        }, n, "Select KyMtTableName," + registerColumns + " From KyMtRegister", 8});
        if (sources) {
            queries.push_back({"datasource label, many", true, dsLabel(kPlainKeyword), n - marked,
                               "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber From "
                               "KyMtDSRegister Where KyMtDsDescriber = '" +
                                   std::string(kPlainDescriber) + "' And KyMtState = 1",
                               3});
        } else {
            // The plain select reads from the first datasource's own table, which on this axis
            // holds the items of all datasets. The join brings in the register columns, so that it
            // fetches comparable records.
            queries.push_back({"dataset label, many", true, dtLabel(kPlainKeyword), n - marked,
                               "Select m.KyMtDataName," + registerColumns + " From " + table +
                                   " m Join KyMtRegister r On r.KyMtDtName = m.KyMtDataName "
                                   "Where m.KyMtName = '" + kItem + "' And m.KyMtValueStr = '" +
                                   kPlainKeyword + "' And m.KyMtnDs = 0",
                               8});
            // This select and the next name no datasource; on this axis there is just one, so they
            // return the same rows as the library's query.
            queries.push_back({"dataset record count, many", true, [this] {
                ZRK::ZrMtQueryDtDef def = DtQuery(2);
                def.condition = "<= 1000";
                return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
            }, n - marked, "Select " + registerColumns + " From KyMtRegister Where KyRecordCount <= 1000", 7});
            queries.push_back({"dataset type, many", true, [this] {
                ZRK::ZrMtQueryDtDef def = DtQuery(3);
                def.dtType = 1;
                return static_cast<long long>(db_.MetaDataQueryDt(def).GetSize());
            }, n - marked, "Select " + registerColumns + " From KyMtRegister Where KyMtDtType = 1", 7});
        }
        return queries;
    }

    // Seconds of the fastest run, repeated until the total is long enough to
    // trust: on a shared machine the fastest run is the one least disturbed.
    static double Fastest(const std::function<long long()>& run, long long expected,
                          bool& right) {
        std::vector<double> times;
        double total = 0.0;
        right = true;
        // At least 3 runs, then on until 0.5 s have been spent or 200 runs made: a 400 ms query
        // runs 3 times, a 10 ms query about 50 times, and a 1 ms query stops at 200.
        while (times.size() < 3 || (total < 0.5 && times.size() < 200)) {
            const Stopwatch watch;
            const long long records = run();
            times.push_back(watch.Seconds());
            total += times.back();
            // One wrong count among the runs is enough to fail the query, even if the fastest run
            // was right.
            if (records != expected) right = false;
        }
        return *std::min_element(times.begin(), times.end());
    }

    // Checks each query's record count and reports its fastest time. A many-hit query is also set
    // against a plain select of the same number of rows, so that the cost of fetching them is not
    // held against the library.
    void MeasureQueries(std::size_t size) {
        for (const Query& query : Queries(size)) {
            bool right = false;
            const double seconds = Fastest(query.run, query.expected, right);
            report_.Check(Label(query.name, size) + " records", right,
                          "expected " + std::to_string(query.expected));
            costs_[query.name].push_back(seconds);
            kinds_[query.name] = query.manyHits ? Kind::ManyHits : Kind::FixedHits;
            Line line = Measured(Group(""), Label(query.name, size), seconds * 1e3,
                                 "ms");
            if (query.manyHits) {
                long long rows = 0;
                bool plainRight = false;
                const double plain = Fastest(
                    [&] {
                        // PlainSelectSeconds also returns seconds, which are ignored here because
                        // Fastest times the whole call and so measures both sides alike. A failed
                        // select sets fetched to -1 and fails the row check.
                        long long fetched = 0;
                        store_.PlainSelectSeconds(query.plainSelect, query.plainColumns, fetched);
                        return fetched;
                    },
                    query.expected, plainRight);
                rows = query.expected;
                report_.Check(Label(query.name, size) + " plain select rows", plainRight,
                              query.plainSelect);
                line.reference = plain * 1e3;
                line.referenceWhat = "ms plain select of the " + Grouped(rows) + " rows";
                // Both are fastest runs in seconds: 6 ms against a plain 2 ms gives 3, the limit.
                line.ratio = seconds / plain;
                line.ratioWhat = "x the plain select";
                line.target = "<= 3";
                line.verdict = AtMost(line.ratio, kManyHitsRatio);
            }
            report_.Add(line);
        }
    }

    // Decides the growth target: single objects and fixed hits each have one. Many hits return
    // more rows as the catalogue grows, so they are judged by the ratio to the plain select
    // instead.
    enum class Kind { Single, FixedHits, ManyHits };

    // Works out for each operation the exponent e in cost ~ size^e from two sizes, the starting
    // one and the last. 0 means the size does not matter, 1 means the cost grows in proportion.
    void ReportGrowth() {
        const std::vector<std::size_t>& sizes = options_.sizes;
        // A single size gives no growth, and the logarithm of its ratio would be 0 in the divisor.
        if (sizes.size() < 2) return;
        for (const auto& [name, cost] : costs_) {
            const Kind kind = kinds_[name];
            // Fixed hits from 1,000 on (below, a query's own work dominates);
            // the rest over the whole range.
            std::size_t from = 0;
            // With sizes 100, 1,000 and 10,000 this starts at index 1. If all sizes lie below
            // 1,000 it stops at the last one, and the test below skips the operation.
            if (kind == Kind::FixedHits)
                while (from + 1 < sizes.size() && sizes[from] < 1000) ++from;
            const std::size_t to = cost.size() - 1;
            // Needs two different sizes and a starting cost above zero to divide by.
            if (to <= from || cost[from] <= 0.0) continue;
            const double sizeRatio =
                static_cast<double>(sizes[to]) / static_cast<double>(sizes[from]);
            Line line = Measured(Group("growth"),
                                 name + ", " + Grouped((long long)sizes[from]) + " -> " +
                                     Grouped((long long)sizes[to]) + " " + AxisName(options_.axis),
                                 cost[to] / cost[from], "x the cost");
            line.reference = sizeRatio;
            line.referenceWhat = "x the catalogue";
            // Twice the cost for 100 times the catalogue gives log 2 / log 100, about 0.15: too
            // much for a single object, within the limit for fixed hits.
            line.ratio = std::log(cost[to] / cost[from]) / std::log(sizeRatio);
            line.ratioWhat = "growth exponent";
            if (kind == Kind::Single) {
                line.target = "<= 0.1";
                line.verdict = AtMost(line.ratio, kSingleGrowth);
            } else if (kind == Kind::FixedHits) {
                line.target = "<= 0.3";
                line.verdict = AtMost(line.ratio, kFixedHitsGrowth);
            }
            report_.Add(line);
        }
    }

    BenchStore& store_;
    const ScaleOptions& options_;
    Report& report_;
    CatalogueFiles files_;
    ZRK::ZrMetaDatabase db_;
    ZRK::ZrDataSource home_;   // the first datasource; on the datasets axis the only one
    // Seconds by operation name; position i belongs to options_.sizes[i], which ReportGrowth
    // relies on when it pairs costs with sizes.
    std::map<std::string, std::vector<double>> costs_;
    std::map<std::string, Kind> kinds_;
};

}  // namespace

void RunScale(BenchStore& store, const ScaleOptions& options, Report& report) {
    Scale scale(store, options, report);
    scale.Run();
}

}  // namespace zrbench
