// Two processes import different datasources into one store at the same
// moment. Row numbers are the column's maximum plus one, read just before
// use, so both processes read the same maximum: the store must still end up
// with two registrations, each with its own number, table and rows.

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(ConcurrentImportTest, TwoProcessesRegisterTwoDatasources) {
    TestStore store;
    {
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store.Record()));
    }
    const std::string names[] = {"alpha", "beta"};
    zrtest::TempFile documents[] = {zrtest::TempFile(zrtest::MetadataDocument(kElements, "alpha")),
                                    zrtest::TempFile(zrtest::MetadataDocument(kElements, "beta"))};

    // Both children wait at the gate until the parent closes it.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::unique_ptr<zrtest::ChildProcess> importers[2];
    for (int i = 0; i < 2; ++i) {
        importers[i] = std::make_unique<zrtest::ChildProcess>([&, i] {
            close(gate[1]);
            char none;
            EXPECT_EQ(0, read(gate[0], &none, 1));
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
    close(gate[0]);
    close(gate[1]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0, importers[i]->Wait()) << names[i];

    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister"));
    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
    EXPECT_TRUE(zrtest::ColumnIsUnique(store, "KyMtDSRegister", "KyMtDsID"));
    EXPECT_TRUE(zrtest::ColumnIsUnique(store, "KyMtDSRegister", "KyMtTableName"));
    ZRK::ZrMetaDatabase reader;
    ASSERT_TRUE(reader.OpenMtDataBase(store.Record()));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string table = zrtest::TableOf(store, name);
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(kElements, store.Count("Select Count(1) From " + table));
        EXPECT_EQ(kElements - 1, store.Count("Select Count(1) From " + table +
                                             " Where KyMtName = 'section' Or KyMtName = '" + name +
                                             "'"));
        auto source = zrtest::MakeSource(name);
        EXPECT_EQ(kElements, zrtest::ElementCount(reader.ExportMetaData(source.get()).Str()));
    }
}

}  // namespace
