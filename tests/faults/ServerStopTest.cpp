// The server goes down in the middle of an import and comes back: the import
// fails cleanly, nothing is left active, and importing again after a new
// connect stores the document exactly once.
//
// The server is stopped from the statement trace, right after the chosen
// statement, so the point of failure is exact. These tests stop the one
// server of the run, so they run alone (RUN_SERIAL).

#include <gtest/gtest.h>
#include <strings.h>

#include <string>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::ServerControl;
using zrtest::TestStore;

constexpr int kSourceElements = 10;
// Several insert statements' worth of rows: they go to the store many to a statement.
constexpr int kElements = 150;

struct StopPoint {
    const char* name;
    const char* statement;  // prefix of the statement after which the server stops
    int occurrence;         // of the rows such statements carry
};

// Rows a statement carries: one per list of values that opens with a parameter.
int RowsIn(const std::string& statement) {
    int rows = 0;
    for (std::size_t at = statement.find("(?"); at != std::string::npos;
         at = statement.find("(?", at + 2))
        ++rows;
    return rows > 0 ? rows : 1;
}

void PrintTo(const StopPoint& point, std::ostream* out) { *out << point.name; }

std::string PointName(const ::testing::TestParamInfo<StopPoint>& info) { return info.param.name; }

// Stops the server after the successful statement, starting with the point's
// prefix, that carries the occurrence-th row.
ZRK::ZrStatementTrace StopAt(const StopPoint& point, ServerControl& server, int& seen) {
    return [&point, &server, &seen](const ZRK::ZrStatementEvent& event) {
        const std::string prefix = point.statement;
        if (server.Stopped() || !event.succeeded ||
            strncasecmp(event.statement.c_str(), prefix.c_str(), prefix.size()) != 0)
            return;
        seen += RowsIn(event.statement);
        if (seen >= point.occurrence) server.Stop();
    };
}

class ServerStopTest : public ::testing::TestWithParam<StopPoint> {
protected:
    void SetUp() override {
        if (!store_.IsPostgres() || !ServerControl::Available())
            GTEST_SKIP() << "stopping the server needs the server store (scripts/pg-cluster.sh)";
    }

    // Runs the import with the server stopped at the point; afterwards the
    // server is up again and the object that imported is closed.
    void ImportWithStop(const std::function<unsigned char(ZRK::ZrMetaDatabase&)>& import) {
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.OpenMtDataBase(store_.Record()));
        ServerControl server;
        int seen = 0;
        db.SetStatementTrace(StopAt(GetParam(), server, seen));
        unsigned char result = 1;
        EXPECT_NO_THROW(result = import(db));
        EXPECT_TRUE(server.Stopped()) << "the import never ran " << GetParam().statement;
        EXPECT_EQ(0, result) << "the import reported success with the server down";
        db.SetStatementTrace(nullptr);
        EXPECT_EQ(1, db.CloseMtDataBase());
        ASSERT_TRUE(server.Start());
    }

    TestStore store_;
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("stopped-source");
    std::unique_ptr<ZRK::ZrDataset> dataset_ = zrtest::MakeDataset(*source_, "roads");
    zrtest::TempFile sourceDocument_{zrtest::MetadataDocument(kSourceElements, "entry")};
    zrtest::TempFile datasetDocument_{zrtest::MetadataDocument(kElements)};
    TavoString sourcePath_{sourceDocument_.Path().c_str()};
    TavoString datasetPath_{datasetDocument_.Path().c_str()};
};

using DatasourceImportStop = ServerStopTest;
using DatasetImportStop = ServerStopTest;

TEST_P(DatasourceImportStop, FailsCleanlyAndStoresOnceWhenRepeated) {
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store_.Record()));
    }
    ImportWithStop([&](ZRK::ZrMetaDatabase& db) {
        return db.ImportMetaData(source_.get(), datasetPath_);
    });
    EXPECT_EQ(0, store_.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));

    ZRK::ZrMetaDatabase again;
    ASSERT_TRUE(again.OpenMtDataBase(store_.Record()));
    ASSERT_EQ(1, again.ImportMetaData(source_.get(), datasetPath_)) << again.GetLastError().Cstr();

    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtDSRegister"));
    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
    const std::string table = zrtest::TableOf(store_, "stopped-source");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(kElements, store_.Count("Select Count(1) From " + table));
    EXPECT_EQ(kElements, zrtest::ElementCount(again.ExportMetaData(source_.get()).Str()));
}

INSTANTIATE_TEST_SUITE_P(
    Points, DatasourceImportStop,
    ::testing::Values(StopPoint{"AfterRegisterRow", "Insert into KyMtDSRegister", 1},
                      StopPoint{"AfterFirstRow", "Insert Into KyMetaData", 1},
                      StopPoint{"AfterMiddleRow", "Insert Into KyMetaData", kElements / 2},
                      StopPoint{"AfterLastRow", "Insert Into KyMetaData", kElements}),
    PointName);

TEST_P(DatasetImportStop, FailsCleanlyAndStoresOnceWhenRepeated) {
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store_.Record()));
        ASSERT_TRUE(creator.ImportMetaData(source_.get(), sourcePath_));
    }
    ImportWithStop([&](ZRK::ZrMetaDatabase& db) {
        return db.ImportMetaData(dataset_.get(), datasetPath_);
    });
    EXPECT_EQ(0, store_.Count("Select Count(1) From KyMtRegister Where KyMtState = 1"));

    ZRK::ZrMetaDatabase again;
    ASSERT_TRUE(again.OpenMtDataBase(store_.Record()));
    ASSERT_EQ(1, again.ImportMetaData(dataset_.get(), datasetPath_)) << again.GetLastError().Cstr();

    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtRegister"));
    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtRegister Where KyMtState = 1"));
    const std::string table = zrtest::TableOf(store_, "stopped-source");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(kElements, store_.Count("Select Count(1) From " + table +
                                      " Where KyMtnDs = 0 And KyMtDataName = 'roads'"));
    EXPECT_EQ(kSourceElements, store_.Count("Select Count(1) From " + table + " Where KyMtnDs = 1"));
    EXPECT_EQ(kElements, zrtest::ElementCount(again.ExportMetaData(dataset_.get()).Str()));
    EXPECT_EQ(kSourceElements, zrtest::ElementCount(again.ExportMetaData(source_.get()).Str()));
}

INSTANTIATE_TEST_SUITE_P(
    Points, DatasetImportStop,
    ::testing::Values(StopPoint{"AfterRegisterRow", "Insert Into KyMtRegister", 1},
                      StopPoint{"AfterMiddleRow", "Insert Into KyMetaData", kElements / 2},
                      StopPoint{"AfterLastRow", "Insert Into KyMetaData", kElements}),
    PointName);

}  // namespace
