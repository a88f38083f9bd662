// A SQLite store that cannot be written: a read-only file, and a file another
// process holds in an open write transaction. Imports and changes fail and
// leave the file as it was; reading still works where SQLite allows it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

constexpr int kElements = 12;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SqliteFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (store_.IsPostgres()) GTEST_SKIP() << "file faults concern the SQLite store";
        // The child that drops its privileges must still read the documents.
        chmod(document_.Path().c_str(), 0644);
        chmod(otherDocument_.Path().c_str(), 0644);
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.CreateMtDataBase(store_.Record()));
        ASSERT_TRUE(db.ImportMetaData(source_.get(), path_));
    }

    // A store that cannot be written stores no document.
    void ExpectImportsRefused(ZRK::ZrMetaDatabase& db) {
        auto other = zrtest::MakeSource("other-source");
        auto dataset = zrtest::MakeDataset(*source_, "roads");
        EXPECT_EQ(0, db.ImportMetaData(other.get(), otherPath_)) << "datasource import";
        EXPECT_EQ(0, db.ImportMetaData(dataset.get(), otherPath_)) << "dataset import";
    }

    // Nor any other change.
    void ExpectChangesRefused(ZRK::ZrMetaDatabase& db) {
        TavoString item("item");
        TavoString value("changed");
        ZRK::ZrDsMetaData describer;
        describer.dsDescriber = "changed";
        EXPECT_EQ(0, db.UpdateMetaData(source_->GetConnectionInfo(), item, value, TavoString()))
            << "item update";
        EXPECT_EQ(0, db.UpdateMetaInfo(source_->GetConnectionInfo(), describer))
            << "describer update";
        EXPECT_EQ(0, db.DeleteMetaData(source_.get())) << "datasource deletion";
    }

    // What a store that can still be read answers: the stored document.
    void ExpectReadsAnswer(ZRK::ZrMetaDatabase& db) {
        TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
        EXPECT_EQ(1, db.MetaDataQueryDsAll(sources));
        EXPECT_EQ(1, sources.GetSize());
        EXPECT_EQ(kElements, zrtest::ElementCount(db.ExportMetaData(source_.get()).Str()));
        ZRK::ZrMtQueryDsDef query;
        query.queryType = ZRK::ZrMtDsQuery::kLabel;
        query.labelName = "item";
        query.labelValue = "text 1.1";
        EXPECT_EQ(1, db.MetaDataQueryDs(query).GetSize());
    }

    TestStore store_;
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("kept-source");
    zrtest::TempFile document_{zrtest::MetadataDocument(kElements)};
    zrtest::TempFile otherDocument_{zrtest::MetadataDocument(5, "other")};
    TavoString path_{document_.Path().c_str()};
    TavoString otherPath_{otherDocument_.Path().c_str()};
};

TEST_F(SqliteFaultTest, ReadOnlyFileRefusesChangesAndStillAnswers) {
    ASSERT_EQ(0, chmod(store_.Path().c_str(), 0444));
    const std::string before = FileBytes(store_.Path());
    // Root ignores file modes: the store is used from a child that is not root.
    const int status = zrtest::RunInChild(
        [&] {
            ZRK::ZrMetaDatabase db;
            ASSERT_EQ(1, db.OpenMtDataBase(store_.Record()));
            EXPECT_NO_THROW(ExpectImportsRefused(db));
            EXPECT_NO_THROW(ExpectChangesRefused(db));
            EXPECT_NO_THROW(ExpectReadsAnswer(db));
        },
        /*dropPrivileges=*/true);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(before == FileBytes(store_.Path())) << "the read-only store changed";
}

// Another process holds the store in an open transaction until released, or
// for at most kHoldSeconds: a store that waits for the lock instead of
// failing then sees it go and succeeds, which the test reports.
class LockHolder {
public:
    static constexpr int kHoldSeconds = 60;

    LockHolder(const std::string& path, const std::string& lockStatements) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        holder_ = std::make_unique<zrtest::ChildProcess>([&] {
            close(ready[0]);
            close(release_[1]);
            sqlite3* db = nullptr;
            const bool held = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, lockStatements.c_str(), nullptr, nullptr, nullptr) ==
                                  SQLITE_OK;
            const char answer = held ? '1' : '0';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            pollfd wait{release_[0], POLLIN, 0};
            poll(&wait, 1, kHoldSeconds * 1000);
            sqlite3_close(db);
            _exit(held ? 0 : 1);
        });
        close(ready[1]);
        close(release_[0]);
        char answer = '0';
        held_ = read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
    }

    ~LockHolder() {
        if (release_[1] >= 0) close(release_[1]);
        if (holder_) holder_->Wait();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return held_; }

private:
    int release_[2] = {-1, -1};
    std::unique_ptr<zrtest::ChildProcess> holder_;
    bool held_ = false;
};

// What the store holds, read through a second connection.
std::string Contents(TestStore& store) {
    std::string contents;
    for (const char* statement :
         {"Select KyMtDsID, KyMtTableName, KyMtConnectName, KyMtDsDescriber, KyMtState "
          "From KyMtDSRegister Order By KyMtDsID",
          "Select KyMtTableName, KyMtDtName, KyMtState From KyMtRegister Order By KyMtDtName",
          "Select KyRID, KyMtName, KyMtValueStr From KyMetaData_1 Order By KyRID"})
        for (const auto& row : store.Rows(statement, 3))
            for (const auto& value : row) contents += value + "|";
    return contents;
}

// A write transaction of another process; readers still read beside it.
TEST_F(SqliteFaultTest, LockedFileRefusesImportsAndStillAnswers) {
    const std::string before = Contents(store_);
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.OpenMtDataBase(store_.Record()));
    // An import waits this long for the lock, then gives up.
    db.SetBusyWait(1);
    {
        LockHolder lock(store_.Path(),
                        "Begin Immediate; Update KyMtDSRegister Set KyMtDsDescriber = 'held'");
        ASSERT_TRUE(lock.Held());
        EXPECT_NO_THROW(ExpectImportsRefused(db));
        // Told apart from a failing store: the same import may succeed later.
        EXPECT_EQ(ZRK::ZrMtErrorCode::Busy, db.LastErrorCode()) << db.GetLastError().Cstr();
        EXPECT_NO_THROW(ExpectReadsAnswer(db));
    }
    EXPECT_EQ(before, Contents(store_)) << "the locked store changed";
    // Once the lock is gone the same object works again.
    auto other = zrtest::MakeSource("other-source");
    EXPECT_EQ(1, db.ImportMetaData(other.get(), otherPath_)) << db.GetLastError().Cstr();
}

}  // namespace
