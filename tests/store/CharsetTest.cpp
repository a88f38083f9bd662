// Documents in every character set: what the store holds, what comes back
// (checked by a strict, namespace-aware parser), and the documents that
// cannot be read as they declare themselves.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMetaDatabase.h"
#include "ZrTextCodec.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using zrtest::Fixture;
using zrtest::TempFile;

// What every fixture in fixtures/charsets names through character
// references: "Jofre-Ĉekalović 中 🌍 & <".
const std::string kReferenced =
    "Jofre-\xC4\x88" "ekalovi\xC4\x87 \xE4\xB8\xAD \xF0\x9F\x8C\x8D & <";

// One row of kSets: a fixture and what must come back from it. The rows are also picked by
// position: the storage test takes kSets[2] as the windows-1252 document and kSets[5] as the
// GB2312 one, so a row inserted before them silently changes what that test compares.
struct SetCase {
    const char* file;
    // The literals are split before an "e", as in "\xC4\x88" "ekalovi", because a hex escape takes
    // every hex digit that follows it and would swallow the letter.
    std::string title;    // the document's own text, in UTF-8
    // "Ĉ" has no byte of its own in sets such as ISO-8859-1 or US-ASCII, so there the attribute
    // can hold it only as a character reference. The attribute thus mixes converted text with a
    // resolved reference.
    std::string keyword;  // a short text, also an attribute value with "Ĉ" after it
};

// One document per encoding; each file holds its texts in its own set.
const SetCase kSets[] = {
    {"utf-8.xml", "\xC4\x88" "ekalovi\xC4\x87 \xE4\xB8\xAD\xE6\x96\x87 \xD0\x96\xD1\x91\xD0\xBB"
                  "\xD1\x82\xD1\x8B\xD0\xB9 M\xC3\xBCller \xE2\x9C\x93",
     "\xC4\x88\xE4\xB8\xAD\xD0\x96"},
    {"iso-8859-1.xml", "R\xC3\xA9seau hydrographique, H\xC3\xA9l\xC3\xA8ne M\xC3\xBCller, Stra\xC3\x9F" "e",
     "H\xC3\xA9l\xC3\xA8ne"},
    {"windows-1252.xml",
     "\xE2\x80\x9CGew\xC3\xA4sser\xE2\x80\x9D \xE2\x80\x93 5 \xE2\x82\xAC f\xC3\xBCr \xC5\x92uvre",
     "\xE2\x82\xAC\xE2\x80\x93\xC5\x92"},
    {"koi8-r.xml",
     "\xD0\x93\xD0\xB8\xD0\xB4\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD1\x84\xD0\xB8\xD1\x8F "
     "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8\xD0\xBD\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB3\xD0\xBE "
     "\xD1\x80\xD0\xB0\xD0\xB9\xD0\xBE\xD0\xBD\xD0\xB0",
     "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8"},
    {"shift_jis.xml",
     "\xE6\xB0\xB4\xE8\xB7\xAF\xE7\xB6\xB2\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xEF\xBC\x88"
     "\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB\xEF\xBC\x89",
     "\xE6\xB0\xB4\xE8\xB7\xAF"},
    {"gb2312.xml",
     "\xE6\xB7\xB1\xE5\x9C\xB3\xE5\xB8\x82\xE4\xBA\xA4\xE9\x80\x9A\xE7\xBD\x91\xE7\xBB\x9C"
     "\xE5\x9C\xB0\xE7\x90\x86\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93",
     "\xE6\xB7\xB1\xE5\x9C\xB3"},
    {"us-ascii.xml", "Plain hydrography of the Rhine", "Rhine"},
    {"utf-16le-bom.xml",
     "\xE6\xB0\xB4\xE8\xB7\xAF \xC4\x88" "ekalovi\xC4\x87 \xE2\x82\xAC \xD0\x96\xD1\x91\xD0\xBB"
     "\xD1\x82\xD1\x8B\xD0\xB9",
     "\xC4\x88\xE2\x82\xAC"},
    {"utf-16be-bom.xml",
     "\xE6\xB0\xB4\xE8\xB7\xAF \xC4\x88" "ekalovi\xC4\x87 \xE2\x82\xAC \xD0\x96\xD1\x91\xD0\xBB"
     "\xD1\x82\xD1\x8B\xD0\xB9",
     "\xC4\x88\xE2\x82\xAC"},
    {"utf-16le-no-bom.xml",
     "\xE6\xB0\xB4\xE8\xB7\xAF \xC4\x88" "ekalovi\xC4\x87 \xE2\x82\xAC \xD0\x96\xD1\x91\xD0\xBB"
     "\xD1\x82\xD1\x8B\xD0\xB9",
     "\xC4\x88\xE2\x82\xAC"},
};

std::string CharsetFixture(const std::string& name) { return Fixture("charsets/" + name); }

// UTF-8 text in another set, as iconv writes it.
std::string Encoded(const std::string& utf8, const char* set) {
    // The target set comes first and the source second, as in iconv_open. When the set cannot be
    // opened, && skips the conversion. The check is an EXPECT because an ASSERT cannot be used in
    // a function that returns a value, so the caller still gets whatever out holds.
    ZRK::ZrTextCodec codec;
    TAVO::TavoString out;
    EXPECT_TRUE(codec.OpenByName(set, "UTF-8") && codec.Convert(out, utf8.data(), utf8.size()))
        << set;
    return out.Str();
}

// A missing element yields a marker such as "<no title>" in place of a null dereference, so the
// caller's comparison fails with the name of what was not found.
std::string TextOf(const zrtest::Element& root, const std::string& name) {
    const zrtest::Element* found = zrtest::FindElement(root, name);
    return found ? found->text : "<no " + name + ">";
}

class CharsetTest : public ::testing::Test {
protected:
    // The ASSERT is fatal, so a test body does not run when the metadata tables could not be
    // created.
    void SetUp() override { ASSERT_TRUE(db.CreateMtDataBase(store.Record())); }

    // Both overloads pass on the result of ImportMetaData, which the tests compare with 1 for a
    // stored document and 0 for a refused one, with the reason then read through Error().
    unsigned char Import(ZRK::ZrDataSource& source, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        return db.ImportMetaData(&source, text);
    }
    unsigned char Import(ZRK::ZrDataset& dataset, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        return db.ImportMetaData(&dataset, text);
    }
    std::string Error() const { return db.GetLastError().Str(); }
    // Adds the rows of both registers, so a single comparison with 0 covers a datasource's import
    // as well as a dataset's.
    int Registered() {
        return store.Count("Select Count(1) From KyMtDSRegister") +
               store.Count("Select Count(1) From KyMtRegister");
    }

    // The export of a datasource's and of a dataset's document, each checked
    // by expat first.
    void ExpectComesBack(const std::string& exported, const SetCase& set) {
        // The strict check comes first because the lookups below are meaningful only on a
        // well-formed tree; an empty string means no problem was found. A failing ASSERT leaves
        // this helper alone, so the calling test goes on to its next export.
        ASSERT_EQ("", zrtest::StrictXmlProblem(exported)) << exported;
        const zrtest::Element root = zrtest::ReadTree(exported);
        EXPECT_EQ(set.title, TextOf(root, "title"));
        EXPECT_EQ(kReferenced, TextOf(root, "name"));
        const zrtest::Element* keyword = zrtest::FindElement(root, "keyword");
        // This and the size check below guard the dereference and the attributes[0] access; they
        // also demand that the keyword has exactly one attribute.
        ASSERT_NE(nullptr, keyword);
        EXPECT_EQ(set.keyword, keyword->text);
        ASSERT_EQ(1u, keyword->attributes.size());
        EXPECT_EQ(set.keyword + "\xC4\x88", keyword->attributes[0].second);
    }

    // db is declared after store and so is destroyed before it; keep this order, since db is set
    // up on the store's record.
    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
};

TEST_F(CharsetTest, EveryDeclaredSetComesBackAsUtf8WithItsReferencesResolved) {
    for (const char* locale : zrtest::TestLocales()) {
        zrtest::LocaleScope scope(locale);
        for (const SetCase& set : kSets) {
            SCOPED_TRACE(std::string(set.file) + " in locale " + locale);
            const std::string path = CharsetFixture(set.file);
            // Locale and file name together make the path, so each round works on a datasource of
            // its own and cannot meet the document of an earlier round.
            ZRK::ZrDataSource source(zrtest::FileSource(std::string("/data/") + locale + "/" + set.file), "");
            ZRK::ZrDataset dataset(&source, "layer", 1, TAVO::TavoRect2D(), 1);
            // Only the dataset is imported, yet the same texts are then expected from the export
            // of its datasource too.
            ASSERT_EQ(1, Import(dataset, path)) << Error();
            ExpectComesBack(db.ExportMetaData(&source).Str(), set);
            ExpectComesBack(db.ExportMetaData(&dataset).Str(), set);
        }
    }
}

TEST_F(CharsetTest, TextsAreStoredInUtf8ButGb2312KeepsItsBytesWhereTheStoreTakesThem) {
    // Reads the values of one element name from the numbered table KyMetaData_<table>. Comparing
    // with Rows{{text}} demands exactly one row with one column, so a duplicate fails as well.
    const auto stored = [&](int table, const char* name) {
        return store.Rows("Select KyMtValueStr From KyMetaData_" + std::to_string(table) +
                              " Where KyMtName = '" + name + "'",
                          1);
    };
    ZRK::ZrDataSource western(zrtest::FileSource("/data/western"), "");
    ZRK::ZrDataSource chinese(zrtest::FileSource("/data/chinese"), "");
    // The order of the two imports matters: the checks below expect the first document in
    // KyMetaData_1 and the second in KyMetaData_2.
    ASSERT_EQ(1, Import(western, CharsetFixture("windows-1252.xml"))) << Error();
    ASSERT_EQ(1, Import(chinese, CharsetFixture("gb2312.xml"))) << Error();

    EXPECT_EQ((Rows{{kSets[2].title}}), stored(1, "title"));
    EXPECT_EQ((Rows{{kReferenced}}), stored(1, "name"));
    // The GB2312 title lies wholly within that set, while kReferenced also has "Ĉ" and an emoji
    // that GB2312 lacks; hence the two different target sets in this branch.
    if (zrtest::KeepsForeignBytes(store)) {
        // The rows are what they always were; characters GB2312 lacks take
        // their GB18030 form.
        EXPECT_EQ((Rows{{Encoded(kSets[5].title, "GB2312")}}), stored(2, "title"));
        EXPECT_EQ((Rows{{Encoded(kReferenced, "GB18030")}}), stored(2, "name"));
    } else {
        EXPECT_EQ((Rows{{kSets[5].title}}), stored(2, "title"));
        EXPECT_EQ((Rows{{kReferenced}}), stored(2, "name"));
    }
}

TEST_F(CharsetTest, DocumentsNotReadableAsDeclaredFailNamingTheFileAndThePlace) {
    const std::string declared = "<?xml version=\"1.0\" encoding=\"%\"?>\n";
    const auto document = [&](const std::string& set, const std::string& body) {
        std::string text = declared;
        text.replace(text.find('%'), 1, set);
        return text + body;
    };
    // Little-endian UTF-16 with its mark: 2 bytes, then 29 characters of 2 bytes, make 60. The
    // single '<' added at the end is therefore byte 60, half a character. The braces in
    // std::string{c, '\0'} matter: parentheses would mean c copies of NUL.
    std::string oddUtf16 = "\xFF\xFE";
    for (char c : std::string("<?xml version=\"1.0\"?><a>x</a>")) oddUtf16 += std::string{c, '\0'};
    oddUtf16 += '<';
    // The big-endian mark, so the zero byte goes before each character here.
    std::string misdeclared = "\xFE\xFF";
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"))
        misdeclared += std::string{'\0', c};

    struct Case {
        const char* label;
        std::string content;
        std::string reason;  // after "<path>: "
    };
    const Case cases[] = {
        {"unknown encoding", document("X-NO-SUCH-SET", "<a/>"),
         "line 1: the declared encoding \"X-NO-SUCH-SET\" is not one this system can convert"},
        {"orders to iconv", document("UTF-8//IGNORE", "<a/>"),
         "line 1: \"UTF-8//IGNORE\" is not an encoding name"},
        {"invalid UTF-8", document("UTF-8", "<a>\n<b>caf\xE9</b></a>"),
         "line 3 (byte 49): byte 0xE9 is not valid UTF-8"},
        {"a surrogate in UTF-8", document("utf-8", "<a>\xED\xA0\x80</a>"),
         "line 2 (byte 42): byte 0xED is not valid UTF-8"},
        {"undeclared ISO-8859-1", "<a>H\xE9l\xE8ne</a>",
         "line 1 (byte 4): byte 0xE9 is not valid UTF-8 (no encoding is declared)"},
        {"windows-1252 hole", document("windows-1252", "<a>\x80\x81</a>"),
         "line 2 (byte 50): byte 0x81 is not valid windows-1252 here"},
        {"beyond US-ASCII", document("US-ASCII", "<a>\n\n\xE9</a>"),
         "line 4 (byte 47): byte 0xE9 is not valid US-ASCII here"},
        {"broken Shift_JIS", document("Shift_JIS", "<a>\x90\x85\x81 </a>"),
         "line 2 (byte 48): byte 0x81 is not valid Shift_JIS here"},
        {"broken GB2312", document("GB2312", "<a>\xC9\xEE\xB0</a>"),
         "line 2 (byte 45): byte 0xB0 is not valid GB2312 here"},
        {"cut GB2312", document("GB2312", "<a/>\xC9"),
         "line 2 (byte 44): the document ends inside a GB2312 character"},
        {"odd UTF-16", oddUtf16, "line 1 (byte 60): the document ends inside a UTF-16 character"},
        {"UTF-16 declared otherwise", misdeclared,
         "line 1: declares the encoding \"ISO-8859-1\" but is written in UTF-16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFile file(c.content);
        ZRK::ZrDataSource source(zrtest::FileSource("/data/broken"), "");
        ZRK::ZrDataset dataset(&source, "layer", 1, TAVO::TavoRect2D(), 1);
        EXPECT_EQ(0, Import(source, file.Path()));
        EXPECT_EQ(file.Path() + ": " + c.reason, Error());
        EXPECT_EQ(0, Import(dataset, file.Path()));
        EXPECT_EQ(file.Path() + ": " + c.reason, Error());
        // Neither refused import may leave a row behind, which also means that every case starts
        // with empty registers.
        EXPECT_EQ(0, Registered());
    }
}

// The strict reading judges the document as converted into UTF-8, so a
// document that is no XML is refused in every set at the place of its
// characters, and a good one is taken whatever set it names; texts beside
// CDATA keep their whitespace also where GB2312 texts keep their bytes.
TEST_F(CharsetTest, EverySetIsJudgedAsTheCharactersItHolds) {
    const std::string zhong = "\xE4\xB8\xAD";  // U+4E2D, two bytes in GB2312
    const std::string e = "\xC3\xA9";          // U+00E9
    // Refused cases must stand before the stored ones: each refusal expects Registered() to be 0,
    // which no longer holds once a document has been taken. Columns count characters from 1, not
    // bytes: in the first case "<a>" takes 1 to 3, the two ideographs 4 and 5, "</a>" 6 to 9, so
    // "<b/>" is at column 10, though at the 12th byte of its line in GB2312.
    const struct {
        const char* set;
        std::string body;     // UTF-8, encoded into the set for the file
        std::string reason;   // empty: stored
        std::string exported;
    } cases[] = {
        {"GB2312", "<a>" + zhong + zhong + "</a><b/>",
         "line 2, column 10: a second top element: a document has one", ""},
        {"ISO-8859-1", "<a>caf" + e + "\x01</a>",
         "line 2, column 8: the character U+0001 stands in the document as itself", ""},
        {"Shift_JIS", "<a>" + zhong + "</a>\ntail", "line 3, column 1: text after the top element",
         ""},
        {"GB2312",
         "<a>\n <s>\n  <![CDATA[" + zhong + "]]>\n </s>\n <t>" + zhong + " <b>x</b> y</t>\n</a>",
         "", "<a><s>\n  " + zhong + "\n </s><t>" + zhong + " <b>x</b> y</t></a>"},
        {"ISO-8859-1", "<a><s> <![CDATA[caf" + e + "]]> </s></a>", "",
         "<a><s> caf" + e + " </s></a>"},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + ": " + c.body);
        // The whole text, declaration included, is converted into the set it names, so the
        // declared set and the bytes agree and only the XML itself can be at fault.
        TempFile file(Encoded("<?xml version=\"1.0\" encoding=\"" + std::string(c.set) + "\"?>\n" +
                                  c.body,
                              c.set));
        ZRK::ZrDataSource source(zrtest::FileSource("/data/set" + std::to_string(++count)), "");
        const unsigned char stored = Import(source, file.Path());
        if (!c.reason.empty()) {
            EXPECT_EQ(0, stored);
            const std::string expected = file.Path() + ": " + c.reason;
            // Only the start of the message is compared, so more text may follow the reason. A
            // message shorter than expected still fails, since substr then returns just what there
            // is.
            EXPECT_EQ(expected, Error().substr(0, expected.size()));
            EXPECT_EQ(0, Registered());
            continue;
        }
        ASSERT_EQ(1, stored) << Error();
        // An exact comparison: the export has no XML declaration, CDATA becomes plain text, and
        // whitespace that merely separates elements is gone, while the newlines and blanks beside
        // the CDATA inside <s> remain.
        EXPECT_EQ(c.exported, db.ExportMetaData(&source).Str());
    }
}

TEST_F(CharsetTest, TheExampleCatalogueImportsAndExportsWhole) {
    const std::string folder = std::string(ZR_TEST_EXAMPLES) + "/docs";
    std::vector<std::string> documents;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(nullptr, dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test keeps size() - 4 from wrapping around on short names such as "." and
        // also leaves out a file called just ".xml".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            documents.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the imports run in the same order on every
    // machine.
    std::sort(documents.begin(), documents.end());
    // The number of documents in the folder is fixed here and again in the register count at the
    // end; both change when an example is added or removed. It also keeps an empty folder from
    // passing.
    ASSERT_EQ(17u, documents.size());
    for (const std::string& name : documents) {
        SCOPED_TRACE(name);
        ZRK::ZrDataSource source(zrtest::FileSource("/examples/" + name), "");
        ASSERT_EQ(1, Import(source, folder + "/" + name)) << Error();
        const std::string exported = db.ExportMetaData(&source).Str();
        EXPECT_EQ("", zrtest::StrictXmlProblem(exported)) << exported;
        // Well-formed output could still have lost parts of the document, so the number of
        // elements is compared with that of the source file.
        EXPECT_EQ(zrtest::ElementCount(zrtest::ReadFile(folder + "/" + name)),
                  zrtest::ElementCount(exported));
        if (name == "shenzhen.xml") {
            // These are the first seven characters of the GB2312 title in kSets, here expected in
            // UTF-8 in the export.
            EXPECT_NE(std::string::npos, exported.find("\xE6\xB7\xB1\xE5\x9C\xB3\xE5\xB8\x82"
                                                       "\xE4\xBA\xA4\xE9\x80\x9A\xE7\xBD\x91\xE7\xBB\x9C"))
                << exported;
        }
    }
    // Each document was imported under its own path, so each must have its own row, with state 1.
    EXPECT_EQ(17, store.Count("Select Count(1) From KyMtDSRegister Where KyMtState = 1"));
}

}  // namespace
