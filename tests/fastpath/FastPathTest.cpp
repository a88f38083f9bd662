// An import sends its rows many to a statement, inside one transaction per
// document, through inserts prepared once. These tests hold it to what one
// committed insert per row gives: the rows before a refused row stay, the
// numbers are the table's maximum plus one, and a concurrent import cannot
// take the same numbers.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>

#include "ExchangeSupport.h"
#include "FaultSupport.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"
#include "ZrODBCCI.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

constexpr int kSourceElements = 10;
constexpr int kDatasetElements = 150;

// The dataset row the store refuses, counted from 1 in document order: the
// first, the ends of the first statement, inside and at the end of later ones.
class RefusedRowTest : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    int Dialect() const { return std::get<0>(GetParam()); }
    int RefusedRow() const { return std::get<1>(GetParam()); }
    int Count(const std::string& where, const std::string& table) {
        return store_.Count("Select Count(1) From " + table + " Where " + where);
    }

    TestStore store_{Dialect()};
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("refusing-source");
    std::unique_ptr<ZRK::ZrDataset> dataset_ = zrtest::MakeDataset(*source_, "roads");
    zrtest::TempFile sourceDocument_{zrtest::MetadataDocument(kSourceElements, "entry")};
    zrtest::TempFile datasetDocument_{zrtest::MetadataDocument(kDatasetElements)};
    TavoString sourcePath_{sourceDocument_.Path().c_str()};
    TavoString datasetPath_{datasetDocument_.Path().c_str()};
};

TEST_P(RefusedRowTest, RowsBeforeARefusedRowStayAndTheNextImportStoresAll) {
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.CreateMtDataBase(store_.Record()));
    ASSERT_EQ(1, db.ImportMetaData(source_.get(), sourcePath_)) << db.GetLastError().Cstr();
    const std::string table = zrtest::TableOf(store_, "refusing-source");
    ASSERT_FALSE(table.empty());
    zrtest::RefuseInserts(store_, table, "Select Count(*) From " + table + " Where KyMtnDs = 0",
                          RefusedRow() - 1);

    EXPECT_EQ(0, db.ImportMetaData(dataset_.get(), datasetPath_));
    EXPECT_NE(std::string::npos, std::string(db.GetLastError().Cstr()).find("boom"))
        << db.GetLastError().Cstr();
    const int kept = RefusedRow() - 1;
    EXPECT_EQ(kept, Count("KyMtnDs = 0", table));
    EXPECT_EQ(kept, Count("KyMtnDs = 0 And KyRID Between " + std::to_string(kSourceElements + 1) +
                              " And " + std::to_string(kSourceElements + kept),
                          table))
        << "the kept rows are not the first ones, numbered after the datasource's";
    EXPECT_EQ(1, Count("KyMtState = 0", "KyMtRegister"));

    zrtest::AcceptInserts(store_, table);
    ASSERT_EQ(1, db.ImportMetaData(dataset_.get(), datasetPath_)) << db.GetLastError().Cstr();
    EXPECT_EQ(kDatasetElements, Count("KyMtnDs = 0", table));
    EXPECT_EQ(1, Count("KyMtnDs = 0 And KyMtLevel = 1 And KyMtNO = 1", table))
        << "the walk after the failure did not start at level 1, number 1";
    EXPECT_EQ(1, Count("KyMtState = 1", "KyMtRegister"));
    EXPECT_TRUE(zrtest::ColumnIsUnique(store_, table, "KyRID"));
    EXPECT_EQ(kDatasetElements, zrtest::ElementCount(db.ExportMetaData(dataset_.get()).Str()));
    EXPECT_EQ(kSourceElements, zrtest::ElementCount(db.ExportMetaData(source_.get()).Str()));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedRowTest,
                         ::testing::Combine(::testing::ValuesIn(zrtest::StoreDialects()),
                                            ::testing::Values(1, 64, 65, 100, kDatasetElements)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "Dialect" + std::to_string(std::get<0>(info.param)) + "Row" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Two processes store datasets of one datasource into its one table at the
// same moment. Each reads the table's largest number once and counts on from
// it, so each must hold the table until it commits: both succeed at the first
// attempt, and every row keeps a number of its own.
TEST(ConcurrentRowsTest, TwoProcessesStoreDatasetsOfOneDatasourceAtOnce) {
    constexpr int kRounds = 3;
    constexpr int kElements = 300;
    TestStore store;
    auto source = zrtest::MakeSource("shared-source");
    zrtest::TempFile sourceDocument(zrtest::MetadataDocument(kSourceElements, "entry"));
    zrtest::TempFile documents[] = {zrtest::TempFile(zrtest::MetadataDocument(kElements, "alpha")),
                                    zrtest::TempFile(zrtest::MetadataDocument(kElements, "beta"))};
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_EQ(1, creator.CreateMtDataBase(store.Record()));
        TavoString path(sourceDocument.Path().c_str());
        ASSERT_EQ(1, creator.ImportMetaData(source.get(), path)) << creator.GetLastError().Cstr();
    }
    const std::string table = zrtest::TableOf(store, "shared-source");
    ASSERT_FALSE(table.empty());

    for (int round = 0; round < kRounds; ++round) {
        const std::string names[2] = {"alpha-" + std::to_string(round),
                                      "beta-" + std::to_string(round)};
        std::vector<std::function<void()>> importers;
        for (int i = 0; i < 2; ++i) {
            importers.push_back([&, i] {
                ZRK::ZrMetaDatabase db;
                ASSERT_EQ(1, db.OpenMtDataBase(store.Record()));
                auto dataset = zrtest::MakeDataset(*source, names[i]);
                TavoString path(documents[i].Path().c_str());
                EXPECT_EQ(1, db.ImportMetaData(dataset.get(), path)) << db.GetLastError().Cstr();
            });
        }
        const std::vector<int> statuses = zrtest::RunAtOnce(importers);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(0, statuses[i]) << names[i];

        ZRK::ZrMetaDatabase reader;
        ASSERT_EQ(1, reader.OpenMtDataBase(store.Record()));
        for (const std::string& name : names) {
            EXPECT_EQ(kElements, store.Count("Select Count(1) From " + table +
                                             " Where KyMtDataName = '" + name + "'"))
                << name;
            auto dataset = zrtest::MakeDataset(*source, name);
            EXPECT_EQ(kElements, zrtest::ElementCount(reader.ExportMetaData(dataset.get()).Str()))
                << name << " does not come back in document order";
        }
        EXPECT_TRUE(zrtest::ColumnIsUnique(store, table, "KyRID"));
    }
}

// The insert is prepared once and its text parameters are bound once: every
// execution must send the buffers as they stand then, up to their zero or,
// lacking one, up to their stated size.
TEST(BoundTextTest, EachExecutionSendsTheBuffersAsTheyStand) {
    TestStore store;
    store.Exec("Create Table zr_bound(n int, t VARCHAR(32))");
    ZRK::ZrODBCCICursor cursor(&store.Inspect());
    int n = 0;
    char text[8] = {};
    int indicator = 0;
    const struct {
        const char* contents;  // copied in whole, zero or not
        std::size_t length;
        const char* stored;
    } cases[] = {
        {"one", 4, "one"},
        {"three", 6, "three"},
        {"xxxxxxxx", 8, "xxxxxxxx"},  // no zero within the 8 bytes
        {"", 1, ""},
        {"two", 4, "two"},
    };
    try {
        cursor.Open(0);
        cursor.Prepare("Insert Into zr_bound(n, t) Values(?, ?)");
        cursor.BindByPos(1, &n, sizeof n, &indicator, ZRK::ZR_ODBC_INT);
        cursor.BindByPos(2, text, sizeof text, &indicator, ZRK::ZR_ODBC_TEXT);
        for (const auto& c : cases) {
            ++n;
            std::memcpy(text, c.contents, c.length);
            cursor.Execute(__LINE__, __FILE__);
        }
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        ADD_FAILURE() << e->Describe();
        delete e;
    }
    const auto rows = store.Rows("Select t From zr_bound Order By n", 1);
    ASSERT_EQ(std::size(cases), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(cases[i].stored, rows[i][0]) << i;
}

// The one text a statement on connection yields, or "<none>".
std::string Answer(ZRK::ZrODBCCIConnection& connection, const char* statement) {
    char value[32] = "<none>";
    int indicator = 0;
    ZRK::ZrODBCCICursor cursor(&connection);
    try {
        cursor.Open(0);
        cursor.Prepare(statement);
        cursor.DefineByPos(1, value, sizeof value, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        cursor.Fetch();
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        ADD_FAILURE() << e->Describe();
        delete e;
    }
    return value;
}

// A file the library makes gets a write-ahead log and syncs at checkpoints
// (what docs/storage.md says it gives up on power loss); a file it finds keeps
// its journal mode, and full syncing unless that mode is the log.
TEST(SqliteSettingsTest, NewFilesWriteAheadAndFoundFilesKeepTheirJournalMode) {
    TestStore store;
    if (store.IsPostgres()) GTEST_SKIP() << "journal settings concern the SQLite store";
    {
        ZRK::ZrMetaDatabase db;
        ASSERT_EQ(1, db.CreateMtDataBase(store.Record()));
        ZRK::ZrODBCCIConnection* connection = ZRK::ZrMetaDatabaseTestAccess::StoreConnection(db);
        ASSERT_NE(nullptr, connection);
        EXPECT_EQ("wal", Answer(*connection, "PRAGMA journal_mode"));
        EXPECT_EQ("1", Answer(*connection, "PRAGMA synchronous")) << "synchronous is not NORMAL";
    }
    store.Exec("PRAGMA journal_mode=DELETE");
    for (int create = 0; create < 2; ++create) {
        SCOPED_TRACE(create ? "CreateMtDataBase" : "OpenMtDataBase");
        ZRK::ZrMetaDatabase db;
        ASSERT_EQ(1, create ? db.CreateMtDataBase(store.Record()) : db.OpenMtDataBase(store.Record()));
        ZRK::ZrODBCCIConnection* connection = ZRK::ZrMetaDatabaseTestAccess::StoreConnection(db);
        EXPECT_EQ("delete", Answer(*connection, "PRAGMA journal_mode"));
        EXPECT_EQ("2", Answer(*connection, "PRAGMA synchronous")) << "synchronous is not FULL";
    }
}

}  // namespace
