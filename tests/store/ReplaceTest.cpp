// An import over a stored document: kept without a look, compared with the
// given one, or replaced by it in one transaction. The registration (its
// number, table, identity, describer, the dataset's register row) stays, the
// other documents of the table are not touched, and a new document that
// cannot be read or stored leaves the old one as it was, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using Outcome = ZRK::ZrMtImportOutcome;
using Mode = ZRK::ZrMtImportMode;
using Rows = std::vector<std::vector<std::string>>;
using zrtest::TempFile;

// The stored document, a copy of it written otherwise (a declaration, other
// indentation, a character reference), and another document. Texts longer
// than a row keeps make the store keep them whole beside the rows.
const std::string kLongText(300, 'x');
// Built from kLongText, which must stay defined above it: globals of one source file are
// initialized in the order they are written.
const std::string kOld = "<doc><title>Old title</title><abstract>" + kLongText +
                         "</abstract><kw a=\"1\">one</kw></doc>";
// &#x31; is the character 1, so the attribute equals the one in kOld. The rest differs in the
// declaration and in white space between elements, which a comparison of content must pass over.
const std::string kOldAgain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n  <title>Old "
                              "title</title>\n  <abstract>" +
                              kLongText + "</abstract>\n  <kw a=\"&#x31;\">one</kw>\n</doc>\n";
// The abstract has 301 characters and departs from the old one in its last, so a value cut short
// at 300 would show. The two kw elements serve the test that makes the store refuse the second.
const std::string kNew = "<doc><title>New title</title><abstract>" + kLongText +
                         "y</abstract><kw a=\"2\">two</kw><kw>three</kw></doc>";

// Lets a failed comparison print a word instead of a bare enum value. With no default label,
// compilers can warn when an enumerator is added and not named here.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::None: return "none";
        case Outcome::Stored: return "stored";
        case Outcome::Kept: return "kept";
        case Outcome::Identical: return "identical";
        case Outcome::Differs: return "differs";
        case Outcome::Replaced: return "replaced";
        case Outcome::Refused: return "refused";
    }
    return "?";
}

class ReplaceTest : public ::testing::TestWithParam<int> {
protected:
    ReplaceTest() : store(GetParam()) {}

    void SetUp() override {
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << Error();
        // Before any import the outcome must be None, so the Stored checks that follow cannot pass
        // on a leftover value.
        ASSERT_EQ(Outcome::None, db.LastImportOutcome());
        // The datasource's own document, and two datasets beside each other.
        ASSERT_EQ(1, Import(hydro, kOld, Mode::Keep)) << Error();
        ASSERT_EQ(Outcome::Stored, db.LastImportOutcome());
        // The dataset gets the same text as its datasource, so a replacement that hit the wrong
        // one of them would show in the exports. No test imports over lakes, which stands for the
        // untouched neighbour.
        ASSERT_EQ(1, Import(rivers, kOld, Mode::Keep)) << Error();
        ASSERT_EQ(Outcome::Stored, db.LastImportOutcome());
        ASSERT_EQ(1, Import(lakes, "<lakes>still</lakes>", Mode::Keep)) << Error();
    }

    // A template because datasource and dataset are different types. The file lives just for this
    // call, so each import reads a file of its own.
    template <typename Object>
    unsigned char Import(Object& object, const std::string& document, Mode mode) {
        TempFile file(document);
        TAVO::TavoString path(file.Path().c_str());
        return db.ImportMetaData(&object, path, mode);
    }

    // What identifies the registrations and what every document reads.
    Rows Registrations() {
        // The one datasource needs no ordering, but the dataset rows are sorted by name, so that
        // two snapshots of an unchanged store compare equal. The last argument matches the number
        // of columns selected.
        Rows rows = store.Rows("Select KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
                               "KyMtDsDescriber,KyMtState From KyMtDSRegister",
                               6);
        for (auto& row : store.Rows("Select KyMtTableName,KyMtDtName,KyMtDtType,KyRecordCount,"
                                    "KyLeft,KyTop,KyMtState From KyMtRegister Order By KyMtDtName",
                                    7))
            rows.push_back(row);
        return rows;
    }
    struct Documents {
        std::string own, rivers, lakes;
        bool operator==(const Documents& o) const {
            return own == o.own && rivers == o.rivers && lakes == o.lakes;
        }
    };
    Documents Exports() {
        return {db.ExportMetaData(&hydro).Str(), db.ExportMetaData(&rivers).Str(),
                db.ExportMetaData(&lakes).Str()};
    }

    std::string Error() const { return db.GetLastError().Str(); }

    // The new document as a store gives it back after a first import.
    std::string NewAsStored() {
        // A second store of the same dialect gives the expected text without touching the one
        // under test. The checks are EXPECTs because a gtest ASSERT returns without a value and
        // cannot stand in a function that returns a string.
        zrtest::TestStore other(GetParam());
        ZRK::ZrMetaDatabase elsewhere;
        EXPECT_TRUE(elsewhere.CreateMtDataBase(other.Record()));
        TempFile file(kNew);
        TAVO::TavoString path(file.Path().c_str());
        EXPECT_EQ(1, elsewhere.ImportMetaData(&hydro, path)) << elsewhere.GetLastError().Cstr();
        const std::string stored = elsewhere.ExportMetaData(&hydro).Str();
        EXPECT_FALSE(stored.empty());
        return stored;
    }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    // Has to be declared before rivers and lakes, which take its address when they are built.
    ZRK::ZrDataSource hydro{zrtest::FileSource("/data/hydro.shp"), "Hydrography"};
    ZRK::ZrDataset rivers{&hydro, "rivers", 2, TAVO::TavoRect2D(1, 4, 3, 2), 10};
    ZRK::ZrDataset lakes{&hydro, "lakes", 2, TAVO::TavoRect2D(1, 4, 3, 2), 5};
};

TEST_P(ReplaceTest, AnImportOverAStoredDocumentDoesWhatItsModeSays) {
    // One row per case: given points at one of the constants above, and becomesNew tells whether
    // the export of the target is to change. Each case must leave the store as it found it.
    struct Case {
        const char* what;
        bool dataset;
        Mode mode;
        const std::string* given;
        Outcome outcome;
        bool becomesNew;
    };
    const Case cases[] = {
        {"keep, another", false, Mode::Keep, &kNew, Outcome::Kept, false},
        {"compare, the same written otherwise", false, Mode::Compare, &kOldAgain,
         Outcome::Identical, false},
        {"compare, another", false, Mode::Compare, &kNew, Outcome::Differs, false},
        {"replace, the same written otherwise", false, Mode::Replace, &kOldAgain,
         Outcome::Identical, false},
        {"replace, another", false, Mode::Replace, &kNew, Outcome::Replaced, true},
        {"dataset: keep, another", true, Mode::Keep, &kNew, Outcome::Kept, false},
        {"dataset: compare, the same", true, Mode::Compare, &kOldAgain, Outcome::Identical,
         false},
        {"dataset: compare, another", true, Mode::Compare, &kNew, Outcome::Differs, false},
        {"dataset: replace, another", true, Mode::Replace, &kNew, Outcome::Replaced, true},
    };
    const Rows registrations = Registrations();
    const Documents before = Exports();
    // Without this check, exports that fail and come back empty would equal each other and let the
    // comparisons below pass.
    ASSERT_FALSE(before.own.empty()) << Error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char flag =
            c.dataset ? Import(rivers, *c.given, c.mode) : Import(hydro, *c.given, c.mode);
        EXPECT_EQ(1, flag) << Error();
        EXPECT_STREQ(OutcomeName(c.outcome), OutcomeName(db.LastImportOutcome()));
        EXPECT_EQ(registrations, Registrations());
        Documents expected = before;
        // Changes the expectation for the target alone. The other two documents keep their earlier
        // text, so a replacement that spreads is caught.
        if (c.becomesNew) (c.dataset ? expected.rivers : expected.own) = NewAsStored();
        EXPECT_TRUE(expected == Exports()) << Exports().own << "\n" << Exports().rivers;
        if (c.becomesNew) {
            // Back to the old one for the next case, by the same means.
            ASSERT_EQ(1, c.dataset ? Import(rivers, kOld, Mode::Replace)
                                   : Import(hydro, kOld, Mode::Replace))
                << Error();
            EXPECT_EQ(Outcome::Replaced, db.LastImportOutcome());
            // Old to new and back again must end in the same bytes, which also gives the next case
            // its starting point.
            EXPECT_TRUE(before == Exports());
        }
    }
}

TEST_P(ReplaceTest, TheReplacedDocumentIsWhatItemsAndSearchesRead) {
    ASSERT_EQ(1, Import(hydro, kNew, Mode::Replace)) << Error();
    TAVO::TavoArray<ZRK::ZrDsMetaData> listed;
    ASSERT_EQ(1, db.MetaDataQueryDsAll(listed)) << Error();
    ASSERT_EQ(1, listed.GetSize());
    TAVO::TavoString title("title");
    EXPECT_EQ("New title", listed[0].GetItemValue(title).Str());
    TAVO::TavoString abstract("abstract");
    // All 301 characters must come back, the last one included.
    EXPECT_EQ(kLongText + "y", listed[0].GetItemValue(abstract).Str());
    // "three" occurs just in the new document. "Old title" is still stored for rivers, but this
    // query is for datasources, so a hit would mean that rows of the replaced document were left
    // behind.
    for (const char* text : {"three", "Old title"}) {
        ZRK::ZrMtQueryDsDef query;
        query.queryType = 0;
        // Stands for any label: "three" is the text of a kw element and is expected to be found.
        query.labelName = "%";
        query.labelValue = text;
        query.literalText = 1;
        EXPECT_EQ(std::string(text) == "three" ? 1 : 0, db.MetaDataQueryDs(query).GetSize())
            << text;
    }
}

TEST_P(ReplaceTest, ANewDocumentThatFailsLeavesTheOldOneWhole) {
    struct Case {
        const char* what;
        bool dataset;
        std::string document;   // empty: a path that names no file
        bool refuseRows;        // the store refuses the new document's second "kw"
    };
    const Case cases[] = {
        {"not well formed", false, "<doc><title>broken</doc>", false},
        {"no file", false, "", false},
        {"a row the store refuses", false, kNew, true},
        {"dataset: not well formed", true, "<doc><kw>x</doc>", false},
        {"dataset: a row the store refuses", true, kNew, true},
    };
    const Rows registrations = Registrations();
    const Documents before = Exports();
    const std::string rows = "Select Count(1) From KyMetaData_1";
    // The table holds the rows of the datasource and of its datasets. Counting them catches stray
    // rows that an export might not show.
    const int rowCount = store.Count(rows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // hydro and rivers hold one kw row each. With the old row of the target taken out, one is
        // left; the first new kw makes two, the limit given here, so the second is refused when
        // part of the new document is already written.
        if (c.refuseRows)
            zrtest::RefuseInserts(store, "KyMetaData_1",
                                  "Select Count(1) From KyMetaData_1 Where KyMtName = 'kw'", 2);
        TempFile file(c.document);
        TAVO::TavoString path(c.document.empty() ? "/nonexistent/doc.xml" : file.Path().c_str());
        const unsigned char flag = c.dataset ? db.ImportMetaData(&rivers, path, Mode::Replace)
                                             : db.ImportMetaData(&hydro, path, Mode::Replace);
        // Lifted straight after the import, so that the next case meets a store that takes rows
        // again.
        if (c.refuseRows) zrtest::AcceptInserts(store, "KyMetaData_1");
        EXPECT_EQ(0, flag);
        EXPECT_EQ(Outcome::Refused, db.LastImportOutcome());
        EXPECT_FALSE(Error().empty());
        if (c.refuseRows) {
            // The message must name the element that failed, not merely report that the import
            // did.
            EXPECT_NE(std::string::npos, Error().find("element kw")) << Error();
        }
        // A refused replacement has to undo its deletions as well as its inserts: registrations,
        // row count and all three exports must equal the state before the first case.
        EXPECT_EQ(registrations, Registrations());
        EXPECT_EQ(rowCount, store.Count(rows));
        EXPECT_TRUE(before == Exports()) << Exports().own;
    }
}

// Each dialect runs the whole set, because undoing a half-written replacement depends on how the
// store handles its transaction.
INSTANTIATE_TEST_SUITE_P(Dialects, ReplaceTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
