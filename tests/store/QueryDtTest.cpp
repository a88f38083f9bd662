/*
 * Runs the dataset queries of ZrMetaDatabase against a prepared catalogue of datasources and their
 * datasets, with the whole suite repeated for each store dialect. Small builders turn a few
 * arguments into a ZrMtQueryDtDef, which a test hands to MetaDataQueryDt, or straight to one query
 * through a member pointer when the return flag and the output array matter. The names found are
 * compared with a table of cases, and shared checks hold the records against the values the
 * catalogue was filled from. A statement log tells a query that was refused up front from one that
 * ran and found nothing, so tracing has to start before the query it measures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "QueryCatalogue.h"

namespace {

using querytest::DatasetEntry;
using querytest::Names;
using querytest::Outcome;
using querytest::ProtectedQueries;
using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoRect2D;
using TAVO::TavoString;
using ZRK::ZrDataSource;
using ZRK::ZrDtMetaData;
using ZRK::ZrMetaDatabase;
using ZRK::ZrMtQueryDtDef;

using Strings = std::vector<std::string>;

// Takes the list by copy, so the names in a const case table can be passed and stay as written.
// Duplicates survive the sort, which the label cases that expect rivers twice rely on.
Strings Sorted(Strings names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The builders fill in just the fields their kind of query needs and leave the rest at the
// defaults of ZrMtQueryDtDef. Some tests depend on that: a definition sent to a different query
// fails there for want of a label name or a condition.
class QueryDtTest : public querytest::CatalogueTest {
protected:
    // Builds query type 0, the label search in one datasource. For the search through every
    // datasource the caller overwrites queryType afterwards. Here condition is a complete
    // expression that names its column, such as "KyRecordCount > 150".
    ZrMtQueryDtDef Label(ZrDataSource& source, const char* name, const char* value,
                         const char* condition = "") {
        ZrMtQueryDtDef def = Def(0, source);
        def.labelName = name;
        def.labelValue = value;
        def.condition = condition;
        return def;
    }
    // Query type 1, extents that contain the rectangle. The definition carries alpha's connection,
    // yet the search is expected to return beta's parcels as well, so the connection does not
    // narrow it.
    ZrMtQueryDtDef Bounds(const TavoRect2D& bounds) {
        ZrMtQueryDtDef def = Def(1, catalogue->alpha);
        def.bounds = bounds;
        return def;
    }
    // Query type 4, extents that share a point with the rectangle. As with Bounds, alpha's
    // connection is filled in but datasets of both datasources are expected.
    ZrMtQueryDtDef Intersects(const TavoRect2D& bounds) {
        ZrMtQueryDtDef def = Def(4, catalogue->alpha);
        def.bounds = bounds;
        return def;
    }
    // Query type 2. Unlike in Label, condition is only the tail of a comparison, such as "> 100",
    // and the record count is the implied left side.
    ZrMtQueryDtDef RecordCount(ZrDataSource& source, const char* condition) {
        ZrMtQueryDtDef def = Def(2, source);
        def.condition = condition;
        return def;
    }
    // Query type 3, datasets of exactly this type within the one datasource.
    ZrMtQueryDtDef Type(ZrDataSource& source, int dtType) {
        ZrMtQueryDtDef def = Def(3, source);
        def.dtType = dtType;
        return def;
    }

    // The register values the catalogue gave each dataset.
    static const DatasetEntry& Entry(const std::string& name) {
        // Built once, on the first call, and shared by all tests. The map is keyed by name alone
        // and emplace keeps the first entry, so a name used in both alpha and beta would hide
        // beta's values.
        static const std::map<std::string, DatasetEntry> entries = [] {
            std::map<std::string, DatasetEntry> all;
            for (const auto& entry : querytest::AlphaDatasets()) all.emplace(entry.name, entry);
            for (const auto& entry : querytest::BetaDatasets()) all.emplace(entry.name, entry);
            return all;
        }();
        // Throws for a name outside the two catalogue tables. Tests that import further datasets,
        // such as the many_ series, therefore cannot pass their records through the two checks
        // below.
        return entries.at(name);
    }

    // Each record holds its own dataset's register values, not another's.
    static void ExpectOwnRegisterValues(const TavoArray<ZrDtMetaData>& records) {
        // An empty array passes without a single check, so callers compare the names found as
        // well. The edges are compared exactly, with no tolerance, so the catalogue's extents must
        // come back from the store unchanged.
        for (const ZrDtMetaData& record : records) {
            const DatasetEntry& entry = Entry(record.dataName.Cstr());
            EXPECT_EQ(record.dtType, entry.type) << entry.name;
            EXPECT_EQ(record.recordCount, entry.recordCount) << entry.name;
            EXPECT_EQ(record.boundLeft, entry.bounds.left) << entry.name;
            EXPECT_EQ(record.boundRight, entry.bounds.right) << entry.name;
            EXPECT_EQ(record.boundTop, entry.bounds.top) << entry.name;
            EXPECT_EQ(record.boundBottom, entry.bounds.bottom) << entry.name;
            // These two are the same for each dataset record and do not come from the catalogue
            // entry.
            EXPECT_EQ(record.recordKind, 1) << entry.name;
            EXPECT_EQ(record.dsType, -1) << entry.name;
        }
    }

    // GetItemValue works on every record: its table and name are right.
    static void ExpectItemsReadable(const TavoArray<ZrDtMetaData>& records) {
        for (ZrDtMetaData record : records) {
            // Datasets whose names hold wildcard characters are left out, so a pass says nothing
            // about reading their items.
            if (querytest::HoldsWildcard(record.dataName.Str())) continue;
            TavoString title("title");
            EXPECT_STREQ(record.GetItemValue(title).Cstr(), Entry(record.dataName.Cstr()).title)
                << record.dataName.Cstr();
        }
    }

private:
    // Gives the definition its query type and the datasource's connection. The source need not be
    // registered: the stranger datasource yields a connection too, which is how the cases for an
    // unknown datasource are made.
    static ZrMtQueryDtDef Def(int queryType, ZrDataSource& source) {
        ZrMtQueryDtDef def;
        def.queryType = queryType;
        def.connection = source.GetConnectionInfo();
        return def;
    }
};

// One direct call of a query and what it must leave behind. The flag and the outcome are separate
// expectations because neither follows from the other: flag 1 goes with Unchanged, Emptied and
// Filled in the cases below. With runsStatements false, the query has to give up before it sends
// anything to the store.
struct FlagCase {
    const char* what;
    ZrMetaDatabase* db;
    ProtectedQueries::Query<ZrMtQueryDtDef, ZrDtMetaData> query;
    ZrMtQueryDtDef def;
    unsigned char flag;
    Outcome outcome;
    bool runsStatements;
};

// Calls the queries through member pointers because MetaDataQueryDt returns only an array: it
// shows neither the flag nor whether the output array was left alone or emptied.
TEST_P(QueryDtTest, ResultFlags) {
    auto& cat = *catalogue;
    // Never opened, so each query run on it must return 0 and leave the array as it was.
    ZrMetaDatabase closed;
    const auto label = ProtectedQueries::DtLabel();
    const auto bounds = ProtectedQueries::DtBounds();
    const auto intersects = ProtectedQueries::DtIntersects();
    const auto count = ProtectedQueries::DtRecordCount();
    const auto type = ProtectedQueries::DtType();
    // Changes the type and nothing else. The other fields stay good enough for a match, so only
    // the query's own check of the type can turn the definition away.
    const auto retyped = [](ZrMtQueryDtDef def, int queryType) {
        def.queryType = queryType;
        return def;
    };
    // A NaN compares false with any number, so a test of the form left > right would let it pass.
    // The cases put it in different edges, left for bounds and top for intersects.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Three patterns recur. Input refused up front gives 0, Unchanged and no statement. A count of
    // zero gives 1, but the label query leaves the array alone where the others empty it. A label
    // search whose condition then drops every name, as "KyRecordCount < 0" does to water, gives 0
    // with the array emptied, although statements ran.
    const std::vector<FlagCase> cases = {
        {"label: other query type", &cat.db, label, retyped(Label(cat.alpha, "theme", "water"), 2),
         0, Outcome::Unchanged, false},
        {"label: store closed", &closed, label, Label(cat.alpha, "theme", "water"), 0,
         Outcome::Unchanged, false},
        {"label: no name", &cat.db, label, Label(cat.alpha, "", "water"), 0, Outcome::Unchanged,
         false},
        {"label: no value", &cat.db, label, Label(cat.alpha, "theme", ""), 0, Outcome::Unchanged,
         false},
        {"label: condition refused", &cat.db, label,
         Label(cat.alpha, "theme", "water", "KyRecordCount > 1; Delete From KyMtRegister"), 0,
         Outcome::Unchanged, false},
        {"label: count finds nothing", &cat.db, label, Label(cat.alpha, "theme", "lava"), 1,
         Outcome::Unchanged, true},
        {"label: condition excludes every name", &cat.db, label,
         Label(cat.alpha, "theme", "water", "KyRecordCount < 0"), 0, Outcome::Emptied, true},
        {"label: match", &cat.db, label, Label(cat.alpha, "theme", "water"), 1, Outcome::Filled,
         true},
        {"bounds: other query type", &cat.db, bounds, retyped(Bounds({10, 20, 30, 0}), 0), 0,
         Outcome::Unchanged, false},
        {"bounds: store closed", &closed, bounds, Bounds({10, 20, 30, 0}), 0, Outcome::Unchanged,
         false},
        {"bounds: edge not a number", &cat.db, bounds, Bounds({nan, 20, 30, 0}), 0,
         Outcome::Unchanged, false},
        {"bounds: count finds nothing", &cat.db, bounds, Bounds({-5000, 5000, 5000, -5000}), 1,
         Outcome::Emptied, true},
        {"bounds: match", &cat.db, bounds, Bounds({10, 20, 30, 0}), 1, Outcome::Filled, true},
        {"intersects: other query type", &cat.db, intersects,
         retyped(Intersects({10, 20, 30, 0}), 0), 0, Outcome::Unchanged, false},
        {"intersects: store closed", &closed, intersects, Intersects({10, 20, 30, 0}), 0,
         Outcome::Unchanged, false},
        {"intersects: edge not a number", &cat.db, intersects, Intersects({0, nan, 30, 0}), 0,
         Outcome::Unchanged, false},
        {"intersects: left beyond right", &cat.db, intersects, Intersects({30, 20, 10, 0}), 0,
         Outcome::Unchanged, false},
        {"intersects: bottom above top", &cat.db, intersects, Intersects({10, 0, 30, 20}), 0,
         Outcome::Unchanged, false},
        {"intersects: none meets it", &cat.db, intersects, Intersects({2000, 3000, 2500, 2500}), 1,
         Outcome::Emptied, true},
        {"intersects: match", &cat.db, intersects, Intersects({10, 20, 30, 0}), 1, Outcome::Filled,
         true},
        {"count: other query type", &cat.db, count, retyped(RecordCount(cat.alpha, "> 1"), 3), 0,
         Outcome::Unchanged, false},
        {"count: store closed", &closed, count, RecordCount(cat.alpha, "> 1"), 0,
         Outcome::Unchanged, false},
        {"count: no condition", &cat.db, count, RecordCount(cat.alpha, ""), 0, Outcome::Unchanged,
         false},
        {"count: condition refused", &cat.db, count, RecordCount(cat.alpha, "> 1 --"), 0,
         Outcome::Unchanged, false},
        {"count: count finds nothing", &cat.db, count, RecordCount(cat.alpha, "> 100000"), 1,
         Outcome::Emptied, true},
        {"count: datasource never registered", &cat.db, count, RecordCount(cat.stranger, "> 1"), 1,
         Outcome::Emptied, true},
        {"count: match", &cat.db, count, RecordCount(cat.alpha, "> 1"), 1, Outcome::Filled, true},
        {"type: other query type", &cat.db, type, retyped(Type(cat.alpha, 1), 0), 0,
         Outcome::Unchanged, false},
        {"type: store closed", &closed, type, Type(cat.alpha, 1), 0, Outcome::Unchanged, false},
        {"type: count finds nothing", &cat.db, type, Type(cat.alpha, 0), 1, Outcome::Emptied, true},
        {"type: negative type", &cat.db, type, Type(cat.alpha, -1), 1, Outcome::Emptied, true},
        {"type: datasource never registered", &cat.db, type, Type(cat.stranger, 1), 1,
         Outcome::Emptied, true},
        {"type: match", &cat.db, type, Type(cat.alpha, 1), 1, Outcome::Filled, true},
    };
    for (const FlagCase& c : cases) {
        // A new log for each case, so its size counts that case's statements alone.
        zrtest::StatementLog log;
        c.db->SetStatementTrace(log.Tracer());
        ZrMtQueryDtDef def = c.def;
        // Starts with sentinel content, so that an array the query never touched can be told from
        // one it emptied.
        TavoArray<ZrDtMetaData> records = querytest::SentinelArray<ZrDtMetaData>();
        EXPECT_EQ((c.db->*c.query)(def, records), c.flag) << c.what;
        EXPECT_EQ(querytest::OutcomeOf(records), c.outcome)
            << c.what << ": records " << querytest::OutcomeName(querytest::OutcomeOf(records));
        // Has to come before the public call below, whose own statements go to the same log.
        EXPECT_EQ(log.Size() > 0, c.runsStatements) << c.what;

        // The public call chooses the query by def.queryType, so the retyped cases reach a
        // different query here and must still find nothing. The label definition turned into type
        // 2 has no condition, for example, and the bounds definition turned into type 0 has no
        // label name.
        const TavoArray<ZrDtMetaData> result = c.db->MetaDataQueryDt(def);
        EXPECT_EQ(result.GetSize(), c.outcome == Outcome::Filled ? records.GetSize() : 0) << c.what;
        // The log ends with this pass while the database lives on, so the tracer has to be taken
        // off first.
        c.db->SetStatementTrace(nullptr);
    }
}

TEST_P(QueryDtTest, LabelQueryInEveryDatasourceListsEachDatasetOnce) {
    auto& cat = *catalogue;
    struct Case {
        const char* name;
        const char* value;
        // When set, the value is matched as plain text. "wat_r" then finds nothing, whereas as a
        // pattern its underscore stands for any one character and it finds water.
        bool literal;
        Strings found;
    };
    const std::vector<Case> cases = {
        {"theme", "water", false, {"a_1", "rivers"}},
        // rivers holds water in two items: listed once all the same.
        {"%", "water", false, {"a_1", "rivers"}},
        // Both datasources.
        {"theme", "transport", false, {"parcels", "roads"}},
        {"theme", "quote's", false, {querytest::kDecoyName, querytest::kHostileName}},
        {"theme", "survey", false, {}},  // alpha's own item, no dataset's
        {"theme", "wat_r", false, {"a_1", "rivers"}},
        {"theme", "wat_r", true, {}},
        {"theme", "lava", false, {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        // The connection is that of a datasource that was never registered. Datasets of alpha and
        // beta are found all the same, so this search must not depend on it.
        ZrMtQueryDtDef def = Label(cat.stranger, c.name, c.value);
        def.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
        def.literalText = c.literal ? 1 : 0;
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        const std::string what = std::string(c.name) + " / " + c.value;
        EXPECT_EQ(Names(records), Sorted(c.found)) << what;
        EXPECT_FALSE(cat.db.LastOperationFailed()) << what << ": " << cat.db.GetLastError().Cstr();
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        querytest::ExpectAllSucceeded(log);
        for (const ZrDtMetaData& record : records) {
            // Beta's datasets are listed by hand and anything else counts as alpha's. Another beta
            // dataset expected in the cases above has to be added here too.
            ZrDataSource& source = record.dataName == "parcels" ||
                                           record.dataName == querytest::kDecoyName ||
                                           record.dataName == querytest::kHostileName
                                       ? cat.beta
                                       : cat.alpha;
            EXPECT_EQ(record.tableName.Str(), cat.TableOf(source)) << what;
            EXPECT_STREQ(record.connection.server.Cstr(), source.GetConnectionInfo().server.Cstr());
        }
    }
    // An empty value is an error, unlike a value no dataset holds: "lava" above also returns
    // nothing, but leaves LastOperationFailed false.
    ZrMtQueryDtDef empty = Label(cat.alpha, "theme", "");
    empty.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
    EXPECT_EQ(cat.db.MetaDataQueryDt(empty).GetSize(), 0);
    EXPECT_TRUE(cat.db.LastOperationFailed());
    // A table that cannot be read is a failure, not a dataset less (a text
    // its datasets hold: the catalogue index leaves out a table none does).
    cat.store.Exec("Drop Table " + cat.TableOf(cat.beta));
    // Both alpha's roads and beta's parcels hold "transport". Alpha's table can still be read, yet
    // the search must return 0 rather than pass off roads as the whole answer, and the message
    // must name the table that failed.
    ZrMtQueryDtDef broken = Label(cat.alpha, "theme", "transport");
    broken.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
    TavoArray<ZrDtMetaData> some;
    EXPECT_EQ((cat.db.*ProtectedQueries::DtLabelEverywhere())(broken, some), 0);
    EXPECT_TRUE(cat.db.LastOperationFailed());
    EXPECT_NE(cat.db.GetLastError().Str().find(cat.TableOf(cat.beta)), std::string::npos)
        << cat.db.GetLastError().Cstr();
}

// Searches through every table read many tables per statement: what they
// find must not depend on where a table falls among the statements.
TEST_P(QueryDtTest, SearchesThroughManyTablesFindEachHoldingTableOnce) {
    auto& cat = *catalogue;
    // After alpha, beta and gamma: many_46 ends the first fifty tables,
    // many_47 starts the next; many_96 and many_97 likewise.
    const std::vector<int> sourcesMarked = {0, 46, 47, 48, 96, 97, 104};
    // With three tables ahead of it, many_i stands at position i + 4: 46 is the 50th, 47 the 51st,
    // 96 the 100th, 97 the 101st. 104 is the last one imported, in the final, partly filled group.
    const std::vector<int> datasetsMarked = {1, 46, 47, 96, 97, 104};
    auto marked = [](const std::vector<int>& list, int i) {
        return std::find(list.begin(), list.end(), i) != list.end();
    };
    Strings expectedSources = {cat.IdentityOf(cat.alpha)};  // alpha's own "survey"
    Strings expectedDatasets;
    std::map<std::string, std::string> tableOf;
    // Each pass registers one datasource holding one dataset. The datasource is marked with
    // "survey" and the dataset with "tidal", so a match from one of the two searches cannot be
    // mistaken for a match from the other.
    for (int i = 0; i < 105; ++i) {
        const std::string n = std::to_string(i);
        ZrDataSource source(querytest::Connection(16, ("many-" + n).c_str(), "gis", "SQL Server", "x"),
                            "many");
        cat.ImportSource(source, querytest::Document(std::string("<idinfo><theme>") +
                                                     (marked(sourcesMarked, i) ? "survey" : "none") +
                                                     "</theme></idinfo>"));
        querytest::DatasetEntry entry{"", 1, TavoRect2D(0, 1, 1, 0), 1, "Many",
                                      marked(datasetsMarked, i) ? "tidal" : "none"};
        const std::string name = "many_" + n;
        // The entry keeps a bare pointer into name, so name must stay alive and unchanged until
        // ImportDataset has returned.
        entry.name = name.c_str();
        cat.ImportDataset(source, entry);
        if (marked(sourcesMarked, i)) expectedSources.push_back(cat.IdentityOf(source));
        if (marked(datasetsMarked, i)) expectedDatasets.push_back(name);
        // Keyed by the dataset's name, many_46 for instance. The datasource search further down
        // rebuilds the same key from the number in the identity.
        tableOf[name] = cat.TableOf(source);
    }

    // Looked up before tracing starts, so that anything these calls run stays out of the statement
    // count.
    const std::string alphaIdentity = cat.IdentityOf(cat.alpha);
    const std::string alphaTable = cat.TableOf(cat.alpha);
    zrtest::StatementLog& log = cat.Trace();
    ZRK::ZrMtQueryDsDef sources;
    sources.queryType = ZRK::ZrMtDsQuery::kLabel;
    sources.labelName = "theme";
    sources.labelValue = "survey";
    Strings found;
    for (const ZRK::ZrDsMetaData& record : cat.db.MetaDataQueryDs(sources)) {
        const std::string identity = record.connectName.Str();
        found.push_back(identity);
        // Each record carries its own register row and table.
        const bool alpha = identity == alphaIdentity;
        EXPECT_EQ(alpha ? "Oracle" : "many", record.dsDescriber.Str()) << identity;
        EXPECT_EQ(16, record.dsType) << identity;
        // Cuts the number out of an identity that begins with the server name and a dot:
        // "many-46." gives "46". For alpha the result means nothing and is not used, but its
        // identity must still be at least five characters long, or substr throws.
        const std::string number = identity.substr(5, identity.find('.') - 5);
        // An unknown number makes the map return an empty string, so a wrong identity shows up as
        // a failed comparison.
        EXPECT_EQ(alpha ? alphaTable : tableOf["many_" + number],
                  record.tableName.Str())
            << identity;
    }
    EXPECT_FALSE(cat.db.LastOperationFailed()) << cat.db.GetLastError().Cstr();
    EXPECT_EQ(Sorted(found), Sorted(expectedSources));
    querytest::ExpectAllSucceeded(log);
    // One statement per table would take more than a hundred, so this limit catches a search that
    // no longer groups its tables.
    EXPECT_LT(log.Size(), 10u)
        << "107 tables and the register rows of those that hold the text, fifty to a statement";

    // Starts the count again for the dataset search. The reference log above goes on naming the
    // same log, so the result is not needed here.
    cat.Trace();
    ZrMtQueryDtDef datasets = Label(cat.stranger, "theme", "tidal");
    datasets.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
    const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(datasets);
    EXPECT_FALSE(cat.db.LastOperationFailed()) << cat.db.GetLastError().Cstr();
    EXPECT_EQ(Names(records), Sorted(expectedDatasets));
    for (const ZrDtMetaData& record : records)
        EXPECT_EQ(record.tableName.Str(), tableOf[record.dataName.Str()]) << record.dataName.Cstr();
    querytest::ExpectAllSucceeded(log);
    EXPECT_LT(log.Size(), 10u);
}

// Covers the search confined to def.connection, which lists a dataset once per matching item
// instead of once overall. The condition is tested on the register row of each name found:
// "KyRecordCount > 150" keeps a_1 with 200 records and drops rivers with 100.
TEST_P(QueryDtTest, LabelQueryFindsDatasetsOfOneDatasource) {
    auto& cat = *catalogue;
    struct Case {
        ZrDataSource* source;
        const char* name;
        const char* value;
        const char* condition;
        Strings found;
    };
    // Read as a Like pattern, the name a_1 also matches ab1. The type 3 case would return a_1 by
    // mistake if the register lookup treated names as patterns.
    const std::vector<Case> cases = {
        {&cat.alpha, "theme", "water", "", {"a_1", "rivers"}},
        // rivers holds water in two items: listed once per item.
        {&cat.alpha, "%", "water", "", {"a_1", "rivers", "rivers"}},
        {&cat.alpha, "theme", "transport", "", {"roads"}},  // beta's parcels is not alpha's
        {&cat.alpha, "theme", "water", "KyRecordCount > 150", {"a_1"}},
        {&cat.alpha, "theme", "water", "KyMtDtType = 1 Or KyMtDtType = 2", {"a_1", "rivers"}},
        // Only ab1 has type 3: a_1 must not take ab1's register row.
        {&cat.alpha, "theme", "water", "KyMtDtType = 3", {}},
        // An Or must not widen the register lookup to other rows.
        {&cat.alpha, "theme", "water", "KyMtDtType = 9 Or KyRecordCount >= 0", {"a_1", "rivers"}},
        {&cat.alpha, "theme", "survey", "", {}},  // the datasource's own item
        {&cat.beta, "theme", "quote's", "", {querytest::kDecoyName, querytest::kHostileName}},
        {&cat.beta, "theme", "quote's", "KyRecordCount = 11", {querytest::kHostileName}},
        {&cat.stranger, "theme", "water", "", {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDtDef def = Label(*c.source, c.name, c.value, c.condition);
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        const std::string what = std::string(c.value) + " / " + c.condition;
        EXPECT_EQ(Names(records), Sorted(c.found)) << what;
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        // For the unregistered datasource only the empty result is required, not that each
        // statement succeeded.
        if (c.source != &cat.stranger) querytest::ExpectAllSucceeded(log);
        for (const ZrDtMetaData& record : records) {
            EXPECT_EQ(record.tableName.Str(), cat.TableOf(*c.source)) << what;
            EXPECT_STREQ(record.connection.server.Cstr(),
                         c.source->GetConnectionInfo().server.Cstr());
        }
    }
}

TEST_P(QueryDtTest, LabelQueryFindsANameThatFillsItsColumn) {
    auto& cat = *catalogue;
    // Has to outlive entry, which holds only a pointer to its characters.
    const std::string name(64, 'n');
    const DatasetEntry entry = {name.c_str(), 4, TavoRect2D(0, 1, 1, 0), 3, "Long", "lengthy"};
    cat.ImportDataset(cat.alpha, entry);
    ZrMtQueryDtDef def = Label(cat.alpha, "theme", "lengthy");
    const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
    // Stops the test if nothing was found, since the lines below read the first record.
    ASSERT_EQ(records.GetSize(), 1);
    EXPECT_EQ(records[0].dataName.Str(), name);
    EXPECT_EQ(records[0].dtType, 4);
}

// Each text goes beyond a plain comparison: a second statement, a comment, a subquery, a bracket
// that closes the surrounding one, a function call. Both queries that accept a condition must turn
// it down before the store sees anything.
TEST_P(QueryDtTest, RefusedConditionsRunNoStatement) {
    auto& cat = *catalogue;
    const char* const hostile[] = {
        "> 5; Drop Table KyMtRegister",
        "> 5 -- the rest",
        "In (Select KyMtDsID From KyMtDSRegister)",
        "= 1) Or (1 = 1",
        "> Length(KyMtDtName)",
    };
    const int registered = cat.store.Count("Select Count(1) From KyMtRegister");
    for (const char* condition : hostile) {
        ZrMtQueryDtDef count = RecordCount(cat.alpha, condition);
        // The same tail is put behind the column name, because the label query expects a complete
        // expression: "> 5 -- the rest" becomes "KyRecordCount > 5 -- the rest".
        ZrMtQueryDtDef label =
            Label(cat.alpha, "theme", "water", (std::string("KyRecordCount ") + condition).c_str());
        for (ZrMtQueryDtDef* def : {&count, &label}) {
            zrtest::StatementLog& log = cat.Trace();
            EXPECT_EQ(cat.db.MetaDataQueryDt(*def).GetSize(), 0) << condition;
            EXPECT_EQ(log.Size(), 0u) << condition;
            // No records and no statements would also result from a missing label or a closed
            // store, so the message has to show that the condition was the reason.
            EXPECT_NE(cat.db.GetLastError().Str().find("condition refused"), std::string::npos)
                << condition << ": " << cat.db.GetLastError().Cstr();
        }
    }
    // Looks at the register itself, independently of what the log recorded.
    EXPECT_EQ(cat.store.Count("Select Count(1) From KyMtRegister"), registered);
}

// Equal edges count as contained. For {10, 20, 30, 0} a_1 matches with the same extent, while
// rivers fails because its left edge, 15, lies inside the rectangle. A right edge of 1000.5 is
// enough to rule out parcels, which ends at 1000.
TEST_P(QueryDtTest, BoundsQueryFindsExtentsThatContainTheRectangle) {
    auto& cat = *catalogue;
    struct Case {
        const char* what;
        TavoRect2D bounds;  // left, top, right, bottom
        Strings found;
    };
    const std::vector<Case> cases = {
        // rivers (left 15) only overlaps; a_1's extent equals the rectangle.
        {"the example rectangle", {10, 20, 30, 0}, {"a_1", "parcels", "roads"}},
        {"a small rectangle",
         {2, 1.5, 2.5, 1.2},
         {querytest::kDecoyName, querytest::kHostileName, "parcels", "roads"}},
        {"ab1's extent", {100, 200, 300, 150}, {"ab1", "parcels"}},
        {"a point", {500, 500, 500, 500}, {"parcels"}},
        {"one past parcels' right edge", {-1000, 1000, 1000.5, -1000}, {}},
        {"wider than everything", {-5000, 5000, 5000, -5000}, {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDtDef def = Bounds(c.bounds);
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        EXPECT_EQ(Names(records), Sorted(c.found)) << c.what;
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        querytest::ExpectAllSucceeded(log);
    }
}

TEST_P(QueryDtTest, BoundsRecordsCarryTheirOwnDatasource) {
    auto& cat = *catalogue;
    ZrMtQueryDtDef def = Bounds({10, 20, 30, 0});
    const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
    // The three are a_1, parcels and roads. The exact number matters because the loop would pass
    // on an empty array, and parcels is the one record that proves a datasource other than the
    // definition's is filled in.
    ASSERT_EQ(records.GetSize(), 3);
    for (const ZrDtMetaData& record : records) {
        ZrDataSource& source = record.dataName == "parcels" ? cat.beta : cat.alpha;
        EXPECT_EQ(record.tableName.Str(), cat.TableOf(source)) << record.dataName.Cstr();
        EXPECT_STREQ(record.connection.server.Cstr(), source.GetConnectionInfo().server.Cstr());
        EXPECT_STREQ(record.connection.user.Cstr(), source.GetConnectionInfo().user.Cstr());
    }
}

// Ranges must meet on both axes, and a shared edge or corner is enough. A rectangle whose left is
// 40 still meets roads and rivers, which end at 40, and the point (300, 150) meets ab1 at its
// corner. The rectangle wider than everything finds all seven datasets here but none in the
// containment query.
TEST_P(QueryDtTest, IntersectsQueryFindsExtentsThatShareAPointWithTheRectangle) {
    auto& cat = *catalogue;
    struct Case {
        const char* what;
        TavoRect2D bounds;  // left, top, right, bottom
        Strings found;
    };
    // parcels spans -1000..1000 both ways and meets every case but the last.
    const std::vector<Case> cases = {
        {"touching roads' and rivers' right edge", {40, 10, 45, 5}, {"parcels", "rivers", "roads"}},
        {"inside a_1 and roads", {11, 19, 12, 18}, {"a_1", "parcels", "roads"}},
        {"over the corner of the hostile and decoy extents",
         {2.5, 1.5, 5, 0.5},
         {querytest::kDecoyName, querytest::kHostileName, "parcels", "roads"}},
        {"a point on ab1's corner", {300, 150, 300, 150}, {"ab1", "parcels"}},
        {"wider than everything",
         {-5000, 5000, 5000, -5000},
         {"a_1", "ab1", querytest::kDecoyName, querytest::kHostileName, "parcels", "rivers",
          "roads"}},
        {"beyond every extent", {2000, 3000, 2500, 2500}, {}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDtDef def = Intersects(c.bounds);
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        EXPECT_EQ(Names(records), Sorted(c.found)) << c.what;
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        querytest::ExpectAllSucceeded(log);
    }
}

// The condition must stay inside the restriction to one datasource. "= 7 Or KyRecordCount = 1000"
// on alpha finds only ab1: parcels has 1000 records but belongs to beta, so an Or that escaped the
// restriction would add it. Between includes both ends, which is why rivers with exactly 100 is
// found.
TEST_P(QueryDtTest, RecordCountQueryAppliesTheConditionWithinOneDatasource) {
    auto& cat = *catalogue;
    struct Case {
        ZrDataSource* source;
        const char* condition;
        Strings found;
    };
    // alpha: roads 50, rivers 100, a_1 200, ab1 7; beta's parcels 1000.
    const std::vector<Case> cases = {
        {&cat.alpha, "> 100", {"a_1"}},
        {&cat.alpha, ">= 100", {"a_1", "rivers"}},
        {&cat.alpha, "Between 10 And 100", {"rivers", "roads"}},
        {&cat.alpha, "> 5 And KyMtDtType = 1", {"a_1", "roads"}},
        {&cat.alpha, "In (7, 50)", {"ab1", "roads"}},
        {&cat.alpha, "= 7 Or KyRecordCount = 1000", {"ab1"}},
        {&cat.alpha, "< 0", {}},
        {&cat.beta, "> 100", {"parcels"}},
        {&cat.beta, "> 0 And KyMtDtName = 'it''s x_[1]%'", {querytest::kHostileName}},
    };
    for (const Case& c : cases) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDtDef def = RecordCount(*c.source, c.condition);
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        EXPECT_EQ(Names(records), Sorted(c.found)) << c.condition;
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        querytest::ExpectAllSucceeded(log);
        for (const ZrDtMetaData& record : records) {
            EXPECT_TRUE(record.connection == def.connection) << c.condition;
            EXPECT_EQ(record.tableName.Str(), cat.TableOf(*c.source)) << c.condition;
        }
    }
}

// Type 2 occurs in both datasources and type 5 only in beta, so the cases fail if the type is
// looked up without regard to the datasource.
TEST_P(QueryDtTest, TypeQueryFindsOneTypeOfOneDatasource) {
    auto& cat = *catalogue;
    struct Case {
        ZrDataSource* source;
        int type;
        Strings found;
    };
    const std::vector<Case> cases = {
        {&cat.alpha, 1, {"a_1", "roads"}},
        {&cat.alpha, 2, {"rivers"}},
        {&cat.beta, 2, {"parcels"}},
        {&cat.beta, 5, {querytest::kDecoyName, querytest::kHostileName}},
        {&cat.alpha, 5, {}},
        {&cat.stranger, 1, {}},
    };
    for (const Case& c : cases) {
        ZrMtQueryDtDef def = Type(*c.source, c.type);
        const TavoArray<ZrDtMetaData> records = cat.db.MetaDataQueryDt(def);
        EXPECT_EQ(Names(records), Sorted(c.found)) << c.type;
        ExpectOwnRegisterValues(records);
        ExpectItemsReadable(records);
        for (const ZrDtMetaData& record : records) {
            EXPECT_TRUE(record.connection == def.connection);
            EXPECT_EQ(record.tableName.Str(), cat.TableOf(*c.source));
        }
    }
}

// Apart from its type, the definition is a label search that would find a_1 and rivers, so an
// empty result can only come from the type. A new query that takes one of these numbers has to be
// removed from the list.
TEST_P(QueryDtTest, QueryTypesWithoutQueryRunNothing) {
    auto& cat = *catalogue;
    for (int type : {6, -1, 100}) {
        zrtest::StatementLog& log = cat.Trace();
        ZrMtQueryDtDef def = Label(cat.alpha, "theme", "water");
        def.queryType = type;
        EXPECT_EQ(cat.db.MetaDataQueryDt(def).GetSize(), 0) << type;
        EXPECT_EQ(log.Size(), 0u) << type;
    }
}

// Each test above runs once per dialect, and DialectName supplies the suffix that tells the runs
// apart in the test names.
INSTANTIATE_TEST_SUITE_P(Dialects, QueryDtTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
