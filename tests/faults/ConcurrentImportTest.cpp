// Two processes import different datasources into one store at the same
// moment. Row numbers are the column's maximum plus one, read just before
// use, so both processes read the same maximum: the store must still end up
// with two registrations, each with its own number, table and rows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

constexpr int kElements = 60;
constexpr int kAttempts = 3;

// Both children wait at the gate until the parent opens it, then import.
void ImportAtOnce(TestStore& store, const std::string (&names)[2]) {
    zrtest::TempFile documents[] = {zrtest::TempFile(zrtest::MetadataDocument(kElements, "alpha")),
                                    zrtest::TempFile(zrtest::MetadataDocument(kElements, "beta"))};
    std::vector<std::function<void()>> importers;
    for (int i = 0; i < 2; ++i) {
        importers.push_back([&, i] {
            auto source = zrtest::MakeSource(names[i]);
            TavoString path(documents[i].Path().c_str());
            // A clean failure (a busy store) may be retried; a wrong success may not.
            for (int attempt = 1; attempt <= kAttempts; ++attempt) {
                ZRK::ZrMetaDatabase db;
                if (db.OpenMtDataBase(store.Record()) && db.ImportMetaData(source.get(), path))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
            }
            ADD_FAILURE() << names[i] << " was not imported in " << kAttempts << " attempts";
        });
    }
    const std::vector<int> statuses = zrtest::RunAtOnce(importers);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0, statuses[i]) << names[i];
}

// Each round races two new datasources against each other, with the
// registrations of the rounds before already in the store.
TEST(ConcurrentImportTest, TwoProcessesRegisterTwoDatasources) {
    constexpr int kRounds = 5;
    TestStore store;
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store.Record()));
    }
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string names[2] = {"alpha" + std::to_string(round),
                                      "beta" + std::to_string(round)};
        ImportAtOnce(store, names);

        EXPECT_EQ(2 * round, store.Count("Select Count(1) From KyMtDSRegister"));
        EXPECT_EQ(2 * round,
                  store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
        EXPECT_TRUE(zrtest::ColumnIsUnique(store, "KyMtDSRegister", "KyMtDsID"));
        EXPECT_TRUE(zrtest::ColumnIsUnique(store, "KyMtDSRegister", "KyMtTableName"));
        ZRK::ZrMetaDatabase reader;
        ASSERT_TRUE(reader.OpenMtDataBase(store.Record()));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            const std::string table = zrtest::TableOf(store, names[i]);
            ASSERT_FALSE(table.empty());
            const std::string tag = i == 0 ? "alpha" : "beta";
            EXPECT_EQ(kElements, store.Count("Select Count(1) From " + table));
            // Every row but the root's is its own document's: none of the other's.
            EXPECT_EQ(kElements - 1, store.Count("Select Count(1) From " + table +
                                                 " Where KyMtName = 'section' Or KyMtName = '" +
                                                 tag + "'"));
            auto source = zrtest::MakeSource(names[i]);
            EXPECT_EQ(kElements, zrtest::ElementCount(reader.ExportMetaData(source.get()).Str()));
        }
    }
}

// Each batch of rows an import writes waits this long first, so that the
// import lasts several of its parts however fast the store writes.
void PaceRowWrites(ZRK::ZrMetaDatabase& db) {
    db.SetStatementTrace([](const ZRK::ZrStatementEvent& event) {
        if (event.statement.compare(0, 22, "Insert Into KyMetaData") == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
}

// An import of a long document on SQLite lets the store go about every
// second: a writer of another datasource gets through while it runs, and a
// second import of the same document waits for the first instead of
// storing it again.
TEST(ConcurrentImportTest, LongImportLetsOtherWritersThroughAndStoresItsDocumentOnce) {
    constexpr int kLong = 400000;
    TestStore store;
    if (store.IsPostgres()) GTEST_SKIP() << "the lock of the whole store concerns SQLite";
    zrtest::TempFile big(zrtest::MetadataDocument(kLong, "long"));
    zrtest::TempFile small(zrtest::MetadataDocument(10, "small"));
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store.Record()));
        auto other = zrtest::MakeSource("other");
        TavoString path(small.Path().c_str());
        ASSERT_EQ(1, creator.ImportMetaData(other.get(), path)) << creator.GetLastError().Cstr();
    }
    const auto importLong = [&] {
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.OpenMtDataBase(store.Record()));
        PaceRowWrites(db);
        auto source = zrtest::MakeSource("long");
        TavoString path(big.Path().c_str());
        EXPECT_EQ(1, db.ImportMetaData(source.get(), path)) << db.GetLastError().Cstr();
    };
    const auto writeMeanwhile = [&] {
        // Registered and not yet active: the long document is being stored.
        const auto underWay = [&] {
            return store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 0") == 1;
        };
        for (int wait = 0; wait < 400 && !underWay(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(underWay()) << "the long import never started";
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.OpenMtDataBase(store.Record()));
        auto other = zrtest::MakeSource("other");
        ZRK::ZrDsMetaData describer;
        describer.dsDescriber = "changed meanwhile";
        EXPECT_EQ(1, db.UpdateMetaInfo(other->GetConnectionInfo(), describer))
            << db.GetLastError().Cstr();
        EXPECT_TRUE(underWay()) << "the update waited for the whole import";
    };
    const std::vector<int> statuses = zrtest::RunAtOnce({importLong, importLong, writeMeanwhile});
    for (int status : statuses) EXPECT_EQ(0, status);

    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister"));
    EXPECT_EQ(1, store.Count("Select Count(1) From KyMtDSRegister Where KyMtDsDescriber = "
                             "'changed meanwhile'"));
    const std::string table = zrtest::TableOf(store, "long");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(kLong, store.Count("Select Count(1) From " + table));
    EXPECT_EQ(0, store.Count("Select Count(1) From KyMtImportClaim"));
    ZRK::ZrMetaDatabase reader;
    ASSERT_TRUE(reader.OpenMtDataBase(store.Record()));
    auto source = zrtest::MakeSource("long");
    EXPECT_EQ(kLong, zrtest::ElementCount(reader.ExportMetaData(source.get()).Str()));
}

}  // namespace
