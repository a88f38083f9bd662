// Export: the stored rows of a datasource or a dataset rebuilt into XML with
// what is kept beside them; rows without it come back as they read (cut
// texts, attribute lists split at "_"), and the output is well formed
// whatever the rows hold.

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ExchangeSupport.h"
#include "StatementLog.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;
using zrtest::Element;
using zrtest::Fixture;
using zrtest::TempFile;

const std::string kWorked = Fixture("worked_example.xml");
const std::string kIso = Fixture("iso19139_utf8.xml");

// A character reference to a control character XML 1.0 does not allow.
bool HasForbiddenReference(const std::string& text) {
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
        const long code = std::strtol(text.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
        if (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) return true;
    }
    return false;
}

// Compares an exported tree with its source: names, texts and attributes
// all as they were.
void ExpectSameTree(const Element& source, const Element& exported, const std::string& path) {
    const std::string where = path + "/" + source.name;
    EXPECT_EQ(source.name, exported.name) << where;
    EXPECT_EQ(source.text, exported.text) << where;
    EXPECT_EQ(source.attributes, exported.attributes) << where;
    EXPECT_EQ(source.children.size(), exported.children.size()) << where;
    for (std::size_t i = 0; i < source.children.size() && i < exported.children.size(); ++i)
        ExpectSameTree(source.children[i], exported.children[i], where);
}

class ExportTest : public ::testing::TestWithParam<int> {
protected:
    ExportTest() : store(GetParam()) {}

    void SetUp() override {
        db.SetStatementTrace(log.Tracer());
        ASSERT_TRUE(db.CreateMtDataBase(store.Record()));
    }

    template <typename Object>
    void Import(Object& object, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        ASSERT_EQ(1, db.ImportMetaData(&object, text)) << db.GetLastError().Cstr();
    }

    template <typename Object>
    std::string Export(Object& object) {
        return db.ExportMetaData(&object).Str();
    }

    zrtest::TestStore store;
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
    ZRK::ZrDataSource hydro{zrtest::FileSource("/data/hydro.shp"), "Hydro"};
    ZRK::ZrDataset sections{&hydro, "Troncons", 1, TAVO::TavoRect2D(), 1};
};

TEST_P(ExportTest, WorkedExampleComesBackAsItsTree) {
    Import(hydro, kWorked);
    const Element root = zrtest::ReadTree(Export(hydro));
    EXPECT_EQ("root", root.name);
    EXPECT_EQ((Attributes{{"a", "1"}, {"b", "2"}}), root.attributes);
    ASSERT_EQ(3u, root.children.size());
    const Element& x = root.children[0];
    const Element& y = root.children[1];
    const Element& w = root.children[2];
    EXPECT_EQ("x", x.name);
    EXPECT_EQ("t1", x.text);
    EXPECT_EQ("y", y.name);
    ASSERT_EQ(1u, y.children.size());
    EXPECT_EQ("z", y.children[0].name);
    EXPECT_EQ("t2", y.children[0].text);
    EXPECT_EQ("w", w.name);
    EXPECT_EQ("", w.text);
    EXPECT_TRUE(w.children.empty());
}

TEST_P(ExportTest, RoundTripKeepsTreeNamesTextsAndAttributes) {
    Import(sections, kIso);  // stores the document for the datasource and the dataset
    const Element source = zrtest::ReadTree(zrtest::ReadFile(kIso));
    for (const std::string& text : {Export(hydro), Export(sections)})
        ExpectSameTree(source, zrtest::ReadTree(text), "");
}

struct SplitCase {
    const char* element;
    Attributes expected;
};

// Rows without kept content (written by another program, or by an older
// version) give their attributes back as the lists read.
TEST_P(ExportTest, AttributeListsWithoutKeptContentSplitAtEveryUnderscore) {
    TempFile document(
        "<attrs r=\"1\" s=\"2\">"
        "<three a=\"1\" b=\"2\" c=\"3\"/>"
        "<underscoreInValue a=\"x_y\" b=\"2\"/>"
        "<emptyFirst a=\"\" b=\"2\"/>"
        "<emptyLast a=\"1\" b=\"\"/>"
        "<single k=\"v_w\"/>"
        "<leadingUnderscore _id=\"7\"/>"
        "<underscoreInName a_b=\"1\" c=\"2\"/>"
        "</attrs>");
    const SplitCase cases[] = {
        {"attrs", {{"r", "1"}, {"s", "2"}}},
        {"three", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"underscoreInValue", {{"a", "x"}, {"b", "y_2"}}},
        {"emptyFirst", {{"a", ""}, {"b", "2"}}},
        // The value list runs out before the names: the name gets the empty value.
        {"emptyLast", {{"a", ""}, {"b", "1"}}},
        {"single", {{"k", "v_w"}}},
        {"leadingUnderscore", {{"id", "7"}}},
        {"underscoreInName", {{"a", "1"}, {"b", ""}, {"c", "2"}}},
    };
    Import(sections, document.Path());
    EXPECT_LT(0, store.Count("Select Count(1) From KyMtExactContent"));
    store.Exec("Delete From KyMtExactContent");
    for (const std::string& text : {Export(hydro), Export(sections)}) {
        const Element root = zrtest::ReadTree(text);
        for (const SplitCase& c : cases) {
            const Element* element = zrtest::FindElement(root, c.element);
            ASSERT_NE(nullptr, element) << c.element << " in " << text;
            EXPECT_EQ(c.expected, element->attributes) << c.element;
        }
    }
}

TEST_P(ExportTest, AnyStoredTextGivesWellFormedXml) {
    TempFile document("<t q=\"&quot;&amp;&lt;'\">fish &amp; chips &lt;b&gt; \"q\" 'a'</t>");
    Import(hydro, document.Path());
    const Element t = zrtest::ReadTree(Export(hydro));
    EXPECT_EQ("fish & chips <b> \"q\" 'a'", t.text);
    EXPECT_EQ((Attributes{{"q", "\"&<'"}}), t.attributes);

    // Rows written behind the library's back: markup in texts, names that are
    // no XML names, a top row without a name.
    store.Exec("Insert Into KyMetaData_1(KyRID,KyMtName,KyMtParentName,KyMtLevel,KyMtNO,KyMtnDs,"
               "KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue) Values"
               "(2,'ok','t',2,1,1,'</ok>]]>&amp;','a_ b_c','<\"_x_y'),"
               "(3,'bad name','t',2,2,1,'<&>','k','v'),"
               "(4,'','',1,1,1,'orphan','z','9'),"
               "(5,'controls','t',2,3,1,'bell\x07 escape\x1B\xEF\xBF\xBF','v','tab\tunit\x1F'),"
               "(6,'deep','t',2,4,1,'0123456789abcdefghij\xEF\xBF\xBEkl\x01mn','','')");
    const std::string text = Export(hydro);
    const Element again = zrtest::ReadTree(text);
    // The refused rows' attributes land nowhere else either.
    EXPECT_EQ(t.attributes, again.attributes);
    ASSERT_EQ(3u, again.children.size()) << text;
    const Element& ok = again.children[0];
    EXPECT_EQ("ok", ok.name);
    EXPECT_EQ("</ok>]]>&amp;", ok.text);
    EXPECT_EQ((Attributes{{"a", "<\""}, {"c", "y"}}), ok.attributes);
    // Characters XML 1.0 cannot carry, not even as references, are left out.
    const Element& controls = again.children[1];
    EXPECT_EQ("bell escape", controls.text);
    EXPECT_EQ((Attributes{{"v", "tab\tunit"}}), controls.attributes);
    // Found however far into a text they stand.
    EXPECT_EQ("0123456789abcdefghijklmn", again.children[2].text);
    EXPECT_FALSE(HasForbiddenReference(text)) << text;
}

TEST_P(ExportTest, StoredRowsComeBackWholeAndPlacedWithoutRegardToCase) {
    Import(hydro, kWorked);
    const std::string longName(128, 'n');
    const std::string longText(128, 't');  // the columns' width
    store.Exec("Update KyMetaData_1 Set KyMtName = '" + longName + "', KyMtValueStr = '" +
               longText + "' Where KyMtName = 'x'");
    store.Exec("Update KyMetaData_1 Set KyMtParentName = 'Y' Where KyMtName = 'z'");
    const Element root = zrtest::ReadTree(Export(hydro));
    ASSERT_EQ(3u, root.children.size());
    EXPECT_EQ(longName, root.children[0].name);
    EXPECT_EQ(longText, root.children[0].text);
    ASSERT_EQ(1u, root.children[1].children.size());
    EXPECT_EQ("z", root.children[1].children[0].name);
}

TEST_P(ExportTest, NothingStoredGivesEmptyText) {
    ZRK::ZrDataSource unregistered(zrtest::FileSource("/data/never.shp"), "");
    EXPECT_EQ("", Export(unregistered));
    EXPECT_FALSE(db.GetLastError().IsEmpty());

    Import(sections, kWorked);
    store.Exec("Delete From KyMetaData_1 Where KyMtnDs = 1");
    EXPECT_EQ("", Export(hydro));
    ZRK::ZrDataset other(&hydro, "Autre", 1, TAVO::TavoRect2D(), 1);
    EXPECT_EQ("", Export(other));
    ZRK::ZrDataset unnamed(&hydro, "", 1, TAVO::TavoRect2D(), 1);
    EXPECT_EQ("", Export(unnamed));

    ZRK::ZrDataSource* noSource = nullptr;
    ZRK::ZrDataset* noDataset = nullptr;
    EXPECT_EQ("", db.ExportMetaData(noSource).Str());
    EXPECT_EQ("", db.ExportMetaData(noDataset).Str());
    ZRK::ZrMetaDatabase closed;
    EXPECT_EQ("", closed.ExportMetaData(&hydro).Str());
}

TEST_P(ExportTest, ExportReadsOnlyAndRepeats) {
    Import(sections, kIso);
    log.Clear();
    const std::string first = Export(sections);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, Export(sections));
    // Reads, from one snapshot (which PostgreSQL is asked for).
    const std::string snapshot = "Set Transaction Isolation Level Repeatable Read";
    for (const std::string& statement : log.Statements())
        EXPECT_TRUE(strncasecmp(statement.c_str(), "select", 6) == 0 || statement == snapshot)
            << statement;
}

// The dataset is found by its name as written: a name holding a wildcard
// brings no lookalike's document along.
TEST_P(ExportTest, DatasetNameIsMatchedExactly) {
    TempFile first("<first>one</first>");
    TempFile second("<second>two</second>");
    ZRK::ZrDataset lookalike(&hydro, "roadsX1", 1, TAVO::TavoRect2D(), 1);
    ZRK::ZrDataset roads(&hydro, "roads_1", 1, TAVO::TavoRect2D(), 1);
    Import(lookalike, first.Path());
    Import(roads, second.Path());
    EXPECT_EQ("<first>one</first>", Export(lookalike));
    EXPECT_EQ("<second>two</second>", Export(roads));
}

// A whole document is read in one statement, its state with its rows; one
// whose registration is not active is told apart, and a lookalike's active
// registration ("_" as a pattern) stands in for none.
TEST_P(ExportTest, AWholeDocumentIsOneStatementAndOneNotWholeIsToldApart) {
    TempFile first("<first>one</first>");
    TempFile second("<second>two</second>");
    TempFile own("<own>three</own>");
    ZRK::ZrDataset lookalike(&hydro, "roadsX1", 1, TAVO::TavoRect2D(), 1);
    ZRK::ZrDataset roads(&hydro, "roads_1", 1, TAVO::TavoRect2D(), 1);
    Import(hydro, own.Path());
    Import(lookalike, first.Path());
    Import(roads, second.Path());
    log.Clear();
    EXPECT_EQ("<second>two</second>", Export(roads));
    EXPECT_EQ("<own>three</own>", Export(hydro));
    // Beside the lookup of the datasource's table, one statement each: the
    // rows, with their kept content and the registration's state.
    int rowReads = 0;
    for (const std::string& statement : log.Statements()) {
        if (statement.find("From KyMetaData_1") == std::string::npos) continue;
        ++rowReads;
        EXPECT_NE(std::string::npos, statement.find("KyMtState = 1")) << statement;
    }
    EXPECT_EQ(2, rowReads);
    EXPECT_EQ(4u, log.Size()) << "and the two lookups of the datasource's table";

    struct Step {
        const char* what;
        std::string change;
        std::string roadsGives;   // and, when empty, whether an error says why
        bool unfinished;
        std::string sourceGives;
    };
    const Step steps[] = {
        {"dataset not active", "Update KyMtRegister Set KyMtState = 0 Where KyMtDtName = 'roads_1'",
         "", true, "<own>three</own>"},
        {"datasource not active", "Update KyMtDSRegister Set KyMtState = 0", "", true, ""},
        // Rows another program wrote, with no registration of ours: given.
        {"registrations gone", "Delete From KyMtRegister Where KyMtDtName = 'roads_1'",
         "<second>two</second>", false, ""},
        {"rows gone", "Delete From KyMetaData_1 Where KyMtDataName = 'roads_1'", "", false, ""},
    };
    for (const Step& step : steps) {
        store.Exec(step.change);
        EXPECT_EQ(step.roadsGives, Export(roads)) << step.what;
        EXPECT_EQ(step.unfinished, db.LastErrorCode() == ZRK::ZrMtErrorCode::Unfinished) << step.what;
        EXPECT_EQ("<first>one</first>", Export(lookalike)) << step.what;
        EXPECT_EQ(step.sourceGives, Export(hydro)) << step.what;
    }
}

// A copy of the open store object, made or assigned, is the object whole:
// it imports and exports as the original does, through the original's
// statement trace, and the original reads what the copy stored.
TEST_P(ExportTest, CopiesImportAndExportAsTheOriginal) {
    ZRK::ZrMetaDatabase made(db);
    ZRK::ZrMetaDatabase assigned;
    assigned = db;
    struct Case {
        ZRK::ZrMetaDatabase* copy;
        ZRK::ZrDataSource* source;
        ZRK::ZrDataset* dataset;
        const std::string& path;
    };
    for (const Case& c : {Case{&made, &hydro, nullptr, kWorked},
                          Case{&assigned, nullptr, &sections, kIso}}) {
        SCOPED_TRACE(c.path);
        log.Clear();
        TAVO::TavoString path(c.path.c_str());
        const unsigned char imported = c.source ? c.copy->ImportMetaData(c.source, path)
                                                : c.copy->ImportMetaData(c.dataset, path);
        ASSERT_EQ(1, imported) << c.copy->GetLastError().Cstr();
        EXPECT_LT(0u, log.Size());
        const std::string exported =
            c.source ? c.copy->ExportMetaData(c.source).Str() : c.copy->ExportMetaData(c.dataset).Str();
        const std::string original = c.source ? Export(hydro) : Export(sections);
        EXPECT_EQ(original, exported);
        ExpectSameTree(zrtest::ReadTree(zrtest::ReadFile(c.path)), zrtest::ReadTree(exported), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ExportTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
