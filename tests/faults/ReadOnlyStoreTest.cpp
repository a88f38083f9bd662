// A store this process may only read: an SQLite file of mode 444, a file in
// a folder of mode 555 (in write-ahead-log mode or with a rollback journal),
// a PostgreSQL role granted Select only. Opened for reading, every listing,
// query, item read and export answers, and every change fails at once,
// before any statement; opened for changing, the store itself refuses every
// change. The store is the same afterwards.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// Fills a store while it is still writable, takes away the right to write, and checks that reads
// go on and changes fail. SetUp prepares one kind of read-only store per parameter and records its
// contents last; each test opens the store through AsReader and then compares the contents again.
// File stores are used from a forked child without root's rights, so its failures come back as an
// exit status. The last test needs no file modes: it opens a writable store over a reading
// connection and expects that connection to refuse the change.
constexpr int kElements = 12;
// A root, one section and three items, so the label query for "text" finds three matches.
constexpr int kDatasetElements = 5;
// Part of the error text expected when a change is refused because of how the store was opened,
// and not by the store itself.
constexpr const char* kAtOnce = "open for reading only";

enum class ReadOnly { SqliteFile, SqliteFolderWal, SqliteFolderJournal, PostgresSelectOnly };

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and each must be unique.
const char* Name(ReadOnly kind) {
    switch (kind) {
        case ReadOnly::SqliteFile: return "SqliteFileMode444";
        case ReadOnly::SqliteFolderWal: return "SqliteFolderMode555Wal";
        case ReadOnly::SqliteFolderJournal: return "SqliteFolderMode555Journal";
        case ReadOnly::PostgresSelectOnly: return "PostgresSelectOnlyRole";
    }
    return "?";
}

// Reads in binary so that the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts what the store object sends to the store.
struct StatementCounter {
    int count = 0;
    // The returned function holds a pointer to this counter, so the trace must be removed from the
    // store object before the counter goes out of scope.
    ZRK::ZrStatementTrace Tracer() {
        return [this](const ZRK::ZrStatementEvent&) { ++count; };
    }
};

class ReadOnlyStoreTest : public ::testing::TestWithParam<ReadOnly> {
protected:
    void SetUp() override {
        const bool postgresCase = GetParam() == ReadOnly::PostgresSelectOnly;
        // The run has one kind of store, so the parameters for the other kind are skipped, before
        // any folder is made.
        if (postgresCase != store_.IsPostgres())
            GTEST_SKIP() << Name(GetParam()) << " does not concern this store";
        record_ = store_.Record();
        if (!postgresCase) MakeStoreFolder();
        // The child that drops its privileges must still read the documents.
        chmod(document_.Path().c_str(), 0644);
        chmod(datasetDocument_.Path().c_str(), 0644);
        {
            // The scope closes the store before its modes or journal change: SQLite cannot leave
            // write-ahead-log mode while another connection has the file open.
            ZRK::ZrMetaDatabase db;
            ASSERT_TRUE(db.CreateMtDataBase(record_)) << db.GetLastError().Cstr();
            TavoString path(document_.Path().c_str());
            ASSERT_TRUE(db.ImportMetaData(source_.get(), path)) << db.GetLastError().Cstr();
            TavoString datasetPath(datasetDocument_.Path().c_str());
            ASSERT_TRUE(db.ImportMetaData(dataset_.get(), datasetPath)) << db.GetLastError().Cstr();
        }
        switch (GetParam()) {
            case ReadOnly::SqliteFile:
                // The folder stays open to all: only the file is read-only.
                ASSERT_EQ(0, chmod(folder_.c_str(), 0777));
                // With the folder writable, SQLite could still create its side files, so a refusal
                // comes from the mode of the file alone.
                ASSERT_EQ(0, chmod(file_.c_str(), 0444));
                break;
            case ReadOnly::SqliteFolderJournal:
                // Must come before the folder loses its write permission, because changing the
                // journal mode writes to the file and removes its log.
                UseRollbackJournal();
                [[fallthrough]];
            case ReadOnly::SqliteFolderWal:
                ASSERT_EQ(0, chmod(file_.c_str(), 0644));
                // The file's mode still lets its owner write, but no journal, log or shared-memory
                // file can be created beside it.
                ASSERT_EQ(0, chmod(folder_.c_str(), 0555));
                break;
            // From here on the tests connect with the reader's record, while store_ keeps its own
            // access for inspecting the tables.
            case ReadOnly::PostgresSelectOnly: record_ = store_.ReaderRecord(true); break;
        }
        // Taken last, since the switch to a rollback journal changes the file's header and would
        // otherwise count as a change made by the test.
        before_ = Contents();
    }

    void TearDown() override {
        // Empty when the test was skipped or the store is PostgreSQL. GoogleTest calls TearDown in
        // those cases too.
        if (!folder_.empty()) {
            // Entries of a folder with mode 555 cannot be removed by an ordinary user, so write
            // permission comes back first.
            chmod(folder_.c_str(), 0755);
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // The SQLite store in a folder of its own, whose mode the test sets.
    void MakeStoreFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-readonly-XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern holds the real path
        // afterwards.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder_ = pattern;
        // mkdtemp creates the folder with mode 700, which would keep the child running as nobody
        // from reaching the file.
        ASSERT_EQ(0, chmod(folder_.c_str(), 0755));
        file_ = folder_ + "/store.db";
        record_.database = file_.c_str();
    }

    void UseRollbackJournal() {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(file_.c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr,
                                          nullptr));
        sqlite3_close(db);
    }

    // The store as the test found it: the file's bytes, or the tables' rows.
    std::string Contents() {
        // Comparing whole files also catches changes that no query would show, such as a different
        // journal mode in the header.
        if (!file_.empty()) return FileBytes(file_);
        std::string contents;
        for (const char* statement :
             {"Select KyMtDsID, KyMtTableName, KyMtConnectName, KyMtDsDescriber, KyMtState "
              "From KyMtDSRegister Order By KyMtDsID",
              "Select KyMtTableName, KyMtDtName, KyRecordCount, KyMtState From KyMtRegister",
              "Select KyRID, KyMtName, KyMtValueStr, KyMtDataName, KyMtnDs From KyMetaData_1 "
              "Order By KyRID"})
            for (const auto& row : store_.Rows(statement, 5))
                for (const auto& value : row) contents += value + "|";
        return contents;
    }

    // Root ignores file modes: a file store is used from a child that is not.
    void AsReader(const std::function<void()>& body) {
        // On PostgreSQL the role sets the limits, so body runs in this process and its failures
        // are recorded directly. A body must open its own store object, because an SQLite
        // connection must not be carried across a fork.
        if (store_.IsPostgres()) {
            body();
            return;
        }
        EXPECT_EQ(0, zrtest::RunInChild(body, /*dropPrivileges=*/true));
    }

    void ExpectReadsAnswer(ZRK::ZrMetaDatabase& db) {
        TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
        EXPECT_EQ(1, db.MetaDataQueryDsAll(sources)) << db.GetLastError().Cstr();
        ASSERT_EQ(1, sources.GetSize());
        TavoString item("item");
        // The first item of section 1 holds "text 1.1" in both documents; their different tags,
        // "item" and "other", tell the two apart.
        EXPECT_EQ("text 1.1", sources[0].GetItemValue(item).Str());

        TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
        EXPECT_EQ(1, db.MetaDataQueryDtAll(source_->GetConnectionInfo(), datasets))
            << db.GetLastError().Cstr();
        ASSERT_EQ(1, datasets.GetSize());
        TavoString datasetItem("other");
        EXPECT_EQ("text 1.1", datasets[0].GetItemValue(datasetItem).Str());

        // Source and dataset have documents of different sizes, 12 and 5 elements, so an export
        // that returned the wrong one would show.
        EXPECT_EQ(kElements, zrtest::ElementCount(db.ExportMetaData(source_.get()).Str()));
        EXPECT_EQ(kDatasetElements, zrtest::ElementCount(db.ExportMetaData(dataset_.get()).Str()));

        ZRK::ZrMtQueryDsDef label;
        label.queryType = ZRK::ZrMtDsQuery::kLabel;
        label.labelName = "item";
        label.labelValue = "text 1.1";
        EXPECT_EQ(1, db.MetaDataQueryDs(label).GetSize()) << db.GetLastError().Cstr();
        ZRK::ZrMtQueryDsDef describer;
        describer.queryType = ZRK::ZrMtDsQuery::kDescriber;
        // The percent sign is a wildcard: the pattern matches "source kept-source", the
        // description MakeSource gave.
        describer.dsDescriber = "source %";
        EXPECT_EQ(1, db.MetaDataQueryDs(describer).GetSize()) << db.GetLastError().Cstr();

        ZRK::ZrMtQueryDtDef query;
        query.connection = source_->GetConnectionInfo();
        query.queryType = ZRK::ZrMtDtQuery::kLabel;
        query.labelName = "other";
        // Only the beginning of the items' texts, yet it is expected to match "text 1.1", "text
        // 1.2" and "text 1.3".
        query.labelValue = "text";
        // Once per matching item: the root and one section hold no text.
        EXPECT_EQ(kDatasetElements - 2, db.MetaDataQueryDt(query).GetSize())
            << db.GetLastError().Cstr();
        // The same query object serves the remaining kinds. Its label fields stay set, so an
        // answer of 1 instead of 3 also shows that the new queryType decides.
        query.queryType = ZRK::ZrMtDtQuery::kContains;
        // The rectangle 1, 1, 2, 0 lies inside the dataset's 0, 10, 20, -10.
        query.bounds = TAVO::TavoRect2D(1, 1, 2, 0);
        EXPECT_EQ(1, db.MetaDataQueryDt(query).GetSize()) << db.GetLastError().Cstr();
        query.queryType = ZRK::ZrMtDtQuery::kRecordCount;
        // The condition carries its own operator; 42 is the record count MakeDataset sets.
        query.condition = "= 42";
        EXPECT_EQ(1, db.MetaDataQueryDt(query).GetSize()) << db.GetLastError().Cstr();
        query.queryType = ZRK::ZrMtDtQuery::kType;
        query.dtType = 3;
        EXPECT_EQ(1, db.MetaDataQueryDt(query).GetSize()) << db.GetLastError().Cstr();
    }

    // Every change fails; atOnce: before any statement, saying why.
    void ExpectChangesRefused(ZRK::ZrMetaDatabase& db, bool atOnce) {
        StatementCounter statements;
        db.SetStatementTrace(statements.Tracer());
        auto other = zrtest::MakeSource("other-source");
        auto newDataset = zrtest::MakeDataset(*source_, "new-dataset");
        TavoString path(document_.Path().c_str());
        TavoString item("item");
        TavoString value("changed");
        TavoString datasetName("roads");
        ZRK::ZrDsMetaData describer;
        describer.dsDescriber = "changed";
        ZRK::ZrDtMetaData registerRow;
        registerRow.dataName = "roads";
        // Differs from the stored 42, so an update that got through would show in the contents
        // compared at the end.
        registerRow.recordCount = 7;
        const struct {
            const char* name;
            std::function<unsigned char()> change;
        } changes[] = {
            {"datasource import", [&] { return db.ImportMetaData(other.get(), path); }},
            {"dataset import", [&] { return db.ImportMetaData(newDataset.get(), path); }},
            {"item update",
             [&] { return db.UpdateMetaData(source_->GetConnectionInfo(), item, value, ""); }},
            {"describer update",
             [&] { return db.UpdateMetaInfo(source_->GetConnectionInfo(), describer); }},
            {"register update",
             [&] {
                 return db.UpdateMetaInfo(source_->GetConnectionInfo(), datasetName, registerRow);
             }},
            {"dataset deletion", [&] { return db.DeleteMetaData(dataset_.get()); }},
            {"datasource deletion", [&] { return db.DeleteMetaData(source_.get()); }},
            {"drop", [&] { return db.DropMtDataBase(); }},
        };
        for (const auto& change : changes) {
            // Reset for each change: in a store opened for changing, the one before may have run
            // statements before it was refused.
            statements.count = 0;
            EXPECT_EQ(0, change.change()) << change.name;
            // Each refusal says its own reason, which is no busy store.
            EXPECT_EQ(std::string::npos, db.GetLastError().Str().find("busy"))
                << change.name << ": " << db.GetLastError().Cstr();
            // Opened for changing, the store may see statements before it refuses, so neither
            // their number nor the wording of the reason is checked.
            if (!atOnce) continue;
            EXPECT_EQ(0, statements.count) << change.name << " ran statements";
            EXPECT_NE(std::string::npos, db.GetLastError().Str().find(kAtOnce))
                << change.name << ": " << db.GetLastError().Cstr();
        }
        TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
        db.MetaDataQueryDsAll(sources);
        // Records from a listing offer a way to write that does not go through a method of db, so
        // it is tried separately. The listing itself runs statements, hence the reset inside the
        // loop.
        for (ZRK::ZrDsMetaData& record : sources) {
            statements.count = 0;
            EXPECT_EQ(0, record.SetItemValue(item, value)) << "record item update";
            if (atOnce) {
                EXPECT_EQ(0, statements.count) << "record item update ran statements";
            }
        }
        // The tracer points to the local counter, and db is used again after this method returns.
        db.SetStatementTrace(nullptr);
    }

    TestStore store_;
    // The record the tests open the store with: store_'s own, pointed at the file in folder_ for
    // SQLite or replaced by the reader's for PostgreSQL.
    TAVO::TavoDsConnection record_;
    std::string folder_;
    std::string file_;
    std::string before_;
    // Declared before dataset_, whose initializer uses it.
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("kept-source");
    std::unique_ptr<ZRK::ZrDataset> dataset_ = zrtest::MakeDataset(*source_, "roads");
    zrtest::TempFile document_{zrtest::MetadataDocument(kElements)};
    zrtest::TempFile datasetDocument_{zrtest::MetadataDocument(kDatasetElements, "other")};
};

TEST_P(ReadOnlyStoreTest, OpenedForReadingAnswersAndRefusesChangesAtOnce) {
    AsReader([&] {
        ZRK::ZrMetaDatabase db;
        ASSERT_EQ(1, db.OpenMtDataBaseForReading(record_)) << db.GetLastError().Cstr();
        EXPECT_EQ(1, db.IsReadOnly());
        EXPECT_NO_FATAL_FAILURE(ExpectReadsAnswer(db));
        EXPECT_NO_FATAL_FAILURE(ExpectChangesRefused(db, /*atOnce=*/true));
        // Still answering after every refusal.
        EXPECT_NO_FATAL_FAILURE(ExpectReadsAnswer(db));
    });
    // Compared with EXPECT_TRUE, so a failure does not print the bytes of the whole file.
    EXPECT_TRUE(before_ == Contents()) << "the read-only store changed";
}

TEST_P(ReadOnlyStoreTest, OpenedForChangingTheStoreRefusesThem) {
    AsReader([&] {
        ZRK::ZrMetaDatabase db;
        if (!db.OpenMtDataBase(record_)) return;   // refusing to open at all is a refusal too
        // Opening this way does not mark the object as read-only even though the store is, so the
        // refusals below have to come from the store.
        EXPECT_EQ(0, db.IsReadOnly());
        EXPECT_NO_FATAL_FAILURE(ExpectChangesRefused(db, /*atOnce=*/false));
    });
    EXPECT_TRUE(before_ == Contents()) << "the read-only store changed";
}

// The connection itself refuses changes, also on a store this process may
// change, and leaves an SQLite file's journal mode as it found it.
TEST(ReadingConnectionTest, RefusesChangesTheStoreWouldTake) {
    TestStore store;
    {
        ZRK::ZrMetaDatabase db;
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
    }
    if (!store.IsPostgres()) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(store.Path().c_str(), &db));
        // Puts the header bytes at 1 beforehand, so a reading connection that switched to
        // write-ahead logging would be seen below.
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    const TAVO::TavoDsConnection& r = store.Record();
    ZRK::ZrODBCCIConnection reading;
    ASSERT_EQ(1, reading.DriverConnectForReading(r.driver, r.server, r.database, r.user,
                                                 r.password))
        << reading.LastError();
    EXPECT_EQ(1, reading.IsReadOnly());
    EXPECT_EQ(0u, reading.ExecStatCount("Select Count(1) From KyMtDSRegister", "tests"));
    // The table is empty, so a count of 0 alone could also stand for a failed statement; this
    // tells the two apart.
    EXPECT_EQ(0, reading.LastStatementFailed()) << reading.LastError();
    EXPECT_EQ(0, reading.ExecUpdate("Insert Into KyMtDSRegister(KyMtDsID, KyMtTableName, "
                                    "KyMtState) Values (9, 'KyMetaData_9', 0)"));
    reading.DisConnect();
    // Being read-only belongs to the connection and ends with it.
    EXPECT_EQ(0, reading.IsReadOnly());
    if (!store.IsPostgres()) {
        // Bytes 18 and 19 of the header are 2 in write-ahead-log mode, 1 without.
        const std::string header = FileBytes(store.Path()).substr(0, 20);
        // Stops the test before bytes 18 and 19 are read from a file too short to have them.
        ASSERT_EQ(20u, header.size());
        EXPECT_EQ(1, header[18]);
        EXPECT_EQ(1, header[19]);
    }
    // Looked at last: the inspecting connection is one for changing.
    EXPECT_EQ(0, store.Count("Select Count(1) From KyMtDSRegister"));
}

// All four kinds are always listed; SetUp skips those that do not fit the store of the run.
INSTANTIATE_TEST_SUITE_P(Stores, ReadOnlyStoreTest,
                         ::testing::Values(ReadOnly::SqliteFile, ReadOnly::SqliteFolderWal,
                                           ReadOnly::SqliteFolderJournal,
                                           ReadOnly::PostgresSelectOnly),
                         [](const ::testing::TestParamInfo<ReadOnly>& info) {
                             return std::string(Name(info.param));
                         });

}  // namespace
