/*
 * Exercises ZrMarkup, a cursor over an XML tree, and ZrMarkupWriter, which produces documents from
 * a sequence of opened and closed elements. Reading tests parse a text with SetDoc, Load or
 * ReadDocument and then move the cursor: FindChildElem picks a child, IntoElem steps onto it,
 * OutOfElem steps back to the parent. Writing tests build a tree with x_AddElem and x_SetAttrib,
 * take positions through ZrMarkupTestAccess and compare GetDoc with an exact text. The closing
 * part replays one table of steps through navigator and writer and demands equal output. The
 * navigator's calls answer 1 for success and 0 for refusal.
 */
#include "ZrMarkup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestStore.h"

namespace ZRK {

// Reads the positions the way the store's export does.
class ZrMarkupTestAccess {
public:
    static ZrMarkup::Position Current(const ZrMarkup& m) { return m.currentPos; }
    // The child position is the child that FindChildElem last found or x_AddElem last added, which
    // lets a caller set attributes on it without stepping in.
    static ZrMarkup::Position Child(const ZrMarkup& m) { return m.childPos; }
    // Works on the current position and does not seek the top, so call it while the navigator
    // still stands on the top element, as it does after adding children without an IntoElem.
    static unsigned char SetContentOfTop(ZrMarkup& m, const ZrMarkupParts& parts) {
        return m.x_SetContent(m.currentPos, parts);
    }
};

}  // namespace ZRK

namespace {

using ZRK::ZrMarkup;
using Access = ZRK::ZrMarkupTestAccess;

// Covers an element with text, one with only a child, an empty one and one with attributes. The
// line breaks and indents between the children of root must not appear as its data.
const char kWorkedExample[] =
    "<root a=\"1\" b=\"2\">\n"
    "  <x>t1</x>\n"
    "  <y><z>t2</z></y>\n"
    "  <w/>\n"
    "</root>\n";

// One stop of Walk with what the navigator shows there. childAtEntry is the child tag name before
// any search in that element; it is expected to be empty, which proves that IntoElem does not
// carry an old child position down.
struct Visit {
    std::string name, parent, attributes, data, childAtEntry;
    int level;
    bool operator==(const Visit& o) const {
        return name == o.name && parent == o.parent && attributes == o.attributes &&
               data == o.data && childAtEntry == o.childAtEntry && level == o.level;
    }
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the namespace
// of Visit; without it a mismatch would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const Visit& v) {
    return os << v.name << " parent=" << v.parent << " level=" << v.level << " attrs=["
              << v.attributes << "] data=[" << v.data << "] child=[" << v.childAtEntry << "]";
}

// Takes names by index and values by name, so both lookups are exercised. The top of the worked
// example gives "a=1,b=2".
std::string Attributes(const ZrMarkup& m) {
    std::string out;
    for (int i = 0; i < m.GetAttribCount(); ++i) {
        const std::string name = m.GetAttribName(i);
        out += (i ? "," : "") + name + "=" + m.GetAttrib(name.c_str());
    }
    return out;
}

// Pre-order walk through the calls the document walk makes.
void Walk(ZrMarkup& m, const std::string& parent, int level, std::vector<Visit>& out) {
    // Recorded before the loop because the first FindChildElem moves the child position, and
    // childAtEntry must show the state on arrival.
    out.push_back({m.GetTagName(), parent, Attributes(m), m.GetData(), m.GetChildTagName(), level});
    const std::string self = m.GetTagName();
    // Each search goes on from the child position, and OutOfElem leaves that position on the
    // element just left. The loop therefore meets each child once and ends at the first 0; a
    // missing OutOfElem would make it search the wrong level.
    while (m.FindChildElem(nullptr)) {
        m.IntoElem();
        Walk(m, self, level + 1, out);
        m.OutOfElem();
    }
}

// The navigator ends on the element it began with, but its child position stays on the last child.
// A second walk from there would find no children, so walk a navigator once.
std::vector<Visit> WalkFromCurrent(ZrMarkup& m) {
    std::vector<Visit> out;
    Walk(m, "", 1, out);
    return out;
}

// Pre-order: z follows its parent y at level 3, and w then returns to level 2.
const std::vector<Visit> kWorkedExampleVisits = {
    {"root", "", "a=1,b=2", "", "", 1},
    {"x", "root", "", "t1", "", 2},
    {"y", "root", "", "", "", 2},
    {"z", "y", "", "t2", "", 3},
    {"w", "root", "", "", "", 2},
};

TEST(MarkupReading, WalksTheWorkedExampleWithAndWithoutDeclaration) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    for (bool withDeclaration : {false, true}) {
        SCOPED_TRACE(withDeclaration ? "with declaration" : "without declaration");
        ZrMarkup m;
        // The line break after the declaration belongs to neither the declaration nor an element,
        // so GetXMLFileHeader has to return the declaration without it.
        ASSERT_EQ(m.SetDoc((withDeclaration ? declaration + "\n" : "") + kWorkedExample), 1)
            << m.GetError();
        EXPECT_EQ(m.IsWellFormed(), 1);
        EXPECT_EQ(m.GetError(), "");
        EXPECT_EQ(m.GetXMLFileHeader(), withDeclaration ? declaration : "");
        if (withDeclaration) {
            // Standing on the declaration: nothing of an element shows.
            EXPECT_EQ(m.GetTagName(), "");
            EXPECT_EQ(m.GetAttribCount(), 0);
            EXPECT_EQ(m.FindChildElem(nullptr), 0);
            // A document with a declaration starts the navigator on it, and one move leads to
            // root. Without a declaration it stands on root from the start, and this move would
            // fail.
            ASSERT_EQ(m.MoveNextElem(), 1);
        }
        EXPECT_EQ(WalkFromCurrent(m), kWorkedExampleVisits);
        EXPECT_EQ(m.GetTagName(), "root");
        // Root has no following sibling; a failed move returns 0 and leaves the navigator where it
        // was.
        EXPECT_EQ(m.MoveNextElem(), 0);
        EXPECT_EQ(m.GetTagName(), "root");
    }
}

TEST(MarkupReading, LoadsFromFileAndKeepsDeclarationInDocumentText) {
    // The CRLF line ends lie outside the top element and are gone from GetDoc, while the
    // declaration keeps its text, encoding name included.
    zrtest::TempFile file("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<r k=\"v\">t</r>\r\n");
    ZrMarkup m;
    ASSERT_EQ(m.Load(file.Path().c_str()), 1) << m.GetError();
    EXPECT_EQ(m.GetXMLFileHeader(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    EXPECT_EQ(m.GetDoc(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r k=\"v\">t</r>");
    ASSERT_EQ(m.MoveNextElem(), 1);
    EXPECT_EQ(m.GetTagName(), "r");
}

TEST(MarkupReading, AttributesKeepDocumentOrderAndMissingOnesAreEmpty) {
    ZrMarkup m;
    // The names are not in alphabetical order, so a navigator that sorted them would fail. The
    // value of mid is stored resolved, "&amp;3" reading as "&3".
    ASSERT_EQ(m.SetDoc("<e zeta=\"1\" alpha=\"2\" mid=\"&amp;3\"/>"), 1);
    EXPECT_EQ(Attributes(m), "zeta=1,alpha=2,mid=&3");
    // Three attributes take the indexes 0 to 2, so 3 and -1 lie just outside on either side.
    EXPECT_EQ(m.GetAttribName(3), "");
    EXPECT_EQ(m.GetAttribName(-1), "");
    EXPECT_EQ(m.GetAttrib("absent"), "");
    EXPECT_EQ(m.GetAttrib(nullptr), "");
}

TEST(MarkupReading, DataJoinsDirectTextAndCdataButNotChildText) {
    // In the third case the direct pieces "one", "two" and the CDATA text "<three>" join to
    // "onetwo<three>", while "inner" belongs to the child c and is left out.
    struct Case {
        const char* doc;
        const char* data;
    } cases[] = {
        {"<e>plain</e>", "plain"},
        {"<e>a &lt;b&gt; &amp; &#x41;</e>", "a <b> & A"},
        {"<e>one<c>inner</c>two<![CDATA[<three>]]></e>", "onetwo<three>"},
        {"<e><c>inner</c></e>", ""},
        {"<e/>", ""},
        // No external entity is resolved: the reference stays as written.
        {"<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><e>&x;</e>", "&x;"},
    };
    for (const Case& c : cases) {
        ZrMarkup m;
        ASSERT_EQ(m.SetDoc(c.doc), 1) << c.doc << ": " << m.GetError();
        EXPECT_EQ(m.GetData(), c.data) << c.doc;
    }
}

TEST(MarkupReading, NarrowBytesPassThroughUnconvertedWideDocumentsBecomeUtf8) {
    // Latin-1 "é" and GB2312 "中" stay the bytes they are.
    const std::string latin = "<e v=\"caf\xE9\">caf\xE9 \xD6\xD0</e>";
    ZrMarkup m;
    ASSERT_EQ(m.SetDoc(latin), 1) << m.GetError();
    EXPECT_EQ(m.GetData(), "caf\xE9 \xD6\xD0");
    EXPECT_EQ(m.GetAttrib("v"), "caf\xE9");
    EXPECT_EQ(m.GetDoc(), latin);

    // UTF-16LE with its byte-order mark: <e>é</e>
    const char wideBytes[] = "\xFF\xFE<\0e\0>\0\xE9\0<\0/\0e\0>\0";
    // sizeof counts the literal's closing NUL, hence the minus one. The length has to be given
    // because every second byte of this text is zero, and a string made from the pointer alone
    // would stop at the first of them.
    const std::string wide(wideBytes, sizeof wideBytes - 1);
    ZrMarkup w;
    ASSERT_EQ(w.SetDoc(wide), 1) << w.GetError();
    // U+00E9 takes two bytes in UTF-8, C3 A9, unlike the narrow case above, where the single byte
    // E9 is handed through.
    EXPECT_EQ(w.GetData(), "\xC3\xA9");
}

TEST(MarkupReading, EveryAccessorIsHarmlessWithoutAnElement) {
    ZrMarkup m;
    EXPECT_EQ(m.IsWellFormed(), 0);
    EXPECT_EQ(m.GetDoc(), "");
    EXPECT_EQ(m.GetXMLFileHeader(), "");
    EXPECT_EQ(m.GetTagName(), "");
    EXPECT_EQ(m.GetChildTagName(), "");
    EXPECT_EQ(m.GetData(), "");
    EXPECT_EQ(m.GetAttribCount(), 0);
    EXPECT_EQ(m.GetAttribName(0), "");
    EXPECT_EQ(m.GetAttrib("a"), "");
    EXPECT_EQ(m.FindChildElem(nullptr), 0);
    EXPECT_EQ(m.IntoElem(), 0);
    EXPECT_EQ(m.OutOfElem(), 0);
    EXPECT_EQ(m.MoveNextElem(), 0);
    // The last argument asks for a child of the current element, and an empty navigator has none.
    // With false the same call would create the top element.
    EXPECT_EQ(m.x_AddElem("c", "t", false, true), 0);
    EXPECT_EQ(m.x_SetAttrib(nullptr, "a", "1"), 0);
}

TEST(MarkupReading, FindChildElemByNameSkipsOthersAndIntoElemWithoutChildIsUndoneByOneOut) {
    ZrMarkup m;
    ASSERT_EQ(m.SetDoc("<r><a/><b>1</b><a/><b>2</b></r>"), 1);
    ASSERT_EQ(m.FindChildElem("b"), 1);
    ASSERT_EQ(m.IntoElem(), 1);
    EXPECT_EQ(m.GetData(), "1");
    m.OutOfElem();
    // OutOfElem sets the child position to the b just left, so the next search for "b" starts
    // after it and finds the second one instead of the first again.
    EXPECT_EQ(m.GetChildTagName(), "b");
    ASSERT_EQ(m.FindChildElem("b"), 1);
    m.IntoElem();
    EXPECT_EQ(m.GetData(), "2");
    m.OutOfElem();
    EXPECT_EQ(m.FindChildElem("b"), 0);
    EXPECT_EQ(m.GetChildTagName(), "b");  // a failed search leaves the child

    // Into a childless element and out again lands where it started.
    ZrMarkup leaf;
    ASSERT_EQ(leaf.SetDoc("<r><a/></r>"), 1);
    ASSERT_EQ(leaf.FindChildElem(nullptr), 1);
    leaf.IntoElem();
    // IntoElem without a chosen child returns 0 but still goes down, to a place with no element
    // and an empty tag name. A caller may thus pair each IntoElem with one OutOfElem without
    // looking at the result.
    EXPECT_EQ(leaf.IntoElem(), 0);
    EXPECT_EQ(leaf.GetTagName(), "");
    EXPECT_EQ(leaf.OutOfElem(), 1);
    EXPECT_EQ(leaf.GetTagName(), "a");
    EXPECT_EQ(leaf.OutOfElem(), 1);
    EXPECT_EQ(leaf.GetTagName(), "r");
    // The top element has no parent, so the step out fails and the navigator stays put.
    EXPECT_EQ(leaf.OutOfElem(), 0);
}

TEST(MarkupReading, MalformedInputFailsWithTheLineOfTheFault) {
    struct Case {
        std::string doc;
        std::string messageStart;
    } cases[] = {
        {"", "line 1: "},
        {"<a>\n<b>\n</a>", "line 3: "},
        {"<a>\r\n<b>x\r\n\r\ny</b>\r\n</c>", "line 5: "},
        {"<a><b>", "line 1: "},
        {"<a x=\"1></a>", "line 1: "},
        {std::string("<a>te\0xt</a>", 12), "line 1: NUL byte"},
        {std::string("<a>text</a>\n\0<b>", 16), "line 2: NUL byte"},
        {"\x89PNG\r\n\x1A\n\x7F\xFF\xFE<<<", "line "},
        {"just text", "line 1: "},
    };
    for (const Case& c : cases) {
        // Load and SetDoc must refuse the same text with the same line, so each case runs both
        // ways.
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << (fromFile ? "Load " : "SetDoc ") << c.doc);
            ZrMarkup m;
            zrtest::TempFile file(c.doc);
            const unsigned char ok = fromFile ? m.Load(file.Path().c_str()) : m.SetDoc(c.doc);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(m.IsWellFormed(), 0);
            // rfind limited to index 0 is a test for the start of the string. The next check makes
            // sure that some reason follows the line number.
            EXPECT_EQ(m.GetError().rfind(c.messageStart, 0), 0u) << m.GetError();
            EXPECT_GT(m.GetError().size(), c.messageStart.size()) << m.GetError();
            // A refused text leaves no partly read tree behind: neither an element nor a document
            // text can be had from it.
            EXPECT_EQ(m.GetTagName(), "");
            EXPECT_EQ(m.GetDoc(), "");
        }
    }
}

// The strict reading of a document from outside refuses what expat
// refuses, at expat's place, with the most telling reason there is.
TEST(MarkupStrictReading, RefusesWhatIsNoXmlAtItsPlace) {
    // Lines and columns count from 1, and columns count characters, not bytes. In the case with
    // U+0001, "<r>" fills columns 1 to 3, the two-byte U+0085 is column 4 and U+007F column 5, so
    // the fault is at column 6. The first declaration in the doubled case is 21 characters long,
    // which puts the second at column 22.
    const struct {
        std::string doc;
        std::string message;
    } cases[] = {
        {"", "line 1, column 1: no element found"},
        {"<a/><b/>", "line 1, column 5: a second top element: a document has one"},
        {"<a>\n<b>\n</a>", "line 3, column 3: mismatched tag"},
        {std::string("<a>te\0xt</a>", 12), "line 1, column 6: NUL byte in document"},
        {"<r>\xC2\x85\x7F\x01</r>",
         "line 1, column 6: the character U+0001 stands in the document as itself, and XML "
         "does not allow it"},
        {"<r>\n&#x1;</r>",
         "line 2, column 1: the character reference &#x1; in a text names U+0001, a character "
         "XML does not allow"},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><r/>",
         "line 1, column 22: an XML declaration where only the start of the document may "
         "have one"},
        {"<a:b:c xmlns:a=\"urn:a\"/>", "line 1, column 5: 'a:b:c' is not a qualified name (at most one colon, between a "
         "prefix and a local name)"},
        {"<r a=\"1\" a=\"2\"/>", "line 1, column 10: element 'r' has the attribute 'a' twice"},
        {"<gmd:r/>", "line 1, column 1: unbound prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        ZrMarkup m;
        EXPECT_EQ(0, m.ReadDocument(std::string(c.doc)));
        EXPECT_EQ(0, m.IsWellFormed());
        // The whole message is compared here, so a change in wording or in the reported place
        // fails the test.
        EXPECT_EQ(c.message, m.GetError());
        EXPECT_EQ("", m.GetDoc());
        EXPECT_EQ("", m.GetTagName());
    }
}

// The text is UTF-8 whatever its declaration says (the library converts a
// document before it reads it), and what expat takes reads as it always did.
TEST(MarkupStrictReading, TakesAUtf8TextWhateverItsDeclarationNames) {
    ZrMarkup m;
    // The declaration names GB2312 while the bytes are UTF-8: E4 B8 AD is U+4E2D. The reference
    // &#x4E2D; adds the same character once more, so the data must be those three bytes twice.
    ASSERT_EQ(1, m.ReadDocument("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
                                "<r xmlns:g=\"urn:g\"><g:t k=\"\xE4\xB8\xAD\">\xE4\xB8\xAD&#x4E2D;</g:t></r>"))
        << m.GetError();
    EXPECT_EQ(1, m.IsWellFormed());
    EXPECT_EQ("", m.GetError());
    ASSERT_EQ(1, m.MoveNextElem());
    // The child is sought by its tag as written, prefix included, and not by its local name.
    ASSERT_EQ(1, m.FindChildElem("g:t"));
    ASSERT_EQ(1, m.IntoElem());
    EXPECT_EQ("\xE4\xB8\xAD\xE4\xB8\xAD", m.GetData());
    EXPECT_EQ("\xE4\xB8\xAD", m.GetAttrib("k"));
}

// Whitespace is left out only as layout between child elements; the strict
// reading (which reads every text only where some element needs it) and the
// navigator's own reading keep the same.
TEST(MarkupStrictReading, KeepsWhitespaceWhereItIsContentLikeTheUsualReading) {
    // In the first case r holds elements and whitespace alone, so the whitespace goes. In the
    // fifth, the full stop after the i element gives p a text of its own, and all its line breaks
    // stay. A comment is no child element: with a comment alone a keeps its whitespace, and adding
    // b turns the same whitespace into layout. A CDATA section counts as text, so s keeps what
    // surrounds it.
    const struct {
        const char* doc;
        const char* kept;
    } cases[] = {
        {"<r>\n  <a>x</a>\n  <b/>\n</r>", "<r><a>x</a><b/></r>"},
        {"<s>\n  <![CDATA[ code ]]>\n  </s>", "<s>\n  <![CDATA[ code ]]>\n  </s>"},
        {"<r>\n <s>\n <![CDATA[c]]> </s>\n</r>", "<r><s>\n <![CDATA[c]]> </s></r>"},
        {"<p>one <b>two</b> <i>three</i></p>", "<p>one <b>two</b> <i>three</i></p>"},
        {"<p>\n<b>two</b>\n<i>three</i>.</p>", "<p>\n<b>two</b>\n<i>three</i>.</p>"},
        {"<a>\n  <!--c-->\n</a>", "<a>\n  <!--c-->\n</a>"},
        {"<a>\n  <!--c-->\n  <b/>\n</a>", "<a><!--c--><b/></a>"},
        {"<a> </a>", "<a> </a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        // Both readings have to give the same text for each case, so a change to the whitespace
        // rule must be made in both.
        ZrMarkup strict;
        ASSERT_EQ(1, strict.ReadDocument(c.doc)) << strict.GetError();
        EXPECT_EQ(c.kept, strict.GetDoc());
        ZrMarkup usual;
        ASSERT_EQ(1, usual.SetDoc(std::string(c.doc))) << usual.GetError();
        EXPECT_EQ(c.kept, usual.GetDoc());
    }
}

TEST(MarkupReading, ATextParsedInPlaceNamesTheLineOfItsFault) {
    // Line ends inside attribute values and after names are rewritten by the
    // parse before the fault is found.
    const std::string broken = "<a\n b=\"x\ny\"\r\n>\n<c\n>&amp;\n</d>";
    ZrMarkup copied;
    ZrMarkup inPlace;
    EXPECT_EQ(copied.SetDoc(broken), 0);
    // The temporary string selects the parse in place, while the named constant above is copied.
    // Both must report the same message, although the first works on a buffer it changes as it
    // goes.
    EXPECT_EQ(inPlace.SetDoc(std::string(broken)), 0);
    EXPECT_EQ(copied.GetError().substr(0, 7), "line 7:");
    EXPECT_EQ(inPlace.GetError(), copied.GetError());

    ZrMarkup whole;
    // The reference &#264; is six bytes in the source and becomes the two bytes C4 88 of U+0108,
    // so the text shrinks inside its own buffer; what follows must still be read from the right
    // place.
    ASSERT_EQ(whole.SetDoc(std::string("<a b=\"1\">t&#264;</a>")), 1) << whole.GetError();
    EXPECT_EQ(whole.GetData(), "t\xC4\x88");
    EXPECT_EQ(whole.GetAttrib("b"), "1");
}

// The ASCII text in a wide form, after its byte-order mark.
std::string Wide(const std::string& ascii, int width, bool bigEndian) {
    std::string out;
    // Writes one code as width bytes. For "A", 0x41, at width 2 the shifts are 0 then 8 in
    // little-endian order, giving 41 00, and 8 then 0 in big-endian order, giving 00 41.
    const auto unit = [&](unsigned code) {
        for (int b = 0; b < width; ++b)
            out += static_cast<char>(code >> (8 * (bigEndian ? width - 1 - b : b)));
    };
    unit(0xFEFF);
    // Reading the bytes as unsigned keeps a byte above 7F from turning into a huge code. Each byte
    // becomes one character, which is right for ASCII input alone.
    for (unsigned char c : ascii) unit(c);
    return out;
}

// The parser would write the number of any reference into the text; XML
// has no character for those below, so the document is refused, saying
// which reference and where, in every form the navigator reads.
TEST(MarkupReading, ReferencesToCharactersXmlForbidsAreRefusedWhereTheyResolve) {
    // The error is compared by its start. 4294967361 is 2^32 + 65 and would wrap round to "A" in
    // 32-bit arithmetic, so it tests that the number does not overflow. A very long reference is
    // cut in the message and ends in dots. A capital X, a missing semicolon or missing digits make
    // no reference, so such text is accepted as it stands.
    const struct {
        std::string doc;
        std::string error;  // empty: accepted
    } cases[] = {
        {"<a>x&#x1AF30D;y</a>",
         "line 1: the character reference &#x1AF30D; in a text names no character "
         "(the last is U+10FFFF)"},
        {"<a>\n<b v='&#0;'/>\n</a>",
         "line 2: the character reference &#0; in an attribute value names U+0000, a character "
         "XML does not allow"},
        {"<a>\n\n<b>&#xd800;</b></a>", "line 3: the character reference &#xd800; in a text names U+D800"},
        {"<a>&#4294967361;</a>", "line 1: the character reference &#4294967361; in a text names no"},
        {"<a>&#x0000000000000000000000001;</a>", "line 1: the character reference &#x000000000000000000000... in"},
        {"<!DOCTYPE a [<!ENTITY e 'v&#65534;'>]><a/>",
         "line 1: the character reference &#65534; in the document type declaration names U+FFFE"},
        // The first characters on either side of each forbidden range.
        {"<a b='&#x9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;'>&#x0041;</a>", ""},
        // Where the parser resolves no reference, or the text is none.
        {"<?pi &#1;?><a><!-- &#x1; --><![CDATA[&#0;]]>&#X1; &#1 &#x;</a>", ""},
        {"<!DOCTYPE a SYSTEM 'a&#1;.dtd' [<!-- &#3; --><?t &#4;?>]><a/>", ""},
        // A "<" in a value, which the parser takes, starts no comment there.
        {"<a v='<!--'>&#x1F;</a><!-- -->", "line 1: the character reference &#x1F; in a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        // A reference must be judged alike in every form, with the same line number even where a
        // character takes two or four bytes.
        for (int form = 0; form < 5; ++form) {
            // UTF-8 as a copy, parsed in place and from a file; UTF-16LE and UTF-32BE.
            ZrMarkup m;
            const std::string doc = form == 3 ? Wide(c.doc, 2, false)
                                    : form == 4 ? Wide(c.doc, 4, true)
                                                : c.doc;
            zrtest::TempFile file(doc);
            const unsigned char ok = form == 1   ? m.SetDoc(std::string(doc))
                                     : form == 2 ? m.Load(file.Path().c_str())
                                                 : m.SetDoc(doc);
            EXPECT_EQ(ok, c.error.empty() ? 1 : 0) << "form " << form << ": " << m.GetError();
            // For an accepted document the compared length is 0, so there the return code above is
            // the check that decides.
            EXPECT_EQ(m.GetError().substr(0, c.error.size()), c.error) << "form " << form;
        }
    }
}

// The declaration is kept as its text and written back as it is, so it
// must read as XML in full; a strict parser judges it, reading no file.
TEST(MarkupReading, DocumentTypeDeclarationsAreTakenOnlyWhenWellFormed) {
    // In an entity value a "%" begins a parameter entity reference, so "5%" is refused. The
    // document naming r.dtd is taken although agency is declared nowhere in it: the external file
    // is not read, and the reference does not count as a fault.
    const struct {
        const char* doc;
        bool taken;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY a \"l&#x)7;eau\">]><r/>", false},
        {"<!DOCTYPE r [<!ENTITY a \"5%\">]><r/>", false},
        {"<!DOCTYPE r [<!ENTITY a \"x\" junk>]><r/>", false},
        {"<!DOCTYPE r [<!ATTLIST r a CDATA \"<\">]><r/>", false},
        {"<!DOCTYPE r [<!ELEMENT r (a|b>]><r/>", false},
        {"<!DOCTYPE r PUBLIC \"a&b\" \"r.dtd\"><r/>", false},
        {"<!DOCTYPE r [ stray ]><r/>", false},
        // Names in the declaration are read as namespaces read them.
        {"<!DOCTYPE r [<!ATTLIST gmd:MD_Meta:data note CDATA #IMPLIED>]><r/>", false},
        {"<!DOCTYPE r SYSTEM \"http://example.com/r.dtd\"><r>&agency;</r>", true},
        {"<!DOCTYPE gmd:MD_Metadata [\n<!ELEMENT gmd:MD_Metadata ANY>\n"
         "<!ATTLIST gmd:MD_Metadata note CDATA #IMPLIED kind (a|b) \"a\">\n"
         "<!ENTITY agency \"Agence de l&#x27;eau &amp; &#233;\">\n"
         "<!ENTITY % pe \"<!ELEMENT x ANY>\"> %pe;\n<!NOTATION n PUBLIC \"-//N//EN\">\n"
         "<!-- note --><?pi x?>]><gmd:MD_Metadata/>",
         true},
    };
    for (const auto& c : cases) {
        ZrMarkup m;
        EXPECT_EQ(m.SetDoc(std::string(c.doc)), c.taken ? 1 : 0) << c.doc << ": " << m.GetError();
        if (!c.taken) {
            // This fixed start shows that the check of the declaration refused the document, and
            // not the parse of the elements after it.
            EXPECT_EQ(m.GetError().rfind("the document type declaration is not well formed: ", 0),
                      0u)
                << m.GetError();
        }
    }
}

TEST(MarkupReading, UnreadablePathsFailWithTheirReason) {
    // One navigator serves all the attempts, so each failure has to replace the message of the one
    // before.
    ZrMarkup m;
    EXPECT_EQ(m.Load("/nonexistent/dir/file.xml"), 0);
    EXPECT_EQ(m.GetError(), "cannot open /nonexistent/dir/file.xml");
    EXPECT_EQ(m.Load("/tmp"), 0);
    EXPECT_EQ(m.GetError(), "not a regular file: /tmp");
    EXPECT_EQ(m.Load(nullptr), 0);
    EXPECT_FALSE(m.GetError().empty());
    // A FIFO is refused, not waited on.
    const std::string fifo = "/tmp/zr-markup-fifo-" + std::to_string(getpid()) + ".xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No process opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test. The checks are EXPECT rather than ASSERT so that unlink still runs when one fails.
    EXPECT_EQ(m.Load(fifo.c_str()), 0);
    EXPECT_EQ(m.GetError(), "not a regular file: " + fifo);
    unlink(fifo.c_str());

    // A later success clears the error.
    EXPECT_EQ(m.SetDoc("<ok/>"), 1);
    EXPECT_EQ(m.GetError(), "");
}

// Gives depth nested e elements with "bottom" in the innermost; Nested(2) is
// "<e><e>bottom</e></e>".
std::string Nested(int depth) {
    std::string doc;
    // Each level costs 7 bytes, 3 for "<e>" and 4 for "</e>", and the 16 spare bytes hold the 6 of
    // "bottom". Reserving once saves repeated growth.
    doc.reserve(static_cast<std::size_t>(depth) * 7 + 16);
    for (int i = 0; i < depth; ++i) doc += "<e>";
    doc += "bottom";
    for (int i = 0; i < depth; ++i) doc += "</e>";
    return doc;
}

// Code that calls itself once for each level risks exhausting the stack at this depth. Parsing,
// copying, writing out and destroying the tree all have to get through it.
TEST(MarkupHostile, HundredThousandLevelsLoadNavigateSerialiseCopyAndDie) {
    const int depth = 100000;
    const std::string doc = Nested(depth);
    zrtest::TempFile file(doc);
    auto m = std::make_unique<ZrMarkup>();
    ASSERT_EQ(m->Load(file.Path().c_str()), 1) << m->GetError();

    // Starts at 1 because the navigator already stands on the top element after loading.
    int reached = 1;
    while (m->FindChildElem(nullptr)) {
        m->IntoElem();
        ++reached;
    }
    EXPECT_EQ(reached, depth);
    EXPECT_EQ(m->GetData(), "bottom");

    // Copied while standing on the innermost element, so the copy has to find that same position
    // in its own tree, 99999 levels down.
    ZrMarkup copy(*m);
    EXPECT_EQ(copy.GetData(), "bottom");
    EXPECT_EQ(copy.GetDoc(), doc);
    m.reset();  // the copy owns its own nodes

    int climbed = 0;
    while (copy.OutOfElem()) ++climbed;
    // One step out for each level below the top, 99999 in all, before the step from the top itself
    // fails.
    EXPECT_EQ(climbed, depth - 1);
    EXPECT_EQ(copy.GetTagName(), "e");
}

TEST(MarkupHostile, HundredThousandLevelsBuiltSerialiseAndReparse) {
    const int depth = 100000;
    ZrMarkup m;
    ASSERT_EQ(m.x_AddElem("e", "", false, false), 1);
    for (int i = 1; i < depth; ++i) {
        // The text goes to the last element alone, the one added at i = 99999, which makes the
        // result equal to Nested(depth).
        ASSERT_EQ(m.x_AddElem("e", i + 1 == depth ? "bottom" : "", false, true), 1);
        // Steps onto the element just added, so the next add lands one level deeper and not beside
        // it.
        m.IntoElem();
    }
    const std::string doc = m.GetDoc();
    EXPECT_EQ(doc, Nested(depth));
    ZrMarkup again;
    EXPECT_EQ(again.SetDoc(doc), 1) << again.GetError();
}

// Builds the worked example with the calls, positions and order the store's
// export uses for its five rows.
void BuildWorkedExample(ZrMarkup& m) {
    // The last argument of x_AddElem chooses the place: false puts the element at the current
    // level and makes it current, true makes it a child and moves just the child position. A
    // failed ASSERT in here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(m.x_AddElem("root", "", false, false), 1);
    ASSERT_EQ(m.x_SetAttrib(Access::Current(m), "a", "1"), 1);
    ASSERT_EQ(m.x_SetAttrib(Access::Current(m), "b", "2"), 1);
    ASSERT_EQ(m.x_AddElem("x", "t1", false, true), 1);
    ASSERT_EQ(m.x_AddElem("y", "", false, true), 1);
    // The child position is on y, the last one added, so this step leads to y and not to x.
    m.IntoElem();
    ASSERT_EQ(m.GetTagName(), "y");
    ASSERT_EQ(m.x_AddElem("z", "t2", false, true), 1);
    // Back on root before w is added; without this step w would become a child of y.
    m.OutOfElem();
    ASSERT_EQ(m.GetTagName(), "root");
    ASSERT_EQ(m.x_AddElem("w", "", false, true), 1);
}

TEST(MarkupWriting, BuildsTheWorkedExampleAsExportDoes) {
    ZrMarkup m;
    BuildWorkedExample(m);
    // The writer adds no line breaks or indents, and an element with neither text nor children
    // takes the short form, as w does.
    EXPECT_EQ(m.GetDoc(), "<root a=\"1\" b=\"2\"><x>t1</x><y><z>t2</z></y><w/></root>");

    ZrMarkup back;
    ASSERT_EQ(back.SetDoc(m.GetDoc()), 1);
    // The visits are those of the indented source text, which shows that its layout changed
    // nothing a reader sees.
    EXPECT_EQ(WalkFromCurrent(back), kWorkedExampleVisits);
}

TEST(MarkupWriting, AttributeOnCurrentChildAndReplacedValue) {
    ZrMarkup m;
    // A null text counts as no text, and the element is still created.
    ASSERT_EQ(m.x_AddElem("r", nullptr, false, false), 1);
    ASSERT_EQ(m.x_AddElem("c", "text", true, true), 1);  // no data wanted
    ASSERT_EQ(m.x_SetAttrib(Access::Child(m), "k", "old"), 1);
    // The second value replaces the first at its place, so k stays ahead of e in the output.
    ASSERT_EQ(m.x_SetAttrib(Access::Child(m), "k", "new"), 1);
    // A null value sets the attribute to an empty one and does not remove it.
    ASSERT_EQ(m.x_SetAttrib(Access::Child(m), "e", nullptr), 1);
    EXPECT_EQ(m.GetDoc(), "<r><c k=\"new\" e=\"\"/></r>");
}

TEST(MarkupWriting, SecondTopLevelAddGoesAfterTheCurrentElementAtItsLevel) {
    ZrMarkup m;
    ASSERT_EQ(m.x_AddElem("first", "1", false, false), 1);
    ASSERT_EQ(m.x_AddElem("kid", "", false, true), 1);
    // Adding kid moved the child position only, so first is still the current element. The new
    // element goes after it and becomes current.
    ASSERT_EQ(m.x_AddElem("second", "2", false, false), 1);
    EXPECT_EQ(m.GetTagName(), "second");
    EXPECT_EQ(m.GetDoc(), "<first>1<kid/></first><second>2</second>");

    // Deep in the tree the sibling lands beside the current element.
    ZrMarkup deep;
    BuildWorkedExample(deep);
    deep.IntoElem();  // onto w
    ASSERT_EQ(deep.x_AddElem("v", "", false, false), 1);
    EXPECT_EQ(deep.GetDoc(),
              "<root a=\"1\" b=\"2\"><x>t1</x><y><z>t2</z></y><w/><v/></root>");
}

TEST(MarkupWriting, MarkupCharactersAreEscapedAndReparseToTheSameValues) {
    // Holds the five characters with predefined entities and also "]]>", which XML forbids as
    // itself in a text.
    const std::string nasty = "a&b<c>d\"e'f]]>g";
    ZrMarkup m;
    ASSERT_EQ(m.x_AddElem("r", nasty.c_str(), false, false), 1);
    ASSERT_EQ(m.x_SetAttrib(Access::Current(m), "q", nasty.c_str()), 1);
    ASSERT_EQ(m.x_AddElem("c", nasty.c_str(), false, true), 1);
    ASSERT_EQ(m.x_SetAttrib(Access::Child(m), "q", nasty.c_str()), 1);

    ZrMarkup back;
    // If one character went out unescaped, this parse would fail or the values below would differ;
    // text and attribute are checked on both the top element and its child.
    ASSERT_EQ(back.SetDoc(m.GetDoc()), 1) << m.GetDoc() << "\n" << back.GetError();
    EXPECT_EQ(back.GetData(), nasty);
    EXPECT_EQ(back.GetAttrib("q"), nasty);
    ASSERT_EQ(back.FindChildElem(nullptr), 1);
    back.IntoElem();
    EXPECT_EQ(back.GetData(), nasty);
    EXPECT_EQ(back.GetAttrib("q"), nasty);
}

TEST(MarkupWriting, RefusesNamesThatWouldBreakTheDocument) {
    ZrMarkup m;
    // These names are tried on an empty navigator and must leave nothing behind, or the next add
    // would not create the sole top element.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "a b", "1x", "a<b", "a\"", "-x"})
        EXPECT_EQ(m.x_AddElem(bad, "t", false, false), 0) << (bad ? bad : "(null)");
    ASSERT_EQ(m.x_AddElem("ok", "", false, false), 1);
    for (const char* bad : {static_cast<const char*>(nullptr), "", "a=b", "x y", "a>"})
        EXPECT_EQ(m.x_SetAttrib(Access::Current(m), bad, "v"), 0) << (bad ? bad : "(null)");
    // Colon, hyphen, full stop and digit are refused as no part of a name here; a hyphen or digit
    // is merely barred from the first place, as "-x" and "1x" above show.
    EXPECT_EQ(m.x_SetAttrib(Access::Current(m), "ns:good-name.1", "v"), 1);
    EXPECT_EQ(m.GetDoc(), "<ok ns:good-name.1=\"v\"/>");

    // A position of another document is refused.
    ZrMarkup other;
    ASSERT_EQ(other.x_AddElem("o", "", false, false), 1);
    // The position is a real one, but it lies in the other tree. The call must return 0 and change
    // neither document.
    EXPECT_EQ(m.x_SetAttrib(Access::Current(other), "a", "1"), 0);
    EXPECT_EQ(other.GetDoc(), "<o/>");
}

TEST(MarkupWriting, LoadedDocumentRoundTripsThroughItsText) {
    const std::string source =
        "<?xml version=\"1.0\"?>\n<r a=\"1 &amp; 2\">\n  lead<c>x &lt; y</c>tail<![CDATA[<raw>]]>\n"
        "  <!-- dropped -->\n  <d/>\n</r>\n";
    ZrMarkup m;
    ASSERT_EQ(m.SetDoc(source), 1);
    ZrMarkup back;
    ASSERT_EQ(back.SetDoc(m.GetDoc()), 1) << back.GetError();
    EXPECT_EQ(back.GetXMLFileHeader(), "<?xml version=\"1.0\"?>");
    back.MoveNextElem();
    m.MoveNextElem();
    // Walk records elements, attributes and data but no comments, so the comment in the source is
    // covered by the text comparison below and not by this one. Equal texts also show that a
    // second writing changes nothing further.
    EXPECT_EQ(WalkFromCurrent(back), WalkFromCurrent(m));
    EXPECT_EQ(back.GetDoc(), m.GetDoc());
}

TEST(MarkupValue, CopyStandsOnTheSamePositionsInItsOwnDocument) {
    ZrMarkup original;
    ASSERT_EQ(original.SetDoc(kWorkedExample), 1);
    ASSERT_EQ(original.FindChildElem(nullptr), 1);
    // The first search reaches x and the second y, so the step in goes to y. The copy is thus made
    // with both positions away from their starting places.
    ASSERT_EQ(original.FindChildElem(nullptr), 1);
    original.IntoElem();                         // on y
    ASSERT_EQ(original.FindChildElem(nullptr), 1);  // child z

    ZrMarkup copy(original);
    EXPECT_NE(Access::Current(copy), Access::Current(original));
    EXPECT_EQ(copy.GetTagName(), "y");
    EXPECT_EQ(copy.GetChildTagName(), "z");
    // Changes the copy through its own child position; the search for "only" further down proves
    // that the original does not share the node.
    ASSERT_EQ(copy.x_SetAttrib(Access::Child(copy), "only", "copy"), 1);
    EXPECT_EQ(copy.OutOfElem(), 1);
    EXPECT_EQ(copy.GetTagName(), "root");
    EXPECT_EQ(copy.GetChildTagName(), "y");
    EXPECT_EQ(original.GetDoc().find("only"), std::string::npos);

    ZrMarkup assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetDoc(), copy.GetDoc());
    // Assignment, like copying, has to bring the positions over along with the tree.
    EXPECT_EQ(assigned.GetChildTagName(), "y");
}

TEST(MarkupValue, MoveCarriesTheDocumentAndLeavesAnEmptyNavigator) {
    ZrMarkup source;
    ASSERT_EQ(source.SetDoc("<r><c/></r>"), 1);
    const ZrMarkup::Position at = Access::Current(source);

    ZrMarkup moved(std::move(source));
    // The position is the same before and after, so the nodes are handed over and not copied. A
    // position taken before a move can be used with the new owner.
    EXPECT_EQ(Access::Current(moved), at);
    EXPECT_EQ(moved.GetTagName(), "r");
    EXPECT_EQ(source.GetTagName(), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.GetDoc(), "");
    EXPECT_EQ(source.GetError(), "");
    EXPECT_EQ(source.FindChildElem(nullptr), 0);
    // The emptied navigator can be used again.
    ASSERT_EQ(source.x_AddElem("again", "", false, false), 1);
    EXPECT_EQ(source.GetDoc(), "<again/>");

    ZrMarkup target;
    target = std::move(moved);
    EXPECT_EQ(target.GetDoc(), "<r><c/></r>");
}

}  // namespace

namespace {

// Value comes before target in the parameters, the reverse of the order in ZrMarkupPart, so that
// the target, needed for instructions alone, can be left out.
ZRK::ZrMarkupPart Part(ZRK::ZrMarkupPart::Kind kind, const char* value, const char* target = "") {
    return ZRK::ZrMarkupPart{kind, target, value};
}

TEST(MarkupContent, PartsAreReadInOrderAndLaidBackAroundTheChildren) {
    using P = ZRK::ZrMarkupPart;
    ZRK::ZrMarkup markup;
    ASSERT_EQ(1, markup.SetDoc("<!--a--><r>one<![CDATA[ & two]]><c/><!--x--><?t d?>three<d/></r>"
                               "<?after it?>"));
    // The text "one" and the CDATA section next to it merge into one part, "one & two". An Element
    // part carries no value; it marks where the next child stands.
    const std::vector<P> expected = {Part(P::Text, "one & two"), Part(P::Element, ""),
                                     Part(P::Comment, "x"), Part(P::Instruction, "d", "t"),
                                     Part(P::Text, "three"), Part(P::Element, "")};
    EXPECT_EQ(expected, markup.GetContent());
    // Plain content is denied to an element with a comment, an instruction and text between its
    // children.
    EXPECT_EQ(0, markup.HasPlainContent());
    ZRK::ZrMarkupParts before;
    ZRK::ZrMarkupParts after;
    markup.GetDocumentParts(before, after);
    EXPECT_EQ(std::vector<P>{Part(P::Comment, "a")}, before);
    EXPECT_EQ(std::vector<P>{Part(P::Instruction, "it", "after")}, after);

    // Laid into a built element: parts beyond its children go to its end;
    // what XML cannot carry is left out.
    ZRK::ZrMarkup built;
    ASSERT_EQ(1, built.x_AddElem("r", "", true, false));
    ASSERT_EQ(1, built.x_AddElem("c", "", true, true));
    // The first Element part takes the child c. A double hyphen is not allowed in a comment, the
    // target xml is reserved, and "?>" would end its instruction early, so those three go. The
    // second Element part finds no child left and writes nothing, and "end" follows at the end.
    const std::vector<P> parts = {Part(P::Text, "t"), Part(P::Element, ""),
                                  Part(P::Comment, "bad -- comment"), Part(P::Comment, "ok"),
                                  Part(P::Instruction, "x", "xml"), Part(P::Instruction, "?>", "p"),
                                  Part(P::Element, ""), Part(P::Text, "end")};
    ASSERT_EQ(1, ZRK::ZrMarkupTestAccess::SetContentOfTop(built, parts));
    EXPECT_EQ("<r>t<c/><!--ok-->end</r>", built.GetDoc());
}

// A document type declaration goes only before the top element, once, and
// only when its text reads back as one declaration: a text that would end
// it early and add markup is left out.
TEST(MarkupContent, DoctypeIsLaidBeforeTheTopElementOnlyWhenItReadsBackWhole) {
    using P = ZRK::ZrMarkupPart;
    ZRK::ZrMarkup markup;
    // The "]>" stands inside a quoted entity value, so it does not end the declaration; a search
    // for the first "]>" would cut the text there.
    ASSERT_EQ(1, markup.SetDoc("<!--a--><!DOCTYPE r [<!ENTITY e \"]>\">]><r>&e;</r>"));
    ZRK::ZrMarkupParts before;
    ZRK::ZrMarkupParts after;
    markup.GetDocumentParts(before, after);
    EXPECT_EQ((std::vector<P>{Part(P::Comment, "a"), Part(P::Doctype, "r [<!ENTITY e \"]>\">]")}),
              before);
    EXPECT_EQ("&e;", markup.GetData());   // never expanded

    // The second text closes its declaration early, the third lacks the closing bracket and the
    // fourth is empty. Of two declarations the first is kept, and one placed after the top element
    // is dropped.
    const struct {
        std::vector<P> before;
        std::vector<P> after;
        const char* doc;
    } cases[] = {
        {before, {}, "<!--a--><!DOCTYPE r [<!ENTITY e \"]>\">]><r/>"},
        {{Part(P::Doctype, "r><evil/><!DOCTYPE r")}, {}, "<r/>"},
        {{Part(P::Doctype, "r [<!ENTITY e \"x\">")}, {}, "<r/>"},
        {{Part(P::Doctype, "")}, {}, "<r/>"},
        {{Part(P::Doctype, "r"), Part(P::Doctype, "s")}, {}, "<!DOCTYPE r><r/>"},
        {{}, {Part(P::Doctype, "r")}, "<r/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        ZRK::ZrMarkup built;
        ASSERT_EQ(1, built.x_AddElem("r", "", true, false));
        // Returns 1 even where a part is left out, so the result shows up in the document text and
        // not in this value.
        ASSERT_EQ(1, built.x_SetDocumentParts(c.before, c.after));
        EXPECT_EQ(c.doc, built.GetDoc());
    }
}

// A carriage return in a text is written as a reference, a parser reading a
// raw one as a line feed; in markup around texts it stays as it is.
TEST(MarkupContent, CarriageReturnsInTextsAreWrittenAsReferences) {
    ZRK::ZrMarkup markup;
    ASSERT_EQ(1, markup.SetDoc("<!DOCTYPE r [<!ENTITY e 'a\rb'>]><r a=\"&#13;&#9;&#10;\">x&#13;"
                               "<c>&#13;</c><!--\r-->y&#13;</r>"));
    // The tab and line feed in the attribute become references too, since a parser would turn raw
    // ones into spaces. The raw carriage return in the comment was already read as a line feed,
    // while the text of the declaration keeps its own.
    EXPECT_EQ("<!DOCTYPE r [<!ENTITY e 'a\rb'>]><r a=\"&#13;&#09;&#10;\">x&#13;<c>&#13;</c>"
              "<!--\n-->y&#13;</r>",
              markup.GetDoc());
}

TEST(MarkupContent, LostPrefixesAreDeclaredOnTheTopElement) {
    ZRK::ZrMarkup markup;
    ASSERT_EQ(1, markup.SetDoc("<a:r xmlns:e=\"\"><b:c xmlns:b=\"urn:b\" d:x=\"1\"/>"
                               "<b:c/><e:f xml:lang=\"de\"/></a:r>"));
    // The function is asked for the address to declare for a lost prefix. An empty declaration
    // counts as none, so xmlns:e="" gives way to the new one, and the prefix xml needs no
    // declaration.
    const int declared = markup.x_DeclareMissingPrefixes(
        [](const std::string& prefix) { return "urn:lost:" + prefix; });
    EXPECT_EQ(4, declared);   // a, d, b (outside the element declaring it), e
    EXPECT_EQ("<a:r xmlns:a=\"urn:lost:a\" xmlns:d=\"urn:lost:d\" xmlns:b=\"urn:lost:b\" "
              "xmlns:e=\"urn:lost:e\"><b:c xmlns:b=\"urn:b\" d:x=\"1\"/><b:c/>"
              "<e:f xml:lang=\"de\"/></a:r>",
              markup.GetDoc());
    // After the first pass nothing is missing, so the count is 0 and "urn:again" enters no
    // declaration.
    EXPECT_EQ(0, markup.x_DeclareMissingPrefixes(
                     [](const std::string&) { return std::string("urn:again"); }));
}

}  // namespace

// ---- the writer against the navigator built by the same steps ----

namespace {

using ZRK::ZrMarkupAttributes;
using ZRK::ZrMarkupPart;
using ZRK::ZrMarkupParts;

// One element in document order. A step may go one level deeper than the one before or back up by
// several. When laid is true, the content comes from parts and the text is not used.
struct WriterStep {
    int depth;   // 1 for the top element
    std::string name;
    ZrMarkupAttributes attributes;
    std::string text;
    bool laid = false;
    ZrMarkupParts parts = {};
};

struct WriterCase {
    const char* what;
    bool taken;   // whether the writer must write it (else refuse it)
    std::vector<WriterStep> steps;
    ZrMarkupParts before = {};
    ZrMarkupParts after = {};
};

ZrMarkupPart Text(std::string text) { return {ZrMarkupPart::Text, "", std::move(text)}; }
// Marks the place of the next child among the parts; the child itself comes from a later step.
ZrMarkupPart Child() { return {ZrMarkupPart::Element, "", ""}; }
ZrMarkupPart Comment(std::string text) { return {ZrMarkupPart::Comment, "", std::move(text)}; }
ZrMarkupPart Instruction(std::string target, std::string data) {
    return {ZrMarkupPart::Instruction, std::move(target), std::move(data)};
}
ZrMarkupPart Doctype(std::string text) { return {ZrMarkupPart::Doctype, "", std::move(text)}; }

// As the export builds a document with the navigator.
std::string BuiltByNavigator(const WriterCase& c) {
    ZrMarkup markup;
    // Contents wait until all elements exist, because x_SetContent arranges the children present
    // when it is called. Laid at once, the parts would find no children to go around.
    std::vector<std::pair<ZrMarkup::Position, const ZrMarkupParts*>> pending;
    // The level of the element the navigator stands on, which is the parent of the one to add.
    // After a step of depth 4 it is 3, and a step of depth 2 then goes out twice to reach 1.
    int depth = 0;
    for (const WriterStep& step : c.steps) {
        ZrMarkup::Position element = nullptr;
        if (step.depth == 1) {
            depth = 1;
            if (markup.x_AddElem(step.name.c_str(), step.text.c_str(), step.laid, false))
                element = Access::Current(markup);
        } else {
            for (; depth < step.depth - 1; ++depth) markup.IntoElem();
            for (; depth > step.depth - 1; --depth) markup.OutOfElem();
            if (markup.x_AddElem(step.name.c_str(), step.text.c_str(), step.laid, true))
                element = Access::Child(markup);
        }
        // A refused element gets no attributes or content, and the remaining steps still run.
        if (!element) continue;
        // Results are ignored: a name that is no XML name is refused and so left out, which is
        // what the writer has to do as well.
        for (const auto& attribute : step.attributes)
            markup.x_SetAttrib(element, attribute.first.c_str(), attribute.second.c_str());
        if (step.laid) pending.emplace_back(element, &step.parts);
    }
    for (const auto& content : pending) markup.x_SetContent(content.first, *content.second);
    if (!c.before.empty() || !c.after.empty()) markup.x_SetDocumentParts(c.before, c.after);
    // The cases compared declare all their prefixes, so this should add nothing; an "urn:lost:" in
    // the text would show up as a difference from the writer.
    markup.x_DeclareMissingPrefixes([](const std::string& p) { return "urn:lost:" + p; });
    return markup.GetDoc();
}

bool WrittenByWriter(const WriterCase& c, std::string& document) {
    ZRK::ZrMarkupWriter writer;
    // Set before the first Open, because the parts in front of the top element have to be written
    // ahead of it.
    if (!writer.SetDocumentParts(c.before, c.after)) return false;
    // Before each step, elements are closed until just the ancestors are open. Going from depth 4
    // to depth 2 closes three and leaves the top element open.
    for (const WriterStep& step : c.steps) {
        while (writer.Depth() > static_cast<std::size_t>(step.depth - 1)) writer.Close();
        if (!writer.Open(step.name.c_str(), step.attributes, step.text.c_str(), step.laid,
                         step.parts))
            return false;
    }
    // No Close follows the last step, so Finish has to end the elements still open.
    document = writer.Finish();
    return true;
}

// Next to the markup characters stand tab, line feed, carriage return and "]]>", whose treatment
// differs between text and attribute values, and a two-byte character that has to pass unchanged.
const std::string kEveryEscape = "a & b < c > d \"q\" 'a' \t\n\r end ]]> \xC3\xBC";

// Several refused cases, such as a second top element, an undeclared prefix or a document type
// declaration, are ones the navigator accepts or mends. The writer has to refuse them, so they
// cannot be checked by comparing texts.
const std::vector<WriterCase>& WriterCases() {
    static const std::vector<WriterCase> cases = {
        {"texts and attribute values with every character the writer escapes", true,
         {{1, "root", {{"a", kEveryEscape}, {"b", ""}}, kEveryEscape},
          {2, "empty", {}, ""},
          {2, "blank", {}, " "},
          {2, "withAttribute", {{"x", "1"}}, ""}}},
        {"levels going down and back up, names in any script", true,
         {{1, "r", {}, ""},
          {2, "a", {}, "1"},
          {3, "b", {}, ""},
          {4, "c", {}, "deep"},
          {2, "d", {}, ""},
          {3, "Gr\xC3\xB6\xC3\x9F" "e", {}, "Fl\xC3\xBCsse"},
          {2, "e", {}, "last"}}},
        {"an attribute set twice keeps its place and takes the later value; names that are "
         "no XML names are left out",
         true,
         {{1, "r", {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"1bad", "x"}, {"c", "4"}}, ""}}},
        {"parts laid around children: texts, comments, instructions, more children than "
         "child parts and more child parts than children",
         true,
         {{1, "r", {}, "", true,
           {Text("before "), Child(), Comment(" between "), Instruction("pi", ""), Child(),
            Text(" tail "), Instruction("page", "break here")}},
          {2, "a", {}, "one"},
          {2, "b", {}, "", true, {Child(), Child(), Text("only text")}},
          {2, "c", {}, "three"},
          {2, "d", {}, "four"}}},
        {"parts XML cannot carry are left out, and an element left with nothing is empty", true,
         {{1, "r", {}, "", true, {Child()}},
          {2, "a", {}, "", true,
           {Comment("a--b"), Comment("ends-"), Instruction("xml", "d"), Instruction("XmL", "d"),
            Instruction("a:b", "d"), Instruction("t", "stops ?> early"), Text(""),
            Doctype("r")}},
          {2, "b", {}, "", true, {Text("\r\nline"), Comment("kept\r")}}}},
        {"comments and instructions around the top element", true,
         {{1, "r", {}, "x"}},
         {Comment(" first "), Text("dropped"), Instruction("style", "href=\"a.css\"")},
         {Comment(" last "), Instruction("end", "")}},
        {"prefixes declared where they are used, on the top element and inside", true,
         {{1, "gmd:MD_Metadata",
           {{"xmlns:gmd", "urn:gmd"}, {"xmlns:gco", "urn:gco"}, {"xml:lang", "de"}}, ""},
          {2, "gmd:a", {{"gco:nilReason", "missing"}}, ""},
          {3, "gco:CharacterString", {}, "t"},
          {2, "x:b", {{"xmlns:x", "urn:x"}, {"x:c", "1"}}, ""},
          {3, "x:d", {}, "in scope"},
          {2, "gmd:e", {}, "after"}}},
        {"a prefix whose declaration is out of scope again", false,
         {{1, "r", {}, ""}, {2, "x:a", {{"xmlns:x", "urn:x"}}, ""}, {2, "x:b", {}, ""}}},
        {"a prefix never declared", false, {{1, "r", {{"p:a", "1"}}, ""}}},
        {"a prefix declared empty", false,
         {{1, "r", {{"xmlns:p", "urn:p"}}, ""}, {2, "a", {{"xmlns:p", ""}}, ""}}},
        {"an element name that is no XML name", false, {{1, "r", {}, ""}, {2, "1a", {}, ""}}},
        {"a second top element", false, {{1, "r", {}, ""}, {1, "s", {}, ""}}},
        {"a document type declaration before the top element", false,
         {{1, "r", {}, ""}},
         {Doctype("r")},
         {}},
    };
    return cases;
}

}  // namespace

TEST(MarkupWriter, WritesWhatTheNavigatorBuiltBySameStepsWritesOrRefuses) {
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.what);
        std::string written;
        const bool taken = WrittenByWriter(c, written);
        EXPECT_EQ(c.taken, taken);
        // The navigator is run only for a document the writer produced, since a refusal leaves no
        // text to compare.
        if (taken) {
            EXPECT_EQ(BuiltByNavigator(c), written);
        }
    }
}
