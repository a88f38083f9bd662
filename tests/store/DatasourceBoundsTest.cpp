// The datasource bounds queries: a datasource is placed by its datasets'
// extents together, or without datasets by its own document's bounding boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoArray;
using TAVO::TavoRect2D;
using TAVO::TavoString;
using ZRK::ZrDsMetaData;
using ZRK::ZrMtQueryDsDef;

std::string IsoBox(const char* west, const char* east, const char* south, const char* north) {
    return std::string("<gmd:extent><gmd:EX_Extent><gmd:geographicElement><gmd:EX_GeographicBoundingBox>"
                       "<gmd:westBoundLongitude><gco:Decimal>") + west +
           "</gco:Decimal></gmd:westBoundLongitude><gmd:eastBoundLongitude><gco:Decimal>" + east +
           "</gco:Decimal></gmd:eastBoundLongitude><gmd:southBoundLatitude><gco:Decimal>" + south +
           "</gco:Decimal></gmd:southBoundLatitude><gmd:northBoundLatitude><gco:Decimal>" + north +
           "</gco:Decimal></gmd:northBoundLatitude></gmd:EX_GeographicBoundingBox>"
           "</gmd:geographicElement></gmd:EX_Extent></gmd:extent>";
}

std::string IsoDocument(const std::string& boxes) {
    return "<gmd:MD_Metadata xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
           "xmlns:gco=\"http://www.isotc211.org/2005/gco\"><gmd:identificationInfo>"
           "<gmd:MD_DataIdentification>" + boxes +
           "</gmd:MD_DataIdentification></gmd:identificationInfo></gmd:MD_Metadata>";
}

std::string FgdcDocument(const char* west, const char* east, const char* north, const char* south) {
    return std::string("<metadata><idinfo><spdom><bounding><westbc>") + west + "</westbc><eastbc>" +
           east + "</eastbc><northbc>" + north + "</northbc><southbc>" + south +
           "</southbc></bounding></spdom></idinfo></metadata>";
}

class DatasourceBoundsTest : public ::testing::TestWithParam<int> {
protected:
    DatasourceBoundsTest() : store(GetParam()) {}

    void SetUp() override {
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
        // Two datasets far apart: the datasource spans the gap between them.
        Add("sets", IsoDocument(IsoBox("100", "101", "60", "61")));
        AddDataset("sets", "low", {0, 10, 10, 0});
        AddDataset("sets", "high", {20, 30, 30, 20});
        // Two boxes in the document, Alaska-like and Hawaii-like.
        Add("two-boxes", IsoDocument(IsoBox("-170", "-140", "55", "70") +
                                     IsoBox("-160", "-154", "18", "23")));
        Add("fgdc", FgdcDocument("5.5", "6.5", "45.5", "44.5"));
        Add("across", IsoDocument(IsoBox("170", "-170", "-10", "10")));
        Add("no-box", IsoDocument(""));
        // South above north, and a longitude beyond 180: no extent.
        Add("bad-boxes", IsoDocument(IsoBox("1", "2", "50", "40") + IsoBox("1", "200", "0", "1") +
                                     IsoBox("x", "2", "0", "1")));
    }

    void Add(const std::string& name, const std::string& document) {
        TAVO::TavoDsConnection connection;
        connection.engineType = 14;
        connection.server = ("/data/" + name).c_str();
        sources.push_back(std::make_unique<ZRK::ZrDataSource>(connection, name.c_str()));
        zrtest::TempFile file(document);
        TavoString path = file.Path().c_str();
        ASSERT_TRUE(db.ImportMetaData(sources.back().get(), path)) << db.GetLastError().Cstr();
    }

    void AddDataset(const std::string& source, const char* name, TavoRect2D bounds) {
        for (const auto& s : sources) {
            if (std::string(s->GetDescription().Cstr()) != source) continue;
            ZRK::ZrDataset set(s.get(), name, 1, bounds, 5);
            zrtest::TempFile file("<metadata><idinfo><title>x</title></idinfo></metadata>");
            TavoString path = file.Path().c_str();
            ASSERT_TRUE(db.ImportMetaData(&set, path)) << db.GetLastError().Cstr();
        }
    }

    std::string TableOf(const std::string& describer) {
        TavoArray<ZrDsMetaData> all;
        EXPECT_TRUE(db.MetaDataQueryDsAll(all));
        for (const ZrDsMetaData& record : all)
            if (describer == record.dsDescriber.Cstr()) return record.tableName.Cstr();
        ADD_FAILURE() << "no datasource " << describer;
        return "";
    }

    // The describers of the datasources the query finds, sorted.
    std::vector<std::string> Found(int type, TavoRect2D rectangle) {
        ZrMtQueryDsDef def;
        def.queryType = type;
        def.bounds = rectangle;
        const TavoArray<ZrDsMetaData> records = db.MetaDataQueryDs(def);
        EXPECT_FALSE(db.LastOperationFailed()) << db.GetLastError().Cstr();
        std::vector<std::string> names;
        for (const ZrDsMetaData& record : records) {
            names.emplace_back(record.dsDescriber.Cstr());
            EXPECT_FALSE(record.tableName.IsEmpty());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    std::vector<std::unique_ptr<ZRK::ZrDataSource>> sources;
};

using Names = std::vector<std::string>;

TEST_P(DatasourceBoundsTest, DatasourcesAreFoundByTheirOwnExtent) {
    struct Case {
        int type;  // 3 contains, 4 intersects
        TavoRect2D rectangle;  // left, top, right, bottom
        Names found;
    };
    const std::vector<Case> cases = {
        {4, {-180, 90, 180, -90}, {"across", "fgdc", "sets", "two-boxes"}},
        // Between the datasets, inside their union; the document's own box
        // does not count where there are datasets.
        {4, {15, 16, 16, 15}, {"sets"}},
        {4, {100, 61, 101, 60}, {}},
        // Edges included.
        {4, {30, 40, 40, 30}, {"sets"}},
        {4, {30.001, 40, 40, 30.001}, {}},
        // Between the two boxes of a document, in their union.
        {4, {-150, 40, -149, 30}, {"two-boxes"}},
        {4, {6, 45, 6, 45}, {"fgdc"}},
        // Either side of the antimeridian.
        {4, {175, 1, 179, -1}, {"across"}},
        {4, {-179, 1, -175, -1}, {"across"}},
        {4, {-160, -8, 160, -9}, {}},
        {3, {1, 29, 29, 1}, {"sets"}},
        {3, {-1, 29, 29, 1}, {}},
        {3, {-165, 60, -145, 20}, {"two-boxes"}},
        {3, {5.5, 45.5, 6.5, 44.5}, {"fgdc"}},
        {3, {5.4, 45.5, 6.5, 44.5}, {}},
        {3, {171, 5, 179, -5}, {"across"}},
    };
    for (const Case& c : cases) {
        const TavoRect2D& r = c.rectangle;
        EXPECT_EQ(Found(c.type, r), c.found)
            << c.type << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST_P(DatasourceBoundsTest, ManyFoundAreEachListedOnce) {
    // Past a few hits the records come from one listing instead of one by one.
    Names expected = {"fgdc"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "near-" + std::to_string(i);
        Add(name, FgdcDocument("5.9", "6.1", std::to_string(45.0 + i / 100.0).c_str(), "44.9"));
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Found(4, {5.95, 45, 6.05, 44.95}), expected);
    EXPECT_EQ(Found(3, {5.95, 45, 6.05, 44.95}), expected);
    EXPECT_EQ(Found(4, {5.95, 45.1, 6.05, 45.095}), (Names{"fgdc", "near-10", "near-11"}));
}

TEST_P(DatasourceBoundsTest, BadRectanglesAreRefusedAndTheirRecordsKept) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int type;
        TavoRect2D rectangle;
    };
    for (const Case& c : std::vector<Case>{{4, {10, 0, 0, 10}},  // left beyond right, bottom above top
                                           {4, {inf, 1, 2, 0}},
                                           {3, {0, std::nan(""), 1, 0}}}) {
        ZrMtQueryDsDef def;
        def.queryType = c.type;
        def.bounds = c.rectangle;
        EXPECT_EQ(db.MetaDataQueryDs(def).GetSize(), 0);
        EXPECT_TRUE(db.LastOperationFailed()) << c.type;
    }
    ZRK::ZrMetaDatabase closed;
    ZrMtQueryDsDef def;
    def.queryType = ZRK::ZrMtDsQuery::kIntersects;
    def.bounds = {-180, 90, 180, -90};
    EXPECT_EQ(closed.MetaDataQueryDs(def).GetSize(), 0);
    EXPECT_TRUE(closed.LastOperationFailed());
}

TEST_P(DatasourceBoundsTest, WhatAnotherProgramWritesCountsAtOnce) {
    const TavoRect2D farNorth{5.8, 80, 6.2, 79.8};
    EXPECT_EQ(Found(4, farNorth), Names{});
    // A box edited in the rows, and a dataset registered beside the library.
    const std::string fgdc = TableOf("fgdc");
    store.Exec("Update " + fgdc + " Set KyMtValueStr='79.5' Where KyMtName='southbc'");
    store.Exec("Update " + fgdc + " Set KyMtValueStr='80.5' Where KyMtName='northbc'");
    store.Exec("Insert Into KyMtRegister (KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,KyLeft,"
               "KyRight,KyTop,KyBottom,KyMtState) Values (1,'" + TableOf("no-box") +
               "','x',1,5,7,80,79,1)");
    EXPECT_EQ(Found(4, farNorth), (Names{"fgdc", "no-box"}));
    // A store whose register cannot be read is a failure, not an empty answer.
    store.Exec("Drop Table KyMtRegister");
    ZrMtQueryDsDef def;
    def.queryType = ZRK::ZrMtDsQuery::kIntersects;
    def.bounds = {-180, 90, 180, -90};
    EXPECT_EQ(db.MetaDataQueryDs(def).GetSize(), 0);
    EXPECT_TRUE(db.LastOperationFailed());
}

// The unions kept beside the register answer as grouping the register does,
// through every kind of write to it, whoever makes it.
TEST_P(DatasourceBoundsTest, KeptExtentsAnswerAsGroupingTheRegister) {
    const std::vector<std::pair<int, TavoRect2D>> boxes = {
        {4, {-180, 90, 180, -90}}, {4, {15, 16, 16, 15}},   {4, {30, 40, 40, 30}},
        {4, {-4, 2, -3, 1}},       {4, {50, 80, 60, 70}},   {4, {24, 26, 26, 24}},
        {3, {1, 29, 29, 1}},       {3, {21, 29, 29, 21}},   {3, {-1, 29, 29, 1}},
        {3, {52, 75, 53, 74}},     {4, {5.9, 45.1, 6.1, 44.9}}};
    const auto answers = [&] {
        std::vector<Names> found;
        for (const auto& [type, box] : boxes) found.push_back(Found(type, box));
        return found;
    };
    // The same with every kept union taken as not exact: the register's
    // rows grouped, as without the table.
    const auto expectAsGrouped = [&](const std::string& after) {
        const std::vector<Names> kept = answers();
        store.Exec("Create Table KeptFlags As Select KyMtTableName,KyMtExact From "
                   "KyMtDatasourceExtent");
        store.Exec("Update KyMtDatasourceExtent Set KyMtExact = 0");
        const std::vector<Names> grouped = answers();
        store.Exec("Update KyMtDatasourceExtent Set KyMtExact = (Select k.KyMtExact From "
                   "KeptFlags k Where k.KyMtTableName = KyMtDatasourceExtent.KyMtTableName)");
        store.Exec("Drop Table KeptFlags");
        EXPECT_EQ(grouped, kept) << "after " << after;
    };
    const auto inexact = [&] {
        return store.Rows("Select KyMtTableName From KyMtDatasourceExtent Where KyMtExact = 0", 1)
            .size();
    };
    ASSERT_EQ(0u, inexact());
    expectAsGrouped("the imports");
    EXPECT_EQ(Found(4, {15, 16, 16, 15}), Names{"sets"});

    // Widened by a dataset the library adds and one another program adds.
    AddDataset("sets", "far", {50, 80, 60, 70});
    const std::string sets = TableOf("sets");
    store.Exec("Insert Into KyMtRegister (KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,KyLeft,"
               "KyRight,KyTop,KyBottom,KyMtState) Values (1,'" + sets +
               "','west',1,-5,-3,2,1,1)");
    EXPECT_EQ(0u, inexact()) << "a dataset that comes to count only widens";
    expectAsGrouped("datasets added");
    EXPECT_EQ(Found(4, {-4, 2, -3, 1}), Names{"sets"});
    // Narrowed: a dataset deleted, a box moved and an import marked unfinished
    // behind the library's back, each of a counted row.
    for (ZRK::ZrDataSource* source : {sources.front().get()}) {
        ZRK::ZrDataset far(source, "far", 1, {50, 80, 60, 70}, 5);
        ASSERT_TRUE(db.DeleteMetaData(&far)) << db.GetLastError().Cstr();
    }
    EXPECT_EQ(1u, inexact());
    expectAsGrouped("a dataset deleted");
    EXPECT_EQ(Found(4, {50, 80, 60, 70}), Names{});
    store.Exec("Update KyMtRegister Set KyLeft = 22, KyBottom = 22 Where KyMtDtName = 'high'");
    store.Exec("Update KyMtRegister Set KyMtState = 0 Where KyMtDtName = 'west'");
    expectAsGrouped("rows changed in place");
    EXPECT_EQ(Found(4, {-4, 2, -3, 1}), Names{});
    // Every dataset gone: the datasource is placed by its document again.
    store.Exec("Delete From KyMtRegister Where KyMtTableName = '" + sets + "'");
    expectAsGrouped("every dataset deleted");
    EXPECT_EQ(Found(4, {100, 61, 101, 60}), Names{"sets"});

    // Opening for writing makes them exact again, with the same answers.
    const std::vector<Names> before = answers();
    db.CloseMtDataBase();
    ASSERT_TRUE(db.OpenMtDataBase(store.Record())) << db.GetLastError().Cstr();
    EXPECT_EQ(0u, inexact());
    EXPECT_EQ(before, answers());
    // A table another program dropped: the register alone answers.
    store.Exec("Drop Table KyMtDatasourceExtent");
    EXPECT_EQ(before, answers());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DatasourceBoundsTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 12 ? std::string("Oracle") : std::string("SqlServer");
                         });

}  // namespace
