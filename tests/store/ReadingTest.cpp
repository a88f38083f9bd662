// Reading a metadata document: the declared character set, loading with
// conversion, and the walk that flattens the element tree into rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"
#include "ZrMtSql.h"
#include "ZrTextCodec.h"

namespace {

using Access = ZRK::ZrMetaDatabaseTestAccess;
using Rows = std::vector<std::vector<std::string>>;
using zrtest::Fixture;
using zrtest::TempFile;

// Follows a document from its bytes to stored rows in three stages. GetFileEncoding is asked which
// character set a file declares, CharsetConvert loads files into a navigator whose trees and texts
// are compared, and WalkTest sends the loaded document through ImportMetaData and reads the table
// back with Stored(). WalkTest runs once per store dialect, with a new store, register and
// metadata table for each test. Tests that walk several documents share one database object, so
// they empty the table between walks and check that the level counter kept in that object is back
// at 1.
const std::string kTable = "KyMetaData_1";

// ---- declared character set ----

// ASCII text in UTF-16LE, without a byte-order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        // The zero byte is appended as a single char because a C string would end at it; "<a"
        // becomes the four bytes 3C 00 61 00.
        out += '\0';
    }
    return out;
}

// content is a std::string so that the zero bytes of the UTF-16 case and the empty file reach
// TempFile unchanged.
struct EncodingCase {
    const char* label;
    std::string content;
    TAVO::TavoString::Charset expected;
};

TEST(FileEncodingTest, FollowsTheDeclaration) {
    // Default stands for two outcomes here: no declaration was found, or it names a set that is
    // not supported, as with GBK. The case with 70000 spaces puts the encoding more than 70000
    // bytes into the file and still expects Default, so the search for it has to stop before that
    // point.
    const EncodingCase cases[] = {
        {"utf-8 in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>\n",
         TAVO::TavoString::UTF8},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>\n",
         TAVO::TavoString::Latin1},
        {"gb2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<a/>\n",
         TAVO::TavoString::GB2312},
        {"GBK is not one of ours", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<a/>\n",
         TAVO::TavoString::Default},
        {"single quotes", "<?xml version='1.0' encoding='UTF-8'?>\n<a/>\n",
         TAVO::TavoString::UTF8},
        {"spaces around the equals sign", "<?xml version=\"1.0\" encoding = \"GB2312\"?><a/>",
         TAVO::TavoString::GB2312},
        {"UTF-16 with a byte-order mark",
         "\xFF\xFE" + Utf16Le("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"),
         TAVO::TavoString::Latin1},
        {"endless declaration", "<?xml version=\"1.0\" " + std::string(70000, ' ') +
                                    "encoding=\"GB2312\"?><a/>",
         TAVO::TavoString::Default},
        {"no declaration", "<a>\n<b/>\n</a>\n", TAVO::TavoString::Default},
        {"empty file", "", TAVO::TavoString::Default},
        {"declaration over two lines", "<?xml version=\"1.0\"\n  encoding=\"ISO-8859-1\"?>\n<a/>",
         TAVO::TavoString::Latin1},
        {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
         TAVO::TavoString::UTF8},
        // Only the declaration names the set, not a text that talks about one.
        {"mention in a text",
         "<a>\n<note>saved with encoding=\"ISO-8859-1\" before</note>\n</a>\n",
         TAVO::TavoString::Default},
        {"mention after the declaration",
         "<?xml version=\"1.0\"?>\n<a encoding=\"ISO-8859-1\"/>\n", TAVO::TavoString::Default},
    };
    ZRK::ZrMetaDatabase db;
    for (const EncodingCase& c : cases) {
        TempFile file(c.content);
        // The last argument tells how the string is taken: 1 for a path to open, 0 for the text to
        // search itself.
        EXPECT_EQ(c.expected, Access::GetFileEncoding(db, file.Path().c_str(), 1)) << c.label;
    }
    // A file that cannot be opened answers like one without a declaration, so a caller cannot tell
    // the two apart by this result.
    EXPECT_EQ(TAVO::TavoString::Default,
              Access::GetFileEncoding(db, "/nonexistent/zr-metadata.xml", 1));
    // Given as text, the declaration is recognised even without its opening and closing marks.
    EXPECT_EQ(TAVO::TavoString::GB2312,
              Access::GetFileEncoding(db, "version=\"1.0\" encoding=\"GB2312\"", 0));
    EXPECT_EQ(TAVO::TavoString::Default, Access::GetFileEncoding(db, "version=\"1.0\"", 0));
}

// ---- loading ----

// The text of the first gco:CharacterString after marker in a document text.
std::string CharacterStringAfter(const std::string& document, const std::string& marker) {
    const std::string open = "<gco:CharacterString>";
    const std::size_t at = document.find(marker);
    // A missing marker is passed on as npos, so the check below covers both a missing marker and a
    // missing tag.
    const std::size_t from = at == std::string::npos ? at : document.find(open, at);
    // A visible message instead of an empty string, so that a failed comparison shows which marker
    // was not found.
    if (from == std::string::npos) return "<nothing after " + marker + ">";
    const std::size_t start = from + open.size();
    // The text is cut out raw, with entities and bytes as they stand in the document. Without a
    // closing '<' the length is larger than what remains, and substr stops at the end.
    return document.substr(start, document.find('<', start) - start);
}

TEST(CharsetConvertTest, HoldsEveryDocumentInTheProcessSetWithoutLoss) {
    const std::string title = "Réseau hydrographique de la Seine &amp; de ses affluents";
    const std::string gbFile = zrtest::ReadFile(Fixture("gb2312.xml"));
    // The expected bytes are the same UTF-8 literals under each locale, so a conversion that
    // followed the locale instead of the declaration would fail in one of the passes.
    for (const char* locale : zrtest::TestLocales()) {
        SCOPED_TRACE(locale);
        zrtest::LocaleScope scope(locale);
        ZRK::ZrMetaDatabase db;

        const ZRK::ZrMarkup utf8 = Access::CharsetConvert(db, Fixture("iso19139_utf8.xml").c_str());
        ASSERT_TRUE(utf8.IsWellFormed());
        EXPECT_NE(std::string::npos, utf8.GetDoc().find(title));

        // Converted, the ISO-8859-1 file holds exactly what the UTF-8 one does.
        const ZRK::ZrMarkup latin1 =
            Access::CharsetConvert(db, Fixture("iso19139_latin1.xml").c_str());
        ASSERT_TRUE(latin1.IsWellFormed()) << latin1.GetError();
        EXPECT_NE(std::string::npos, latin1.GetDoc().find(title));
        const zrtest::Element fromUtf8 = zrtest::ReadTree(utf8.GetDoc());
        const zrtest::Element fromLatin1 = zrtest::ReadTree(latin1.GetDoc());
        // Equal counts show that no element was lost but say nothing about the letters, which is
        // why a text with accents is compared byte by byte below.
        EXPECT_EQ(zrtest::CountElements(fromUtf8), zrtest::CountElements(fromLatin1));
        const zrtest::Element* person = zrtest::FindElement(fromLatin1, "gmd:individualName");
        ASSERT_NE(nullptr, person);
        ASSERT_EQ(1u, person->children.size());
        // An é is the single byte E9 in the ISO-8859-1 file and the pair C3 A9 after conversion,
        // so text left unconverted or converted twice differs here.
        EXPECT_EQ("H\xC3\xA9l\xC3\xA8ne Dubois", person->children[0].text);

        // Single quotes are as good a declaration to the navigator.
        TempFile quoted("<?xml version='1.0' encoding='ISO-8859-1'?>\n<t>H\xE9l\xE8ne</t>\n");
        const ZRK::ZrMarkup fromQuoted = Access::CharsetConvert(db, quoted.Path().c_str());
        EXPECT_EQ("H\xC3\xA9l\xC3\xA8ne", zrtest::ReadTree(fromQuoted.GetDoc()).text);

        // GB2312 is never converted: the title keeps the file's own bytes.
        const ZRK::ZrMarkup gb = Access::CharsetConvert(db, Fixture("gb2312.xml").c_str());
        ASSERT_TRUE(gb.IsWellFormed());
        const std::string gbTitle = CharacterStringAfter(gbFile, "<gmd:title>");
        EXPECT_EQ(gbTitle, CharacterStringAfter(gb.GetDoc(), "<gmd:title>"));
        // Rules out that the comparison above matched two "nothing after" messages: for this
        // marker the message is 27 bytes long, not 20.
        EXPECT_EQ(20u, gbTitle.size());
    }
}

// ---- the walk ----

struct StoredRow {
    // Every column is held as text, numbers included, so level 2 is expected as "2". The order of
    // the fields is that of the Select list in Stored() and of the braces in the expected rows.
    std::string name, parent, level, number, attribNames, attribValues, text;
};

// EXPECT_EQ on vectors of rows ends up here; a field left out of this comparison would go
// unchecked in all the walk tests.
bool operator==(const StoredRow& a, const StoredRow& b) {
    return a.name == b.name && a.parent == b.parent && a.level == b.level &&
           a.number == b.number && a.attribNames == b.attribNames &&
           a.attribValues == b.attribValues && a.text == b.text;
}

// GoogleTest finds this operator through the namespace of StoredRow and prints readable rows on a
// mismatch instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const StoredRow& r) {
    return out << "{" << r.name << ", parent " << r.parent << ", level " << r.level << ", no "
               << r.number << ", [" << r.attribNames << "]=[" << r.attribValues << "], \""
               << r.text << "\"}";
}

class WalkTest : public ::testing::TestWithParam<int> {
protected:
    WalkTest() : store(GetParam()) {}

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running against a store without its
        // register tables.
        ASSERT_TRUE(db.CreateMtDataBase(store.Record()));
        TAVO::TavoString table(kTable.c_str());
        // The table comes from the library's own statement for the dialect, so the cutting tests
        // meet the real column widths.
        store.Exec(ZRK::ZrMtSql().GetMetaDataTableSql(GetParam(), table).Cstr());
    }

    // Walks a document from its first element, as the import places it.
    unsigned char Walk(const std::string& path, ZRK::ZrMetaData& record) {
        ZRK::ZrMarkup markup = Access::CharsetConvert(db, path.c_str());
        EXPECT_TRUE(markup.IsWellFormed()) << markup.GetError();
        // A document with a header needs one step to bring the navigator to its root; one without
        // a header, like most of the inline texts, is walked from where it stands.
        if (!markup.GetXMLFileHeader().empty()) markup.MoveNextElem();
        return Access::ImportMetaData(db, kTable.c_str(), record, markup);
    }

    unsigned char WalkText(const std::string& document) {
        TempFile file(document);
        ZRK::ZrMetaData record;
        // The walk copies this name into the rows it writes; the count at the end of the pre-order
        // test looks for it.
        record.dataName = "roads";
        return Walk(file.Path(), record);
    }

    std::vector<StoredRow> Stored() {
        std::vector<StoredRow> rows;
        // KyRID follows the writing order, so sorting by it shows the order of the walk; without
        // it the store could return rows in any order. The 7 has to match the number of selected
        // columns.
        for (const auto& r : store.Rows("Select KyMtName,KyMtParentName,KyMtLevel,KyMtNO,"
                                        "KyMtAttriButeName,KyMtAttriButeValue,KyMtValueStr From " +
                                            kTable + " Order by KyRID",
                                        7))
            rows.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
        return rows;
    }

    // Declared before db, so that db is destroyed first, while its store still exists.
    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
};

struct WalkCase {
    const char* label;
    std::string document;
    std::vector<StoredRow> expected;
};

TEST_P(WalkTest, WritesOneRowPerElementInPreOrder) {
    // KyMtNO is not simply the position among siblings: w is the third child of root in both of
    // the first two cases, yet gets 3 after a y with one child and 4 after a y with two. In the
    // last case the values join to "x__" and are trimmed to "x", so an underscore that belongs to
    // the value goes too.
    const WalkCase cases[] = {
        {"worked example",
         zrtest::ReadFile(Fixture("worked_example.xml")),
         {{"root", "", "1", "1", "a_b", "1_2", ""},
          {"x", "root", "2", "1", "", "", "t1"},
          {"y", "root", "2", "2", "", "", ""},
          {"z", "y", "3", "1", "", "", "t2"},
          {"w", "root", "2", "3", "", "", ""}}},
        {"a sibling after two children is numbered past them",
         "<root><x>t1</x><y><z>t2</z><v/></y><w/></root>",
         {{"root", "", "1", "1", "", "", ""},
          {"x", "root", "2", "1", "", "", "t1"},
          {"y", "root", "2", "2", "", "", ""},
          {"z", "y", "3", "1", "", "", "t2"},
          {"v", "y", "3", "2", "", "", ""},
          {"w", "root", "2", "4", "", "", ""}}},
        {"a root without children", "<?xml version=\"1.0\"?>\n<only k=\"v\">text</only>",
         {{"only", "", "1", "1", "k", "v", "text"}}},
        {"trailing separators are trimmed", "<e a=\"x_\" b=\"\"/>",
         {{"e", "", "1", "1", "a_b", "x", ""}}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.label);
        store.Exec("Delete From " + kTable);
        EXPECT_EQ(1, WalkText(c.document));
        EXPECT_EQ(c.expected, Stored());
        // The counter outlives the walk; left at 2, it would shift the levels of the next
        // document.
        EXPECT_EQ(1, Access::WalkLevel(db));
    }
    // The record's own fields go to every row; numbering follows the writing order.
    EXPECT_EQ(1, store.Count("Select Count(1) From " + kTable +
                             " Where KyMtDataName = 'roads' And KyMtnDs = 0 And KyRID = 1"));
}

TEST_P(WalkTest, FailedWalkLeavesItsRowsAndTheNextStartsAfresh) {
    // The store refuses the third element (at level 2) or the fourth (level 3).
    for (int refusedAt : {3, 4}) {
        SCOPED_TRACE(refusedAt);
        store.Exec("Delete From " + kTable);
        // The insert is refused once the table holds refusedAt - 1 rows. The writing order is
        // root, x, y, z, w, so 3 stops at y on level 2 and 4 stops at z on level 3.
        zrtest::RefuseInserts(store, kTable, "Select Count(*) From " + kTable, refusedAt - 1);
        EXPECT_EQ(0, WalkText(zrtest::ReadFile(Fixture("worked_example.xml"))));
        // The rows written before the refusal stay: the walk itself undoes nothing, so clearing up
        // is left to its caller.
        EXPECT_EQ(refusedAt - 1, store.Count("Select Count(1) From " + kTable));
        // The failure happens one or two levels below the root, and the counter has to be unwound
        // from there too.
        EXPECT_EQ(1, Access::WalkLevel(db));
        EXPECT_NE(std::string::npos, db.GetLastError().Str().find("boom"))
            << db.GetLastError().Cstr();
        // Lifted here so that the next pass can set up its own refusal at another row.
        zrtest::AcceptInserts(store, kTable);

        store.Exec("Delete From " + kTable);
        EXPECT_EQ(1, WalkText("<next><a/></next>"));
        const std::vector<StoredRow> expected = {{"next", "", "1", "1", "", "", ""},
                                                 {"a", "next", "2", "1", "", "", ""}};
        // Level 1, number 1 and an empty parent show that nothing of the broken walk carries over.
        EXPECT_EQ(expected, Stored());
    }
}

// times counts pieces, not bytes: 200 times the two-byte é gives 400 bytes.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// What the walk stores for one element of a synthetic document.
struct CutCase {
    const char* label;
    std::string document;
    StoredRow expected;
};

TEST_P(WalkTest, CutsTextsToTheirColumnsOnCharacterBoundaries) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    const std::string longName = Repeat("n", 130);
    const std::string a60 = Repeat("a", 60), b60 = Repeat("b", 60), c60 = Repeat("c", 60);
    // The leading x puts the limit in the middle of a character. One byte plus 63 times two is
    // 127, and the 64th é would need bytes 128 and 129, so it is dropped whole; for the values, 1
    // + 127 * 2 = 255 of 256. The joined names take 60 + 1 + 60 + 1 + 60 = 182 bytes, of which 128
    // stay, six of them from the third name.
    const CutCase cases[] = {
        {"element text over 128 bytes", "<t>x" + Repeat(e, 200) + "</t>",
         {"t", "", "1", "1", "", "", "x" + Repeat(e, 63)}},
        {"attribute values over 256 bytes", "<t v=\"x" + Repeat(e, 200) + "\"/>",
         {"t", "", "1", "1", "v", "x" + Repeat(e, 127), ""}},
        {"attribute names over 128 bytes",
         "<t " + a60 + "=\"1\" " + b60 + "=\"2\" " + c60 + "=\"3\"/>",
         {"t", "", "1", "1", (a60 + "_" + b60 + "_" + c60).substr(0, 128), "1_2_3", ""}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.label);
        store.Exec("Delete From " + kTable);
        EXPECT_EQ(1, WalkText(c.document));
        EXPECT_EQ(std::vector<StoredRow>{c.expected}, Stored());
        // Compared in the store too: a read buffer would cut a longer text the same way.
        EXPECT_EQ(1, store.Count("Select Count(1) From " + kTable + " Where KyMtValueStr = '" +
                                 c.expected.text + "' And KyMtAttriButeName = '" +
                                 c.expected.attribNames + "' And KyMtAttriButeValue = '" +
                                 c.expected.attribValues + "'"));
    }

    // A long name is cut the same where it is the parent's name.
    store.Exec("Delete From " + kTable);
    // Both cuts must agree, or a child's parent name would no longer match the name in its
    // parent's row.
    EXPECT_EQ(1, WalkText("<" + longName + "><c/></" + longName + ">"));
    const std::vector<StoredRow> named = {{longName.substr(0, 128), "", "1", "1", "", "", ""},
                                          {"c", longName.substr(0, 128), "2", "1", "", "", ""}};
    EXPECT_EQ(named, Stored());

    // GB2312 texts are cut between its two-byte characters where the store
    // keeps GB2312 (the 128th byte of this abstract is the first half of
    // one), and between UTF-8 characters where it is converted.
    store.Exec("Delete From " + kTable);
    ZRK::ZrMetaData record;
    EXPECT_EQ(1, Walk(Fixture("gb2312.xml"), record));
    const std::string abstract =
        CharacterStringAfter(zrtest::ReadFile(Fixture("gb2312.xml")), "<gmd:abstract>");
    ASSERT_GT(abstract.size(), 128u);
    // Guards the fixture: with a plain ASCII character at this place a cut at 128 would split
    // nothing, and the checks below would prove nothing.
    ASSERT_GE(static_cast<unsigned char>(abstract[127]), 0x81);
    const Rows stored = store.Rows("Select KyMtValueStr From " + kTable +
                                   " Where KyMtParentName = 'gmd:abstract'", 1);
    ASSERT_EQ(1u, stored.size());
    if (zrtest::KeepsForeignBytes(store)) {
        // The half character at byte 128 is dropped, which leaves 127 bytes.
        EXPECT_EQ(abstract.substr(0, 127), stored[0][0]);
        return;
    }
    ZRK::ZrTextCodec codec;
    TAVO::TavoString utf8;
    ASSERT_TRUE(codec.Open(TAVO::TavoString::UTF8, TAVO::TavoString::GB2312) &&
                codec.Convert(utf8, abstract.data(), abstract.size()));
    // Position 0 means that the stored text is a beginning of the converted abstract. An empty
    // text would pass this too, and the size check below excludes it.
    EXPECT_EQ(0u, utf8.Str().find(stored[0][0]));
    // A GB2312 character takes at most three bytes in UTF-8, so a cut between characters gives up
    // at most two of the 128.
    EXPECT_GE(stored[0][0].size(), 126u);
    EXPECT_LE(stored[0][0].size(), 128u);
    // A result equal to the size means that no invalid byte was found, so the text ends on a whole
    // character.
    EXPECT_EQ(stored[0][0].size(),
              ZRK::ZrTextCodec::FirstInvalidUtf8(stored[0][0].data(), stored[0][0].size()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, WalkTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
