// The store's connection ends under an open store object: the server ends the
// session, as a restart or an administrator would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

// Checks that losing the server session turns each store operation tried here into a reported
// failure, not an exception or a false success. The fixture fills a PostgreSQL store through one
// dataset import and skips on SQLite, which has no session to end. Each test then ends the
// sessions of the store's role from the server side and keeps using the objects that were open at
// that moment. What the store holds afterwards is read separately, so the results do not rest on
// the broken object. Members are built in declaration order: the source before the dataset that
// points to it, the document before its path.
class ConnectionFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!store_.IsPostgres()) GTEST_SKIP() << "a dropped connection needs the server store";
        ASSERT_TRUE(db_.CreateMtDataBase(store_.Record()));
        ASSERT_TRUE(db_.ImportMetaData(dataset_.get(), path_));
    }

    TestStore store_;
    ZRK::ZrMetaDatabase db_;
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("dropped-source");
    std::unique_ptr<ZRK::ZrDataset> dataset_ = zrtest::MakeDataset(*source_, "roads");
    zrtest::TempFile document_{zrtest::MetadataDocument(12)};
    TavoString path_{document_.Path().c_str()};
};

TEST_F(ConnectionFaultTest, EveryOperationFailsAndTheStoreStillCloses) {
    TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
    ASSERT_TRUE(db_.MetaDataQueryDsAll(sources));
    TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
    ASSERT_TRUE(db_.MetaDataQueryDtAll(source_->GetConnectionInfo(), datasets));
    ASSERT_EQ(1, datasets.GetSize());
    // The record must be fetched while the connection still works; its item read and write are
    // tried below, after the session has ended.
    ZRK::ZrDtMetaData heldRecord = datasets[0];

    ASSERT_GE(zrtest::TerminateSessions(store_.Record().user.Cstr()), 1);

    auto other = zrtest::MakeSource("other-source");
    auto otherDataset = zrtest::MakeDataset(*other, "rivers");
    TavoString item("item");
    TavoString value("changed");
    TavoString datasetName("roads");
    ZRK::ZrDsMetaData sourceRecord;
    sourceRecord.dsDescriber = "changed";
    ZRK::ZrDtMetaData datasetRecord;
    ZRK::ZrMtQueryDsDef byLabel;
    byLabel.queryType = ZRK::ZrMtDsQuery::kLabel;
    byLabel.labelName = "item";
    byLabel.labelValue = "text";
    ZRK::ZrMtQueryDtDef byType;
    byType.queryType = ZRK::ZrMtDtQuery::kType;
    byType.dtType = 3;
    byType.connection = source_->GetConnectionInfo();

    // Each entry turns its operation's own sign of failure into true: a zero result, an empty
    // export or an empty query answer. The deletions and the drop come last, so the operations
    // before them are judged against a store that should still be full.
    const std::vector<std::pair<const char*, std::function<bool()>>> failures = {
        {"datasource import", [&] { return !db_.ImportMetaData(other.get(), path_); }},
        {"dataset import", [&] { return !db_.ImportMetaData(otherDataset.get(), path_); }},
        {"datasource export", [&] { return db_.ExportMetaData(source_.get()).IsEmpty(); }},
        {"dataset export", [&] { return db_.ExportMetaData(dataset_.get()).IsEmpty(); }},
        {"item update",
         [&] {
             return !db_.UpdateMetaData(source_->GetConnectionInfo(), item, value, TavoString());
         }},
        {"describer update",
         [&] { return !db_.UpdateMetaInfo(source_->GetConnectionInfo(), sourceRecord); }},
        {"dataset register update",
         [&] {
             return !db_.UpdateMetaInfo(source_->GetConnectionInfo(), datasetName, datasetRecord);
         }},
        {"datasource listing", [&] { return !db_.MetaDataQueryDsAll(sources); }},
        {"dataset listing",
         [&] { return !db_.MetaDataQueryDtAll(source_->GetConnectionInfo(), datasets); }},
        {"datasource query", [&] { return db_.MetaDataQueryDs(byLabel).GetSize() == 0; }},
        {"dataset query", [&] { return db_.MetaDataQueryDt(byType).GetSize() == 0; }},
        {"item read through a record", [&] { return heldRecord.GetItemValue(item).IsEmpty(); }},
        {"item write through a record", [&] { return !heldRecord.SetItemValue(item, value); }},
        {"dataset deletion", [&] { return !db_.DeleteMetaData(dataset_.get()); }},
        {"datasource deletion", [&] { return !db_.DeleteMetaData(source_.get()); }},
        {"store drop", [&] { return !db_.DropMtDataBase(); }},
    };
    for (const auto& failure : failures) {
        // Starts as false, so an operation that throws fails both checks below.
        bool failed = false;
        EXPECT_NO_THROW(failed = failure.second()) << failure.first;
        EXPECT_TRUE(failed) << failure.first << " reported success on a dropped connection";
    }

    // Closing must succeed although the server has already ended the session.
    EXPECT_EQ(1, db_.CloseMtDataBase());
    EXPECT_FALSE(db_.IsOpen());

    // Nothing reached the store: the registrations are as the import left them.
    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
    EXPECT_EQ(1, store_.Count("Select Count(1) From KyMtRegister Where KyMtState = 1"));
}

// Neither object is closed explicitly: the copy is destroyed at the end of the inner scope and db_
// with the fixture, both after their session was ended.
TEST_F(ConnectionFaultTest, DestructionEndsADroppedConnection) {
    {
        ZRK::ZrMetaDatabase copy(db_);
        ASSERT_GE(zrtest::TerminateSessions(store_.Record().user.Cstr()), 1);
        EXPECT_TRUE(copy.ExportMetaData(source_.get()).IsEmpty());
    }
    EXPECT_TRUE(db_.ExportMetaData(source_.get()).IsEmpty());
    // A new store object reaches the server again.
    ZRK::ZrMetaDatabase reopened;
    ASSERT_TRUE(reopened.OpenMtDataBase(store_.Record()));
    // The 12 elements are the root, section 1 with nine items, and section 2, for which no items
    // are left.
    EXPECT_EQ(12, zrtest::ElementCount(reopened.ExportMetaData(source_.get()).Str()));
}

}  // namespace
