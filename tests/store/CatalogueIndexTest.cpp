// The catalogue index: the label searches of the whole catalogue (every
// datasource's own documents, every dataset through every datasource) ask it
// which tables and datasets can hold the text, and their answers are exactly
// those of reading every table, whatever the text, whoever wrote the rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QueryCatalogue.h"
#include "ZrMtDocumentFields.h"
#include "ZrODBCCI.h"

namespace {

using querytest::Catalogue;
using TAVO::TavoString;

// A text longer than the 128 bytes a row holds, with a word past them.
const std::string& LongText() {
    static const std::string text = std::string(150, 'x') + " farbeyond";
    return text;
}

// Every record the two catalogue-wide label searches give: "ds <table>" and
// "dt <table> <dataset>", sorted; "failed: ..." when a search failed.
std::vector<std::string> Answers(ZRK::ZrMetaDatabase& db, const std::string& text, bool literal,
                                 const char* labelName = "%") {
    std::vector<std::string> answers;
    ZRK::ZrMtQueryDsDef sources;
    sources.queryType = ZRK::ZrMtDsQuery::kLabel;
    sources.labelName = labelName;
    sources.labelValue = text.c_str();
    sources.literalText = literal ? 1 : 0;
    for (const ZRK::ZrDsMetaData& record : db.MetaDataQueryDs(sources))
        answers.push_back("ds " + record.tableName.Str());
    if (db.LastOperationFailed()) return {"failed: " + db.GetLastError().Str()};
    ZRK::ZrMtQueryDtDef datasets;
    datasets.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
    datasets.labelName = labelName;
    datasets.labelValue = text.c_str();
    datasets.literalText = literal ? 1 : 0;
    for (const ZRK::ZrDtMetaData& record : db.MetaDataQueryDt(datasets))
        answers.push_back("dt " + record.tableName.Str() + " " + record.dataName.Str());
    if (db.LastOperationFailed()) return {"failed: " + db.GetLastError().Str()};
    std::sort(answers.begin(), answers.end());
    return answers;
}

// The same answers for a literal text in any item, as the catalogue query
// gives them: its own findings in the tables it holds, and the label
// searches' in those it names as not held.
std::vector<std::string> CatalogueAnswers(ZRK::ZrMetaDatabase& db, const std::string& text) {
    std::vector<ZRK::ZrMtCatalogueEntry> entries;
    std::vector<TavoString> unheld;
    if (!db.MetaDataQueryCatalogue(text.c_str(), entries, unheld)) {
        if (db.LastOperationFailed()) return {"failed: " + db.GetLastError().Str()};
        return {"not answered"};
    }
    std::vector<std::string> answers;
    for (const ZRK::ZrMtCatalogueEntry& entry : entries)
        answers.push_back(entry.ownDocument ? "ds " + entry.tableName.Str()
                                            : "dt " + entry.tableName.Str() + " " +
                                                  entry.dataName.Str());
    for (const std::string& answer : Answers(db, text, true))
        for (const TavoString& table : unheld)
            if (answer.compare(3, table.Str().size() + 1, table.Str() + " ") == 0 ||
                answer == "ds " + table.Str())
                answers.push_back(answer);
    std::sort(answers.begin(), answers.end());
    return answers;
}

struct Probe {
    const char* text;
    bool literal;
    const char* labelName;
};

// Texts of every kind: words of one document or many, letters in another
// case, non-ASCII letters, texts shorter than three characters, wildcards
// taken literally or as a pattern, a word only a kept whole text holds, text
// across two items (which no item holds), the separator of the index's
// texts, and an item name that decides.
const std::vector<Probe>& Probes() {
    static const std::vector<Probe> probes = {
        {"water", true, "%"},        {"WATER", true, "%"},       {"transport", true, "%"},
        {"Stra\xc3\x9f", true, "%"}, {"STRA\xc3\x9f", true, "%"}, {"e", true, "%"},
        {"ab", true, "%"},           {"%", true, "%"},           {"_", true, "%"},
        {"100% cov", true, "%"},     {"x_[1]", true, "%"},       {"w_ter", false, "%"},
        {"wat%r", false, "%"},       {"%", false, "%"},          {"farbeyond", true, "%"},
        {"surveyAlpha", true, "%"},  {"a\x1f" "b", true, "%"},    {"water", true, "title"},
        {"Alpha", true, "title"},    {"nowhere at all", true, "%"}, {"coast", true, "%"},
        {"O'Brien", true, "%"},      {"\xc3\x89", true, "%"},     {"ocean", false, "%"},
    };
    return probes;
}

// What a write adds to or takes from a label search's answers ("ds <table>"
// or "dt <table> <dataset>"; "ALPHA" and "BETA" stand for their tables).
struct AnswerChange {
    const char* text;
    std::vector<std::string> appear;
    std::vector<std::string> vanish;
};

class CatalogueIndexTest;

struct LibraryWrite {
    const char* what;
    std::function<void(CatalogueIndexTest&)> prepare;  // behind the library's back, or null
    std::function<void(CatalogueIndexTest&)> write;
    std::vector<AnswerChange> changes;
};

class CatalogueIndexTest : public querytest::CatalogueTest {
protected:
    void SetUp() override {
        querytest::CatalogueTest::SetUp();
        if (HasFatalFailure()) return;
        // Real documents as datasets of a third datasource, one with a text
        // the rows cannot hold whole.
        ImportFile(delta, "coastal", zrtest::Fixture("catalogue/iso19139-coastal-gml32.xml"));
        ImportFile(delta, "sea", zrtest::Fixture("catalogue/fgdc-sea-surface-global.xml"));
        ImportFile(delta, "ocean", zrtest::Fixture("placed/world_ocean.xml"));
        zrtest::TempFile longDocument(querytest::Document("<idinfo><title>" + LongText() +
                                                          "</title><theme>\xc3\x89" "cole</theme>"
                                                          "</idinfo>"));
        ImportFile(delta, "long", longDocument.Path());
    }

    Catalogue& c() { return *catalogue; }

    void ImportFile(ZRK::ZrDataSource& source, const std::string& name, const std::string& path) {
        datasets.push_back(std::make_unique<ZRK::ZrDataset>(
            &source, name.c_str(), 1, TAVO::TavoRect2D(0, 10, 10, 0), 1));
        TavoString file(path.c_str());
        ASSERT_TRUE(c().db.ImportMetaData(datasets.back().get(), file))
            << name << ": " << c().db.GetLastError().Cstr();
    }

    // The answers through the index, and those of reading every table (the
    // index made to hold no table); the store is left as it was.
    void ExpectExact(const Probe& probe, const std::string& when) {
        const std::vector<std::string> indexed = Answers(c().db, probe.text, probe.literal,
                                                         probe.labelName);
        const std::vector<std::string> held = HeldTables();
        c().store.Exec("Update KyMtCatalogueState Set KyMtClean = KyMtClean + 10");
        const std::vector<std::string> exact = Answers(c().db, probe.text, probe.literal,
                                                       probe.labelName);
        c().store.Exec("Update KyMtCatalogueState Set KyMtClean = KyMtClean - 10");
        EXPECT_EQ(exact, indexed) << when << ": '" << probe.text << "' in " << probe.labelName;
        EXPECT_EQ(held, HeldTables());
        if (!probe.literal || std::string(probe.labelName) != "%") return;
        // The separator that joins the index's texts is the one text it
        // leaves to the label searches.
        const bool separated = std::string(probe.text).find('\x1f') != std::string::npos;
        EXPECT_EQ(separated ? std::vector<std::string>{"not answered"} : exact,
                  CatalogueAnswers(c().db, probe.text))
            << when << ": '" << probe.text << "' through the catalogue query";
    }

    void ExpectAllExact(const std::string& when) {
        for (const Probe& probe : Probes()) ExpectExact(probe, when);
    }

    std::vector<std::string> HeldTables() {
        std::vector<std::string> tables;
        for (const auto& row :
             c().store.Rows("Select KyMtTableName From KyMtCatalogueState Where KyMtClean = 1 "
                            "Order By KyMtTableName",
                            1))
            tables.push_back(row[0]);
        return tables;
    }

    bool Held(ZRK::ZrDataSource& source) {
        const std::vector<std::string> held = HeldTables();
        return std::find(held.begin(), held.end(), c().TableOf(source)) != held.end();
    }

    static const std::vector<LibraryWrite>& LibraryWrites();

    // SQLite: the triggers that mark the table changed, by name, sorted.
    std::vector<std::string> TrackingTriggers(const std::string& table) {
        std::vector<std::string> names;
        for (const auto& row : c().store.Rows("Select name From sqlite_master Where type = "
                                              "'trigger' And tbl_name = '" + table +
                                                  "' And name Like '%\\_Cx%' Escape '\\' "
                                                  "Order By name",
                                              1))
            names.push_back(row[0]);
        return names;
    }

    // The index's rows as "table|KyMtnDs|name|date|texts", the texts of each row
    // sorted (the store joins them in no set order) and read whole, the rows
    // sorted.
    std::vector<std::string> IndexRows() {
        std::vector<std::string> rows;
        ZRK::ZrODBCCICursor cursor(&c().store.Inspect());
        char key[512];
        std::string joined;
        try {
            cursor.Open(0);
            cursor.Prepare("Select KyMtTableName || '|' || Cast(KyMtnDs As varchar(4)) || '|' || "
                           "KyMtDataName || '|' || Coalesce(KyMtDate,'undated'),KyMtText From "
                           "KyMtCatalogue");
            cursor.DefineByPos(1, key, sizeof key, nullptr, ZRK::ZR_ODBC_TEXT);
            cursor.Execute(__LINE__, __FILE__);
            while (cursor.Fetch() == ZRK::ZR_FETCH_ROW) {
                cursor.GetLongText(2, joined);
                std::vector<std::string> texts(1);
                for (char ch : joined) {
                    if (ch == '\x1f')
                        texts.emplace_back();
                    else
                        texts.back() += ch;
                }
                std::sort(texts.begin(), texts.end());
                std::string line = key;
                for (const std::string& text : texts) line += "|" + text;
                rows.push_back(line);
            }
            cursor.Close();
        } catch (ZRK::ZrODBCCIException* thrown) {
            const std::unique_ptr<ZRK::ZrODBCCIException> failure(thrown);
            ADD_FAILURE() << "cannot read the index: " << failure->Describe();
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The answers with ALPHA and BETA replaced by their tables.
    std::vector<std::string> Named(const std::vector<std::string>& answers) {
        std::vector<std::string> named;
        for (std::string answer : answers) {
            for (const auto& [mark, source] :
                 {std::make_pair("ALPHA", &c().alpha), std::make_pair("BETA", &c().beta)}) {
                const std::size_t at = answer.find(mark);
                if (at != std::string::npos)
                    answer.replace(at, std::strlen(mark), c().TableOf(*source));
            }
            named.push_back(answer);
        }
        return named;
    }

    static bool Contains(const std::vector<std::string>& answers, const std::string& answer) {
        return std::find(answers.begin(), answers.end(), answer) != answers.end();
    }

    // Through a record of alpha's (dataset empty: its own) as the queries
    // hand them out.
    void SetThroughRecord(const std::string& dataset, const char* item, const char* value) {
        TavoString itemName(item), text(value);
        if (dataset.empty()) {
            TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
            ASSERT_EQ(1, c().db.MetaDataQueryDsAll(sources));
            for (ZRK::ZrDsMetaData& source : sources)
                if (source.tableName.Str() == c().TableOf(c().alpha)) {
                    ASSERT_EQ(1, source.SetItemValue(itemName, text))
                        << source.GetLastError().Cstr();
                    return;
                }
        } else {
            TAVO::TavoDsConnection alpha = c().alpha.GetConnectionInfo();
            TAVO::TavoArray<ZRK::ZrDtMetaData> listed;
            ASSERT_EQ(1, c().db.MetaDataQueryDtAll(alpha, listed));
            for (ZRK::ZrDtMetaData& record : listed)
                if (record.dataName.Str() == dataset) {
                    ASSERT_EQ(1, record.SetItemValue(itemName, text))
                        << record.GetLastError().Cstr();
                    return;
                }
        }
        FAIL() << "no record of " << dataset;
    }

    // The store object opened again, with the schema as the store now has it.
    void ReopenStore() {
        c().db.CloseMtDataBase();
        ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
    }

    void Update(const char* dataset, const char* item, const std::string& value) {
        TAVO::TavoDsConnection alpha = c().alpha.GetConnectionInfo();
        TavoString itemName(item), text(value.c_str());
        ASSERT_EQ(1, c().db.UpdateMetaData(alpha, itemName, text, TavoString(dataset)))
            << c().db.GetLastError().Cstr();
    }

    void Rename(const std::string& from, const char* to) {
        TAVO::TavoDsConnection alpha = c().alpha.GetConnectionInfo();
        TAVO::TavoArray<ZRK::ZrDtMetaData> listed;
        ASSERT_EQ(1, c().db.MetaDataQueryDtAll(alpha, listed));
        for (ZRK::ZrDtMetaData record : listed)
            if (record.dataName.Str() == from) {
                TavoString old(from.c_str());
                record.dataName = to;
                ASSERT_EQ(1, c().db.UpdateMetaInfo(alpha, old, record))
                    << c().db.GetLastError().Cstr();
                return;
            }
        FAIL() << "no dataset " << from;
    }

    // A row of alpha's own document bearing a dataset's name, written by
    // hand, the index then made to hold the table again.
    void AddOwnRowNamed(const char* dataset, const char* item, const char* value) {
        c().store.Exec("Insert Into " + c().TableOf(c().alpha) +
                       "(KyRID,KyMtNO,KyMtDataName,KyMtName,KyMtParentName,KyMtLevel,KyMtValueStr,"
                       "KyMtnDs) Values(9100,1,'" + dataset + "','" + item + "','idinfo',3,'" +
                       value + "',1)");
        ASSERT_FALSE(Held(c().alpha));
        ASSERT_EQ(1, c().db.IndexCatalogue(false)) << c().db.GetLastError().Cstr();
        ASSERT_TRUE(Held(c().alpha));
    }

    // Rows deleted by plain SQL, each from a table the index holds: an item
    // holding a searched text, a whole text kept beside its row, and every
    // row of a dataset's document. The table is then no longer held, and the
    // catalogue query answers as reading every table: the text is not found.
    void ExpectDeletionsBehindTheBackFollowed() {
        const std::string alpha = c().TableOf(c().alpha);
        const std::string beta = c().TableOf(c().beta);
        const std::string deltaTable = c().TableOf(delta);
        struct Deletion {
            const char* what;
            std::string statement;
            ZRK::ZrDataSource* source;
            const char* text;
            std::string lost;
        };
        const std::vector<Deletion> deletions = {
            {"an item row", "Delete From " + beta + " Where KyMtValueStr = 'transport'", &c().beta,
             "transport", "dt " + beta + " parcels"},
            {"a kept whole text",
             "Delete From KyMtExactContent Where KyMtTableName = '" + deltaTable +
                 "' And KyMtText Like '%keptbyhand'",
             &delta, "keptbyhand", "dt " + deltaTable + " long"},
            {"a dataset's whole document",
             "Delete From " + alpha + " Where KyMtnDs = 0 And KyMtDataName = 'rivers'", &c().alpha,
             "Rivers water", "dt " + alpha + " rivers"},
        };
        for (const Deletion& deletion : deletions) {
            ASSERT_EQ(1, c().db.IndexCatalogue(false)) << c().db.GetLastError().Cstr();
            ASSERT_TRUE(Held(*deletion.source)) << deletion.what;
            ASSERT_TRUE(Contains(CatalogueAnswers(c().db, deletion.text), deletion.lost))
                << deletion.what;
            c().store.Exec(deletion.statement);
            EXPECT_FALSE(Held(*deletion.source)) << deletion.what;
            const std::vector<std::string> answers = CatalogueAnswers(c().db, deletion.text);
            EXPECT_FALSE(Contains(answers, deletion.lost)) << deletion.what;
            EXPECT_EQ(Answers(c().db, deletion.text, true), answers) << deletion.what;
        }
        ExpectAllExact("after rows deleted behind the library's back");
    }

    // The triggers as an earlier version of the library made them, which
    // followed added and changed rows only: with kept the kept texts' one,
    // else those of the metadata tables.
    void TrackAsBeforeDeletionsWereFollowed(bool kept) {
        if (kept && c().store.IsPostgres())
            c().store.Exec("Create Or Replace Trigger KyMtCatalogueKeptTouch After Insert Or "
                           "Update On KyMtExactContent For Each Row Execute Procedure "
                           "KyMtCatalogueKeptTouch()");
        else if (kept)
            c().store.Exec("Drop Trigger KyMtCatalogueKeptRemove");
        if (kept) return;
        if (c().store.IsPostgres()) {
            for (const auto& row : c().store.Rows("Select KyMtTableName From KyMtDSRegister", 1)) {
                const std::string& table = row[0];
                c().store.Exec("Create Or Replace Trigger KyMtCatalogueTouch After Insert Or "
                               "Update On " + table + " For Each Statement Execute Procedure "
                               "KyMtCatalogueTouch('" + table + "')");
            }
            return;
        }
        for (const auto& row : c().store.Rows("Select name From sqlite_master Where type = "
                                              "'trigger' And name Like '%\\_CxRemove' Escape "
                                              "'\\'",
                                              1))
            c().store.Exec("Drop Trigger " + row[0]);
    }

    void ExpectUntrustedUntilReopenedForWriting(bool kept);

    ZRK::ZrDataSource delta{querytest::Connection(16, "delta-host", "sea", "SQL Server", "eve"),
                            "Ocean archive"};
    std::vector<std::unique_ptr<ZRK::ZrDataset>> datasets;
};

TEST_P(CatalogueIndexTest, HoldsEveryImportedTableAndAnswersAsReadingEveryTable) {
    for (ZRK::ZrDataSource* source : {&c().alpha, &c().beta, &delta})
        EXPECT_TRUE(Held(*source)) << c().TableOf(*source);
    ExpectAllExact("after the imports");
    // What the fixture finds, so that the comparisons above compare answers.
    const std::string alpha = c().TableOf(c().alpha);
    EXPECT_EQ(std::vector<std::string>({"dt " + alpha + " a_1", "dt " + alpha + " rivers"}),
              Answers(c().db, "water", true));
    EXPECT_EQ(std::vector<std::string>{"dt " + c().TableOf(delta) + " long"},
              Answers(c().db, "farbeyond", true));
    EXPECT_TRUE(Answers(c().db, "surveyAlpha", true).empty());
    EXPECT_TRUE(Answers(c().db, "a\x1f" "b", true).empty());
    EXPECT_EQ(querytest::LikeIsCaseInsensitive(), !Answers(c().db, "WATER", true).empty());
}

TEST_P(CatalogueIndexTest, ReadsOnlyTheTablesThatCanHoldTheText) {
    zrtest::StatementLog& log = c().Trace();
    EXPECT_EQ(std::vector<std::string>{"dt " + c().TableOf(delta) + " long"},
              Answers(c().db, "farbeyond", true));
    for (const std::string& statement : log.Statements()) {
        EXPECT_EQ(std::string::npos, statement.find("From " + c().TableOf(c().alpha) + " "))
            << statement;
        EXPECT_EQ(std::string::npos, statement.find("From " + c().TableOf(c().beta) + " "))
            << statement;
    }
}

TEST_P(CatalogueIndexTest, RowsWrittenBehindTheLibrarysBackAreFoundAndLostExactly) {
    const std::string alpha = c().TableOf(c().alpha);
    const std::string beta = c().TableOf(c().beta);
    const std::string deltaTable = c().TableOf(delta);
    const std::vector<std::string> transport = {"dt " + alpha + " roads", "dt " + beta + " parcels"};
    ASSERT_EQ(transport, Answers(c().db, "transport", true));
    // A text changed in place: found where it now is, not where it was.
    c().store.Exec("Update " + alpha +
                   " Set KyMtValueStr = 'behindtheback' Where KyMtDataName = 'roads' And "
                   "KyMtValueStr = 'transport'");
    EXPECT_FALSE(Held(c().alpha));
    EXPECT_EQ(std::vector<std::string>{"dt " + alpha + " roads"},
              Answers(c().db, "behindtheback", true));
    EXPECT_EQ(std::vector<std::string>{"dt " + beta + " parcels"},
              Answers(c().db, "transport", true));
    // A row added to a datasource's own document.
    c().store.Exec("Insert Into " + beta +
                   "(KyRID,KyMtNO,KyMtName,KyMtParentName,KyMtLevel,KyMtValueStr,KyMtnDs) "
                   "Values(9000,1,'note','idinfo',3,'addedbyhand',1)");
    EXPECT_FALSE(Held(c().beta));
    EXPECT_EQ(std::vector<std::string>{"ds " + beta}, Answers(c().db, "addedbyhand", true));
    // A whole text kept beside its row, changed.
    c().store.Exec("Update KyMtExactContent Set KyMtText = '" + std::string(150, 'y') +
                   " keptbyhand' Where KyMtTableName = '" + deltaTable +
                   "' And KyMtText Like '%farbeyond'");
    EXPECT_FALSE(Held(delta));
    EXPECT_EQ(std::vector<std::string>{"dt " + deltaTable + " long"},
              Answers(c().db, "keptbyhand", true));
    ExpectAllExact("after rows written behind the library's back");
    // The next import into a table indexes it whole again.
    c().ImportDataset(c().alpha, {"lakes", 1, TAVO::TavoRect2D(0, 1, 1, 0), 3, "Lakes", "water"});
    EXPECT_TRUE(Held(c().alpha));
    EXPECT_EQ(std::vector<std::string>{"dt " + alpha + " roads"},
              Answers(c().db, "behindtheback", true));
    ExpectAllExact("after the next import");
    ExpectDeletionsBehindTheBackFollowed();
}

TEST_P(CatalogueIndexTest, AnswersStayExactThroughEveryLibraryWrite) {
    TAVO::TavoDsConnection alpha = c().alpha.GetConnectionInfo();
    TavoString item("theme"), value("Rewritten water"), none, rivers("rivers");
    ASSERT_EQ(1, c().db.UpdateMetaData(alpha, item, value, none));
    ExpectAllExact("after UpdateMetaData");
    ZRK::ZrDtMetaData renamed;
    TAVO::TavoArray<ZRK::ZrDtMetaData> listed;
    ASSERT_EQ(1, c().db.MetaDataQueryDtAll(alpha, listed));
    for (const ZRK::ZrDtMetaData& dataset : listed)
        if (dataset.dataName.Str() == "rivers") renamed = dataset;
    renamed.dataName = "streams";
    ASSERT_EQ(1, c().db.UpdateMetaInfo(alpha, rivers, renamed)) << c().db.GetLastError().Cstr();
    ExpectAllExact("after a rename");
    EXPECT_EQ(std::vector<std::string>({"ds " + c().TableOf(c().alpha),
                                        "dt " + c().TableOf(c().alpha) + " a_1",
                                        "dt " + c().TableOf(c().alpha) + " streams"}),
              Answers(c().db, "water", true));
    ASSERT_EQ(1, c().db.DeleteMetaData(&c().Dataset("a_1")));
    ASSERT_EQ(1, c().db.DeleteMetaData(&c().beta));
    ExpectAllExact("after both deletions");
    // Stored again, over the stored document.
    zrtest::TempFile replacement(querytest::Document("<idinfo><title>Replaced</title>"
                                                     "<theme>replacedtheme</theme></idinfo>"));
    TavoString path(replacement.Path().c_str());
    ASSERT_EQ(1, c().db.ImportMetaData(&c().Dataset("roads"), path, ZRK::ZrMtImportMode::Replace));
    EXPECT_TRUE(Held(c().alpha));
    EXPECT_EQ(std::vector<std::string>{"dt " + c().TableOf(c().alpha) + " roads"},
              Answers(c().db, "replacedtheme", true));
    ExpectAllExact("after a replacing import");
}

// Each library write, one after the other on one catalogue: a datasource's
// own item and a dataset's through their records and through the store, a
// text longer than its row, a rename, both deletions, and a dataset's writes
// that reach rows of the datasource's own document bearing its name.
const std::vector<LibraryWrite>& CatalogueIndexTest::LibraryWrites() {
    static const std::vector<LibraryWrite> writes = {
        {"SetItemValue on a datasource's record",
         nullptr,
         [](CatalogueIndexTest& t) { t.SetThroughRecord("", "theme", "ownrecordtext"); },
         {{"ownrecordtext", {"ds ALPHA"}, {}}, {"survey", {}, {"ds ALPHA"}}}},
        {"SetItemValue on a dataset's record",
         nullptr,
         [](CatalogueIndexTest& t) { t.SetThroughRecord("roads", "theme", "dtrecordtext"); },
         {{"dtrecordtext", {"dt ALPHA roads"}, {}}, {"transport", {}, {"dt ALPHA roads"}}}},
        {"UpdateMetaData of a datasource's item",
         nullptr,
         [](CatalogueIndexTest& t) { t.Update("", "origin", "ownupdated"); },
         {{"ownupdated", {"ds ALPHA"}, {}}, {"O'Brien", {}, {"ds ALPHA"}}}},
        {"UpdateMetaData of a dataset's item, longer than its row",
         nullptr,
         [](CatalogueIndexTest& t) { t.Update("a_1", "title", std::string(150, 'z') + " wholeword"); },
         {{"wholeword", {"dt ALPHA a_1"}, {}}, {"A one", {}, {"dt ALPHA a_1"}}}},
        {"a dataset's rename",
         nullptr,
         [](CatalogueIndexTest& t) { t.Rename("rivers", "streams"); },
         {{"Rivers water", {"dt ALPHA streams"}, {"dt ALPHA rivers"}}}},
        {"a dataset's deletion",
         nullptr,
         [](CatalogueIndexTest& t) {
             ASSERT_EQ(1, t.c().db.DeleteMetaData(&t.c().Dataset("ab1")))
                 << t.c().db.GetLastError().Cstr();
         },
         {{"AB one", {}, {"dt ALPHA ab1"}}}},
        {"a datasource's deletion",
         nullptr,
         [](CatalogueIndexTest& t) {
             ASSERT_EQ(1, t.c().db.DeleteMetaData(&t.c().beta)) << t.c().db.GetLastError().Cstr();
         },
         {{"cadastre", {}, {"ds BETA"}}}},
        {"UpdateMetaData of a dataset's item that the own document holds under its name",
         [](CatalogueIndexTest& t) { t.AddOwnRowNamed("roads", "theme", "ownbyname"); },
         [](CatalogueIndexTest& t) { t.Update("roads", "theme", "namedboth"); },
         {{"ownbyname", {}, {"ds ALPHA"}}, {"namedboth", {"ds ALPHA", "dt ALPHA roads"}, {}}}},
        {"a dataset's deletion that takes rows of the own document",
         nullptr,
         [](CatalogueIndexTest& t) {
             ASSERT_EQ(1, t.c().db.DeleteMetaData(&t.c().Dataset("roads")))
                 << t.c().db.GetLastError().Cstr();
         },
         {{"namedboth", {}, {"ds ALPHA", "dt ALPHA roads"}}}},
    };
    return writes;
}

TEST_P(CatalogueIndexTest, EveryLibraryWriteKeepsItsTableHeldAndIndexedAsAFreshIndexWould) {
    const std::vector<std::string> held = HeldTables();
    ASSERT_EQ(static_cast<std::size_t>(c().store.Count("Select Count(1) From KyMtDSRegister")),
              held.size());
    for (const LibraryWrite& write : LibraryWrites()) {
        SCOPED_TRACE(write.what);
        if (write.prepare) write.prepare(*this);
        if (HasFatalFailure()) return;
        std::vector<std::vector<std::string>> before;
        for (const AnswerChange& change : write.changes) {
            before.push_back(Answers(c().db, change.text, true));
            for (const std::string& answer : Named(change.vanish))
                ASSERT_TRUE(Contains(before.back(), answer)) << change.text << ": " << answer;
        }
        write.write(*this);
        if (HasFatalFailure()) return;
        EXPECT_EQ(held, HeldTables());
        const std::vector<std::string> kept = IndexRows();
        ASSERT_EQ(1, c().db.IndexCatalogue(true)) << c().db.GetLastError().Cstr();
        EXPECT_EQ(IndexRows(), kept);
        for (std::size_t i = 0; i < write.changes.size(); ++i) {
            const AnswerChange& change = write.changes[i];
            std::vector<std::string> expected;
            for (const std::string& answer : before[i])
                if (!Contains(Named(change.vanish), answer)) expected.push_back(answer);
            for (const std::string& answer : Named(change.appear)) expected.push_back(answer);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, Answers(c().db, change.text, true)) << change.text;
        }
    }
    ExpectAllExact("after every library write");
    // A write behind the library's back still marks its table, after all of
    // them.
    c().store.Exec("Update " + c().TableOf(c().alpha) +
                   " Set KyMtValueStr = 'byhand' Where KyMtValueStr = 'Rivers water'");
    EXPECT_FALSE(Held(c().alpha));
    EXPECT_EQ(std::vector<std::string>{"dt " + c().TableOf(c().alpha) + " streams"},
              Answers(c().db, "byhand", true));
}

// A store whose tables an earlier library followed under other trigger
// names: the next write into a table replaces them, and the table is
// followed throughout.
TEST_P(CatalogueIndexTest, TriggersOfAnEarlierLibraryAreReplacedAtTheNextWrite) {
    if (c().store.IsPostgres()) GTEST_SKIP() << "the statement trigger kept its name";
    const std::string alpha = c().TableOf(c().alpha);
    const std::vector<std::string> current = TrackingTriggers(alpha);
    ASSERT_EQ(3u, current.size());
    for (const std::string& trigger : current) c().store.Exec("Drop Trigger " + trigger);
    const std::string mark = " Begin Update KyMtCatalogueState Set KyMtClean = 0 Where "
                             "KyMtTableName = '" + alpha + "' And KyMtClean <> 0; End";
    c().store.Exec("Create Trigger " + alpha + "_CxAdd After Insert On " + alpha + mark);
    c().store.Exec("Create Trigger " + alpha + "_CxChange After Update Of KyRID,KyMtnDs,"
                   "KyMtDataName,KyMtValueStr On " + alpha + mark);
    ASSERT_EQ(std::vector<std::string>({alpha + "_CxAdd", alpha + "_CxChange"}),
              TrackingTriggers(alpha));
    ReopenStore();
    Update("", "theme", "aftertheupgrade");
    EXPECT_TRUE(Held(c().alpha));
    EXPECT_EQ(current, TrackingTriggers(alpha));
    EXPECT_EQ(std::vector<std::string>{"ds " + alpha}, Answers(c().db, "aftertheupgrade", true));
    // Followed under the new names: an insert and an update by hand.
    c().store.Exec("Insert Into " + alpha +
                   "(KyRID,KyMtNO,KyMtName,KyMtParentName,KyMtLevel,KyMtValueStr,KyMtnDs) "
                   "Values(9200,1,'note','idinfo',3,'insertedbyhand',1)");
    EXPECT_FALSE(Held(c().alpha));
    ASSERT_EQ(1, c().db.IndexCatalogue(false)) << c().db.GetLastError().Cstr();
    ASSERT_TRUE(Held(c().alpha));
    c().store.Exec("Update " + alpha + " Set KyMtValueStr = 'updatedbyhand' Where KyRID = 9200");
    EXPECT_FALSE(Held(c().alpha));
    EXPECT_EQ(std::vector<std::string>{"ds " + alpha}, Answers(c().db, "updatedbyhand", true));
}

TEST_P(CatalogueIndexTest, AStoreWithoutTheIndexIsGivenOneWhenOpenedForWriting) {
    const std::vector<std::string> before = Answers(c().db, "water", true);
    std::vector<std::string> tables;
    for (ZRK::ZrDataSource* source : {&c().alpha, &c().beta, &delta})
        tables.push_back(c().TableOf(*source));
    c().db.CloseMtDataBase();
    // As a store made before the index: its triggers on the metadata tables
    // go with the table they write to.
    if (c().store.IsPostgres()) {
        c().store.Exec("Drop Function KyMtCatalogueTouch() Cascade");
        c().store.Exec("Drop Function KyMtCatalogueKeptTouch() Cascade");
    } else {
        for (const std::string& table : tables)
            for (const std::string& trigger : TrackingTriggers(table))
                c().store.Exec("Drop Trigger " + trigger);
        c().store.Exec("Drop Trigger KyMtCatalogueKeptAdd");
        c().store.Exec("Drop Trigger KyMtCatalogueKeptChange");
        c().store.Exec("Drop Trigger KyMtCatalogueKeptRemove");
        c().store.Exec("Drop Table KyMtCatalogueText");
    }
    c().store.Exec("Drop Table KyMtCatalogue");
    c().store.Exec("Drop Table KyMtCatalogueState");

    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    EXPECT_EQ(before, Answers(reader, "water", true));
    EXPECT_EQ(0, reader.IndexCatalogue(true));
    c().store.Inspect().ExecStatCount("Select Count(1) From KyMtCatalogue", "test");
    EXPECT_TRUE(c().store.Inspect().LastStatementFailed()) << "a reader made the index";
    reader.CloseMtDataBase();

    std::vector<std::pair<int, int>> progress;
    ZRK::ZrMetaDatabase writer;
    writer.SetCatalogueProgress([&](int done, int total) { progress.emplace_back(done, total); });
    ASSERT_EQ(1, writer.OpenMtDataBase(c().store.Record())) << writer.GetLastError().Cstr();
    const int registered = c().store.Count("Select Count(1) From KyMtDSRegister");
    ASSERT_EQ(static_cast<std::size_t>(registered), progress.size());
    EXPECT_EQ(std::make_pair(registered, registered), progress.back());
    EXPECT_EQ(static_cast<std::size_t>(registered), HeldTables().size());
    EXPECT_EQ(before, Answers(writer, "water", true));
    writer.CloseMtDataBase();
    ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record()));
    ExpectAllExact("after the index was made on opening");
    // Rebuilt whole on demand, with the same answers.
    EXPECT_EQ(1, c().db.IndexCatalogue(true)) << c().db.GetLastError().Cstr();
    ExpectAllExact("after the index was rebuilt");
}

// A store whose tables were tracked before deletions were followed may hold
// index rows of deleted rows in tables it marks held: a reader does not
// search through the index, and opening it for writing indexes and tracks
// those tables again.
void CatalogueIndexTest::ExpectUntrustedUntilReopenedForWriting(bool kept) {
    const std::string alpha = c().TableOf(c().alpha);
    const std::string deltaTable = c().TableOf(delta);
    const char* text = kept ? "farbeyond" : "Rivers water";
    const std::string lost = kept ? "dt " + deltaTable + " long" : "dt " + alpha + " rivers";
    ASSERT_TRUE(Contains(CatalogueAnswers(c().db, text), lost));
    TrackAsBeforeDeletionsWereFollowed(kept);
    c().store.Exec(kept ? "Delete From KyMtExactContent Where KyMtTableName = '" + deltaTable +
                              "' And KyMtText Like '%farbeyond'"
                        : "Delete From " + alpha + " Where KyMtnDs = 0 And KyMtDataName = 'rivers'");
    ZRK::ZrDataSource& source = kept ? delta : c().alpha;
    ASSERT_TRUE(Held(source)) << "the earlier triggers followed the deletion";
    const std::vector<std::string> exact = Answers(c().db, text, true);
    ASSERT_FALSE(Contains(exact, lost));

    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    EXPECT_EQ(exact, Answers(reader, text, true));
    EXPECT_EQ(std::vector<std::string>{"not answered"}, CatalogueAnswers(reader, text))
        << "a reader searched through the index";
    reader.CloseMtDataBase();
    EXPECT_TRUE(Held(source)) << "a reader changed the store";

    std::vector<std::pair<int, int>> progress;
    c().db.CloseMtDataBase();
    c().db.SetCatalogueProgress([&](int done, int total) { progress.emplace_back(done, total); });
    ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
    const int registered = c().store.Count("Select Count(1) From KyMtDSRegister");
    EXPECT_EQ(static_cast<std::size_t>(registered), progress.size())
        << "every table tracked the earlier way is indexed again";
    EXPECT_TRUE(Held(source));
    EXPECT_EQ(exact, CatalogueAnswers(c().db, text));
    for (const std::string& row : IndexRows())
        EXPECT_EQ(std::string::npos, row.find(text)) << row;
    // Tracked again: the next deletion marks the table changed.
    c().store.Exec(kept ? "Delete From KyMtExactContent Where KyMtTableName = '" + deltaTable + "'"
                        : "Delete From " + alpha + " Where KyMtnDs = 0 And KyMtDataName = 'roads'");
    EXPECT_FALSE(Held(source));
    ExpectAllExact("after the store was tracked again");
}

TEST_P(CatalogueIndexTest, AStoreTrackedWithoutDeletionsIsNotTrusted) {
    ExpectUntrustedUntilReopenedForWriting(false);
}

TEST_P(CatalogueIndexTest, AStoreWhoseKeptTextsWereTrackedWithoutDeletionsIsNotTrusted) {
    ExpectUntrustedUntilReopenedForWriting(true);
}

TEST_P(CatalogueIndexTest, AStoreOpenedForReadingSearchesThroughTheIndex) {
    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    for (const Probe& probe : Probes())
        EXPECT_EQ(Answers(c().db, probe.text, probe.literal, probe.labelName),
                  Answers(reader, probe.text, probe.literal, probe.labelName))
            << probe.text;
    EXPECT_EQ(0, reader.IndexCatalogue(false));
    EXPECT_TRUE(reader.LastOperationFailed());
}

// Every registered document, "ds <table>" or "dt <table> <dataset>", with
// the date the reader finds in its export ("" for none).
std::map<std::string, std::string> ExportedDates(ZRK::ZrMetaDatabase& db) {
    std::map<std::string, std::string> dates;
    const auto dateOf = [](const TavoString& document) {
        const ZRK::XmlParse parsed = ZRK::ParseXml(document.Str(), true, ZRK::kDocumentDepth);
        return parsed.ok ? ZRK::ReadDocumentFields(parsed.root).date : std::string();
    };
    TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
    EXPECT_EQ(1, db.MetaDataQueryDsAll(sources)) << db.GetLastError().Cstr();
    for (ZRK::ZrDsMetaData& source : sources) {
        dates["ds " + source.tableName.Str()] = dateOf(db.ExportMetaData(source));
        TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
        EXPECT_EQ(1, db.MetaDataQueryDtAll(source, datasets)) << db.GetLastError().Cstr();
        for (ZRK::ZrDtMetaData& dataset : datasets)
            dates["dt " + source.tableName.Str() + " " + dataset.dataName.Str()] =
                dateOf(db.ExportMetaData(dataset));
    }
    return dates;
}

class CatalogueDatesTest : public CatalogueIndexTest {
protected:
    void SetUp() override {
        CatalogueIndexTest::SetUp();
        if (HasFatalFailure()) return;
        // Every fixture document that imports, as datasets of one more
        // datasource: ISO 19139, 19115-2 and -3 and FGDC dates of a day, a
        // time with and without a zone, documents without a date, and
        // documents in other character sets (the index dates each as its
        // export, in UTF-8, reads).
        TavoString own(zrtest::Fixture("catalogue/iso19115-2-imagery.xml").c_str());
        ASSERT_EQ(1, c().db.ImportMetaData(&archive, own)) << c().db.GetLastError().Cstr();
        for (const char* file :
             {"catalogue/fgdc-parcels-undated.xml", "catalogue/fgdc-sea-surface-global.xml",
              "catalogue/iso19115-2-imagery.xml", "catalogue/iso19115-3-soils-v1.xml",
              "catalogue/iso19115-3-transport-v2.xml", "catalogue/iso19139-coastal-gml32.xml",
              "placed/fgdc_reef.xml", "placed/no_extent.xml", "placed/two_islands.xml",
              "placed/world_ocean.xml", "iso19139_latin1.xml", "iso19139_utf8.xml",
              "gb2312.xml", "no_declaration.xml", "worked_example.xml", "charsets/utf-8.xml",
              "charsets/iso-8859-1.xml", "charsets/windows-1252.xml", "charsets/utf-16le-bom.xml"})
            ImportFile(archive, file, zrtest::Fixture(file));
    }

    // The index's date of each registered document beside its export's.
    void ExpectDatedAsExported(const std::string& when) {
        std::map<std::string, std::string> indexed;
        for (const auto& row : c().store.Rows(
                 "Select KyMtTableName,KyMtnDs,KyMtDataName,KyMtDate From KyMtCatalogue", 4))
            indexed[(row[1] == "1" ? "ds " + row[0] : "dt " + row[0] + " " + row[2])] =
                row[3] == "<null>" ? "" : row[3];
        const std::map<std::string, std::string> exported = ExportedDates(c().db);
        std::map<std::string, std::string> queried;
        std::vector<ZRK::ZrMtCatalogueDate> dates;
        std::vector<TavoString> unheld;
        ASSERT_EQ(1, c().db.MetaDataQueryCatalogueDates(dates, unheld))
            << when << ": " << c().db.GetLastError().Cstr();
        EXPECT_TRUE(unheld.empty()) << when;
        for (const ZRK::ZrMtCatalogueDate& dated : dates)
            queried[dated.entry.ownDocument ? "ds " + dated.entry.tableName.Str()
                                            : "dt " + dated.entry.tableName.Str() + " " +
                                                  dated.entry.dataName.Str()] = dated.date.Str();
        int dated = 0;
        for (const auto& [document, date] : exported) {
            // A document without a text has no index row, and no date.
            const auto found = indexed.find(document);
            EXPECT_EQ(date, found == indexed.end() ? "" : found->second) << when << ": " << document;
            const auto given = queried.find(document);
            EXPECT_EQ(date, given == queried.end() ? "" : given->second) << when << ": " << document;
            if (!date.empty()) ++dated;
        }
        // Only registered documents are given.
        for (const auto& [document, date] : queried)
            EXPECT_EQ(1u, exported.count(document)) << when << ": " << document;
        // What the fixture holds, so that the comparisons compare dates.
        EXPECT_GE(dated, 12) << when;
        EXPECT_EQ("2020-09-17T14:05:00Z",
                  exported.at("dt " + c().TableOf(archive) + " catalogue/iso19115-3-soils-v1.xml"));
        EXPECT_EQ("", exported.at("dt " + c().TableOf(archive) +
                                  " catalogue/fgdc-parcels-undated.xml"));
    }

    ZRK::ZrDataSource archive{querytest::Connection(16, "archive-host", "dates", "SQL Server", "ida"),
                              "Dated archive"};
};

TEST_P(CatalogueDatesTest, EveryDocumentIsDatedAsItsExportReads) {
    ExpectDatedAsExported("after the imports");
    EXPECT_EQ(1, c().db.IndexCatalogue(true)) << c().db.GetLastError().Cstr();
    ExpectDatedAsExported("after the index was rebuilt");
    // The library's other writes date the documents they change.
    TAVO::TavoDsConnection ocean = delta.GetConnectionInfo();
    TavoString metd("metd"), day("20210305"), sea("sea");
    ASSERT_EQ(1, c().db.UpdateMetaData(ocean, metd, day, sea)) << c().db.GetLastError().Cstr();
    ExpectDatedAsExported("after a document's date was changed");
    EXPECT_EQ("2021-03-05", ExportedDates(c().db).at("dt " + c().TableOf(delta) + " sea"));

    // A store whose index was made before it kept dates: on SQLite its text
    // index followed every change of an index row.
    c().db.CloseMtDataBase();
    c().store.Exec("Alter Table KyMtCatalogue Drop Column KyMtDate");
    const std::string narrowTrigger =
        "Select Count(1) From sqlite_master Where name = 'KyMtCatalogueTextChange' And sql Like "
        "'% Update Of KyMtText On %'";
    if (!c().store.IsPostgres()) {
        ASSERT_EQ(1, c().store.Count(narrowTrigger));
        c().store.Exec("Drop Trigger KyMtCatalogueTextChange");
        c().store.Exec("Create Trigger KyMtCatalogueTextChange After Update On KyMtCatalogue "
                       "Begin Insert Into KyMtCatalogueText(KyMtCatalogueText,rowid,KyMtText) "
                       "Values('delete',old.KyMtEntry,old.KyMtText); Insert Into "
                       "KyMtCatalogueText(rowid,KyMtText) Values(new.KyMtEntry,new.KyMtText); End");
    }
    ZRK::ZrMetaDatabase reader;
    ASSERT_EQ(1, reader.OpenMtDataBaseForReading(c().store.Record()));
    std::vector<ZRK::ZrMtCatalogueDate> dates;
    std::vector<TavoString> unheld;
    EXPECT_EQ(0, reader.MetaDataQueryCatalogueDates(dates, unheld));
    EXPECT_FALSE(reader.LastOperationFailed()) << reader.GetLastError().Cstr();
    EXPECT_TRUE(dates.empty());
    // Its text searches still go through the index.
    std::vector<ZRK::ZrMtCatalogueEntry> entries;
    EXPECT_EQ(1, reader.MetaDataQueryCatalogue("water", entries, unheld));
    EXPECT_FALSE(entries.empty());
    reader.CloseMtDataBase();
    c().store.Inspect().ExecStatCount("Select Count(KyMtDate) From KyMtCatalogue", "test");
    EXPECT_TRUE(c().store.Inspect().LastStatementFailed()) << "a reader added the column";

    ASSERT_EQ(1, c().db.OpenMtDataBase(c().store.Record())) << c().db.GetLastError().Cstr();
    EXPECT_EQ(static_cast<std::size_t>(c().store.Count("Select Count(1) From KyMtDSRegister")),
              HeldTables().size());
    ExpectDatedAsExported("after the column was added on opening");
    ExpectAllExact("after the column was added on opening");
    if (!c().store.IsPostgres()) {
        EXPECT_EQ(1, c().store.Count(narrowTrigger));
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, CatalogueDatesTest,
                         ::testing::ValuesIn(zrtest::StoreDialects()), querytest::DialectName);

INSTANTIATE_TEST_SUITE_P(Dialects, CatalogueIndexTest,
                         ::testing::ValuesIn(zrtest::StoreDialects()), querytest::DialectName);

}  // namespace
