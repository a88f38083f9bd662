// An import killed while it stores a document leaves its registration
// inactive. On SQLite, which commits a long document in parts, the rows of
// the parts before the kill stay: they must never pass for the document.
// Export, item reads and every search leave such a registration out, the
// listings mark it, and the next import takes over the dead import's claim
// at once and stores the document whole.

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"
#include "ZrMtClaimant.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

constexpr int kShort = 12;

struct KillPoint {
    const char* name;
    const char* statement;  // prefix of the statement whose occurrence kills
    int occurrence;
    bool sqliteOnly;        // a part boundary, which only SQLite has
    int elements;           // of the document: for a part boundary enough rows
                            // for several parts
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

// The import takes the datasource's register row again after each part it
// committed (the first time before any row): its second and third taking are
// the first two part boundaries. Elsewhere the whole document is one
// transaction, killed among its inserts.
const KillPoint kPoints[] = {
    {"FirstPartBoundary", "Update KyMtDSRegister Set KyMtState = KyMtState", 2, true, 20000},
    {"SecondPartBoundary", "Update KyMtDSRegister Set KyMtState = KyMtState", 3, true, 20000},
    {"AmongTheInserts", "Insert Into KyMetaData_", 3, false, 20000},
};

bool Begins(const std::string& statement, const char* prefix) {
    return strncasecmp(statement.c_str(), prefix, strlen(prefix)) == 0;
}

// Kills this process right after the chosen statement ran. SQLite ends a
// part once its write lock has been held about a second; at a part boundary
// the first insert of each part waits out that second, so that the import
// reaches the boundary however fast or loaded the machine is.
ZRK::ZrStatementTrace KillAt(const KillPoint& point) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPartSpan = std::chrono::milliseconds(1200);
    auto seen = std::make_shared<int>(0);
    auto partStart = std::make_shared<Clock::time_point>();
    auto waited = std::make_shared<bool>(false);
    return [point, seen, partStart, waited, kPartSpan](const ZRK::ZrStatementEvent& event) {
        if (!event.succeeded) return;
        if (point.sqliteOnly && *seen > 0 && !*waited &&
            Begins(event.statement, "Insert Into KyMetaData_")) {
            std::this_thread::sleep_until(*partStart + kPartSpan);
            *waited = true;
        }
        if (!Begins(event.statement, point.statement)) return;
        if (++*seen >= point.occurrence) raise(SIGKILL);
        *partStart = Clock::now();
        *waited = false;
    };
}

class UnfinishedImportTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        if (GetParam().sqliteOnly && store_.IsPostgres())
            GTEST_SKIP() << "only SQLite commits a document in parts";
        ZRK::ZrMetaDatabase creator;
        ASSERT_TRUE(creator.CreateMtDataBase(store_.Record()));
        ASSERT_TRUE(db_.OpenMtDataBase(store_.Record()));
    }

    // Runs import in a child that is killed at the point; the child must die
    // of it, not finish.
    void KilledDuring(const std::function<void(ZRK::ZrMetaDatabase&)>& import) {
        const int status = zrtest::RunInChild([&] {
            ZRK::ZrMetaDatabase child;
            ASSERT_TRUE(child.OpenMtDataBase(store_.Record()));
            child.SetStatementTrace(KillAt(GetParam()));
            import(child);
        });
        ASSERT_EQ(128 + SIGKILL, status) << "the import was not killed at " << GetParam().name;
    }

    unsigned char Import(ZRK::ZrDataSource& source, const std::string& path) {
        TavoString text(path.c_str());
        return db_.ImportMetaData(&source, text);
    }
    unsigned char Import(ZRK::ZrDataset& dataset, const std::string& path) {
        TavoString text(path.c_str());
        return db_.ImportMetaData(&dataset, text);
    }

    std::string Error() const { return db_.GetLastError().Str(); }

    TestStore store_;
    ZRK::ZrMetaDatabase db_;
    const int elements_ = GetParam().elements;
    zrtest::TempFile long_{zrtest::MetadataDocument(elements_, "item")};
    zrtest::TempFile short_{zrtest::MetadataDocument(kShort, "entry")};
};

bool Says(const std::string& error, const std::string& what) {
    return error.find(what) != std::string::npos;
}

TEST_P(UnfinishedImportTest, AKilledDatasourceImportIsNeverGivenOutAndIsStoredWholeAgain) {
    auto source = zrtest::MakeSource("killed");
    KilledDuring([&](ZRK::ZrMetaDatabase& child) {
        TavoString path(long_.Path().c_str());
        child.ImportMetaData(source.get(), path);
    });
    const std::string table = zrtest::TableOf(store_, "killed");
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(0, store_.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
    if (GetParam().sqliteOnly) {
        ASSERT_GT(store_.Count("Select Count(1) From " + table), 0)
            << "no part was committed before the kill: the fixture shows nothing";
    }

    // Export, by the datasource and by its listed record.
    EXPECT_TRUE(db_.ExportMetaData(source.get()).IsEmpty());
    EXPECT_TRUE(Says(Error(), "its import did not finish; import it again")) << Error();
    EXPECT_EQ(ZRK::ZrMtErrorCode::Unfinished, db_.LastErrorCode());
    TAVO::TavoArray<ZRK::ZrDsMetaData> listed;
    ASSERT_EQ(1, db_.MetaDataQueryDsAll(listed)) << Error();
    ASSERT_EQ(1, listed.GetSize());
    EXPECT_EQ(0, listed[0].registerState) << "the listing keeps it, marked";
    EXPECT_TRUE(db_.ExportMetaData(listed[0]).IsEmpty());
    EXPECT_TRUE(Says(Error(), "did not finish")) << Error();

    // An item of the part that was stored.
    TavoString item("item");
    EXPECT_TRUE(listed[0].GetItemValue(item).IsEmpty());
    EXPECT_TRUE(Says(listed[0].GetLastError().Str(), "did not finish"))
        << listed[0].GetLastError().Cstr();

    // Searches: the first item's text and the describer.
    ZRK::ZrMtQueryDsDef label;
    label.queryType = 0;
    label.labelName = "item";
    label.labelValue = "text 1.1";
    label.literalText = 1;
    ZRK::ZrMtQueryDsDef describer;
    describer.queryType = 2;
    describer.dsDescriber = "source killed";
    describer.literalText = 1;
    for (ZRK::ZrMtQueryDsDef* query : {&label, &describer}) {
        EXPECT_EQ(0, db_.MetaDataQueryDs(*query).GetSize()) << "query type " << query->queryType;
        EXPECT_EQ(0, db_.LastOperationFailed()) << Error();
    }

    // The next import takes the dead import's claim over at once: waiting
    // for it (30 s) would fail within the wait given here.
    db_.SetBusyWait(3);
    ASSERT_EQ(1, Import(*source, long_.Path())) << Error();
    EXPECT_EQ(elements_, store_.Count("Select Count(1) From " + table));
    EXPECT_EQ(0, store_.Count("Select Count(1) From KyMtImportClaim"));
    const std::string exported = db_.ExportMetaData(source.get()).Str();
    EXPECT_EQ(elements_, zrtest::ElementCount(exported));
    EXPECT_EQ(1, db_.MetaDataQueryDs(label).GetSize()) << Error();
    ASSERT_EQ(1, db_.MetaDataQueryDsAll(listed)) << Error();
    EXPECT_EQ(1, listed[0].registerState);
}

TEST_P(UnfinishedImportTest, AKilledDatasetImportIsLeftOutOfEverySearch) {
    auto source = zrtest::MakeSource("holder");
    ASSERT_EQ(1, Import(*source, short_.Path())) << Error();
    auto kept = zrtest::MakeDataset(*source, "kept");
    ASSERT_EQ(1, Import(*kept, short_.Path())) << Error();
    auto killed = zrtest::MakeDataset(*source, "killed");
    KilledDuring([&](ZRK::ZrMetaDatabase& child) {
        TavoString path(long_.Path().c_str());
        child.ImportMetaData(killed.get(), path);
    });
    ASSERT_EQ(1, store_.Count("Select Count(1) From KyMtRegister Where KyMtState = 0"));
    if (GetParam().sqliteOnly) {
        ASSERT_GT(store_.Count("Select Count(1) From " + zrtest::TableOf(store_, "holder") +
                               " Where KyMtDataName = 'killed'"),
                  0)
            << "no part was committed before the kill: the fixture shows nothing";
    }

    EXPECT_TRUE(db_.ExportMetaData(killed.get()).IsEmpty());
    EXPECT_TRUE(Says(Error(), "its import did not finish; import it again")) << Error();
    EXPECT_FALSE(db_.ExportMetaData(kept.get()).IsEmpty()) << Error();

    // Listed, marked; the whole one beside it is whole.
    TAVO::TavoArray<ZRK::ZrDtMetaData> listed;
    ASSERT_EQ(1, db_.MetaDataQueryDtAll(source->GetConnectionInfo(), listed)) << Error();
    ASSERT_EQ(2, listed.GetSize());
    for (ZRK::ZrDtMetaData& record : listed) {
        SCOPED_TRACE(record.dataName.Str());
        const bool isKilled = record.dataName.Str() == "killed";
        EXPECT_EQ(isKilled ? 0 : 1, record.registerState);
        TavoString item(isKilled ? "item" : "entry");
        EXPECT_EQ(isKilled, record.GetItemValue(item).IsEmpty());
        EXPECT_EQ(isKilled, Says(record.GetLastError().Str(), "did not finish"));
    }
    TAVO::TavoArray<ZRK::ZrDtMetaData> every;
    ASSERT_EQ(1, db_.MetaDataQueryDtAll(every)) << Error();
    EXPECT_EQ(2, every.GetSize()) << "the listing of every dataset keeps it too";
    // The lean listing: the same rows in the same order, the unfinished one
    // marked as not whole.
    std::vector<ZRK::ZrMtCatalogueEntry> entries;
    ASSERT_EQ(1, db_.MetaDataQueryDtEntries(entries)) << Error();
    ASSERT_EQ(static_cast<std::size_t>(every.GetSize()), entries.size());
    for (int i = 0; i < every.GetSize(); ++i) {
        SCOPED_TRACE(every[i].dataName.Str());
        EXPECT_EQ(every[i].tableName.Str(), entries[i].tableName.Str());
        EXPECT_EQ(every[i].dataName.Str(), entries[i].dataName.Str());
        EXPECT_FALSE(entries[i].ownDocument);
        EXPECT_EQ(every[i].registerState == 1, entries[i].whole);
    }

    // Both datasets share type, count and extent: each search that finds the
    // whole one must leave the other out.
    struct Search {
        const char* what;
        int type;
        const char* labelName;
        const char* labelValue;
        const char* condition;
    };
    const Search searches[] = {
        {"label", 0, "%", "text", nullptr},
        {"contains", 1, nullptr, nullptr, nullptr},
        {"record count", 2, nullptr, nullptr, "= 42"},
        {"type", 3, nullptr, nullptr, nullptr},
        {"intersects", 4, nullptr, nullptr, nullptr},
        {"label everywhere", 5, "%", "text", nullptr},
    };
    for (const Search& search : searches) {
        SCOPED_TRACE(search.what);
        ZRK::ZrMtQueryDtDef query;
        query.queryType = search.type;
        query.connection = source->GetConnectionInfo();
        if (search.labelName) query.labelName = search.labelName;
        if (search.labelValue) query.labelValue = search.labelValue;
        if (search.condition) query.condition = search.condition;
        query.literalText = 1;
        query.dtType = 3;
        query.bounds = TAVO::TavoRect2D(1.0, 1.0, 2.0, -1.0);
        const TAVO::TavoArray<ZRK::ZrDtMetaData> found = db_.MetaDataQueryDt(query);
        EXPECT_EQ(0, db_.LastOperationFailed()) << Error();
        std::vector<std::string> names;
        for (const ZRK::ZrDtMetaData& record : found) names.push_back(record.dataName.Str());
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) EXPECT_EQ("kept", name);
    }

    db_.SetBusyWait(3);
    ASSERT_EQ(1, Import(*killed, long_.Path())) << Error();
    EXPECT_EQ(elements_, zrtest::ElementCount(db_.ExportMetaData(killed.get()).Str()));
}

INSTANTIATE_TEST_SUITE_P(Points, UnfinishedImportTest, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             return std::string(info.param.name);
                         });

// Whether a claimant is gone is told only where its process id means
// something: on this machine, in this pid namespace.
TEST(ClaimantTest, OnlyAProcessOfThisMachineThatIsGoneCountsAsGone) {
    ASSERT_FALSE(ZRK::mt::ThisMachine().empty()) << "this system names no machine";
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(live, 0);
    const long now = static_cast<long>(time(nullptr));
    const auto claimant = [](long pid, long since) {
        return std::to_string(pid) + "." + std::to_string(since) + ".1@" + ZRK::mt::ThisMachine();
    };
    struct Case {
        std::string claimant;
        bool gone;
    };
    const Case cases[] = {
        {claimant(dead, now), true},
        {claimant(live, now), false},
        // The id of a claim made long before the process with it started
        // was given again.
        {claimant(live, 1000), true},
        {claimant(getpid(), 1000), false},
        {ZRK::mt::MakeClaimant(now, 7), false},
        // Written before the machine was named, or by another machine: its
        // age alone tells.
        {std::to_string(dead) + "." + std::to_string(now) + ".1", false},
        {std::to_string(dead) + "." + std::to_string(now) + ".1@0123456789abcdef:1", false},
        {"garbage@" + ZRK::mt::ThisMachine(), false},
        {"-5." + std::to_string(now) + ".1@" + ZRK::mt::ThisMachine(), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claimant);
        EXPECT_EQ(c.gone, ZRK::mt::ClaimantIsGone(c.claimant));
    }
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    EXPECT_TRUE(ZRK::mt::ClaimantIsGone(claimant(live, now))) << "killed and reaped";
}

}  // namespace
