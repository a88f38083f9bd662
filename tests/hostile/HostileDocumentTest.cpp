// Documents no one should have to write: broken, huge, absurdly deep, or full
// of the characters that quoting, patterns and encodings trip over. Import
// either stores the document or refuses it; it never crashes, never leaves an
// active registration behind a refusal, and what it stored exports as
// well-formed XML.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "TestStore.h"
#include "XmlCheck.h"
#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"

namespace {

using TAVO::TavoString;
using zrtest::TestStore;

enum class Outcome { Refused, Stored, Either };

struct HostileCase {
    std::string name;
    std::function<std::string()> document;
    Outcome outcome;
    int elements;     // of the document, when stored
    bool datasetToo;  // also imported for a dataset (not the costly ones)
    const char* reason = nullptr;  // what a refusal says, when it must say it
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.name; }

std::string BinaryBytes() {
    std::string bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Truncated() {
    const std::string whole = zrtest::MetadataDocument(40);
    return whole.substr(0, whole.size() / 2);
}

// 500 items of 100 KB each: texts and attributes far beyond their columns.
std::string FiftyMegabytes() {
    const std::string text(100 * 1024, 'x');
    const std::string attribute(1000, 'a');
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n";
    for (int i = 0; i < 500; ++i)
        xml += "<item n=\"" + attribute + "\">" + text + "</item>\n";
    return xml + "</metadata>\n";
}

constexpr int kDeepLevels = 100000;

std::string Deep() {
    std::string xml;
    xml.reserve(kDeepLevels * 7);
    for (int i = 0; i < kDeepLevels; ++i) xml += "<d>";
    xml += "bottom";
    for (int i = 0; i < kDeepLevels; ++i) xml += "</d>";
    return xml;
}

// Each text goes into one element's text and its only attribute, so both
// must come back from the store exactly as written. None ends in "_": the
// store trims trailing separators from attribute lists.
const std::vector<std::string>& SpecialTexts() {
    static const std::vector<std::string> texts = {
        "it's \"quoted\" ''twice''",
        "a & b &amp; c < d > e",
        "100% of_the [set] ^!",
        "'); Drop Table KyMtDSRegister; --",
        "\\ backslash \\' and %_ end",
        "four bytes: \xF0\x9F\x97\xBA \xF0\x9D\x84\x9E",
    };
    return texts;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string SpecialCharacters() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n";
    for (const std::string& text : SpecialTexts())
        xml += "<value v=\"" + Escaped(text) + "\">" + Escaped(text) + "</value>\n";
    return xml + "</metadata>\n";
}

// Raw control characters are not XML 1.0, yet lenient parsers take them.
std::string ControlCharacters() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--before\x02-->\n"
           "<!DOCTYPE metadata [<!ENTITY e \"\x03\">]><?pi data\x1E?>\n<metadata>\n"
           "<value v=\"bell\x07 escape\x1B\">tab\tunit\x1F start\x01 end</value>\n"
           "<value>&#x9;&#xA;kept</value>\n</metadata>\n<!--after\x04-->\n";
}

// A four-byte character across the text column's cut (128 bytes).
std::string CharacterAcrossTheCut() {
    const std::string text = std::string(126, 'y') + "\xF0\x9F\x97\xBA" + "tail";
    return "<metadata><value v=\"" + std::string(254, 'z') + "\xF0\x9F\x97\xBA\">" + text +
           "</value></metadata>";
}

// The ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// The parser would write a reference's number into the text however it is
// written; these name no character XML allows (the last wraps round to "A"
// in 32 bits), in texts and attribute values, hexadecimal and decimal.
std::vector<HostileCase> ForbiddenReferenceCases() {
    const struct {
        const char* name;
        const char* reference;
    } references[] = {
        {"Nul", "&#0;"},           {"HexNul", "&#x0;"},       {"Start", "&#x1;"},
        {"Backspace", "&#8;"},     {"VerticalTab", "&#xB;"},  {"FormFeed", "&#12;"},
        {"ShiftOut", "&#xE;"},     {"UnitSeparator", "&#x1F;"}, {"Surrogate", "&#xD800;"},
        {"LastSurrogate", "&#57343;"}, {"FFFE", "&#xFFFE;"}, {"FFFF", "&#65535;"},
        {"BeyondUnicode", "&#x110000;"}, {"FarBeyond", "&#x1AF30D;"},
        {"WrapsTo65", "&#4294967361;"},
    };
    std::vector<HostileCase> cases;
    for (const auto& r : references) {
        const std::string reference = r.reference;
        cases.push_back({std::string("ReferenceInText") + r.name,
                         [reference] {
                             return "<?xml version=\"1.0\"?>\n<root>\n<t>a" + reference +
                                    "b</t>\n</root>\n";
                         },
                         Outcome::Refused, 0, true,
                         "line 3, column 5: the character reference"});
        cases.push_back({std::string("ReferenceInAttribute") + r.name,
                         [reference] { return "<root><t v=\"a" + reference + "b\">x</t></root>"; },
                         Outcome::Refused, 0, true, "in an attribute value"});
    }
    return cases;
}

const std::vector<HostileCase>& Cases() {
    static const std::vector<HostileCase> cases = [] {
    std::vector<HostileCase> all = {
        {"EmptyFile", [] { return std::string(); }, Outcome::Refused, 0, true},
        {"BinaryData", BinaryBytes, Outcome::Refused, 0, true},
        {"TruncatedDocument", Truncated, Outcome::Refused, 0, true},
        {"DeclarationWithoutElement",
         [] { return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"); },
         Outcome::Refused, 0, true},
        {"FiftyMegabytes", FiftyMegabytes, Outcome::Either, 501, false},
        {"HundredThousandLevels", Deep, Outcome::Either, kDeepLevels, false},
        {"SpecialCharacters", SpecialCharacters, Outcome::Stored,
         static_cast<int>(SpecialTexts().size()) + 1, true},
        // A control character written as itself is no XML, wherever it stands.
        {"ControlCharacters", ControlCharacters, Outcome::Refused, 0, true,
         "line 2, column 11: the character U+0002 stands in the document as itself"},
        // Processing instructions, comments and CDATA hold no references:
        // "&#4;" there is plain text, and so it must come back.
        {"ReferenceTextInLiteralSections",
         [] {
             return std::string(
                 "<?note &#4; &#x4idD;?>\n<root><!-- &#4; --><text><![CDATA[&#4;]]></text>"
                 "<?keep &#0;?></root>\n");
         },
         Outcome::Stored, 2, true},
        {"ControlCharactersAroundTheRoot",
         [] { return std::string("<?pi a\x01 b?>\n<!-- \x07 -->\n<root>x</root>\n<?end \x1B?>"); },
         Outcome::Refused, 0, true, "line 1, column 7: the character U+0001"},
        // The parser takes any bytes for a name; XML does not, so neither
        // does the import (an export of such a name is no XML).
        {"ElementNameWithAControlCharacter",
         [] { return std::string("<root><s\xc2\x8ctatus>x</s\xc2\x8ctatus></root>"); },
         Outcome::Refused, 0, true},
        {"AttributeNameWithASymbol",
         [] { return std::string("<root xmln\xe2\x8c\xa6s=\"urn:x\"/>"); }, Outcome::Refused,
         0, true},
        {"InstructionTargetWithASymbol",
         [] { return std::string("<?\xe2\x8c\xa6x data?><root/>"); }, Outcome::Refused, 0,
         true},
        {"NamesInOtherScripts",
         [] {
             return std::string("<donn\xc3\xa9" "es \xe5\x90\x8d=\"1\"><\xce\xbb-x.1/></donn\xc3\xa9" "es>");
         },
         Outcome::Stored, 2, true},
        // The characters on either side of every range XML forbids.
        {"ReferencesAtTheEdgesOfTheForbiddenRanges",
         [] {
             return std::string(
                 "<root><t v=\"&#x9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;\">"
                 "&#x10FFFF;&#0000065;&#x0041;</t></root>");
         },
         Outcome::Stored, 2, true},
        // Documents in other sets are converted to UTF-8 before they are
        // parsed: their references are checked the same, at the same line.
        {"ForbiddenReferenceInLatin1",
         [] {
             return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                "<root><t>caf\xE9 &#x1;</t></root>");
         },
         Outcome::Refused, 0, true, "line 2, column 15: the character reference &#x1; in a text"},
        {"ForbiddenReferenceInShiftJis",
         [] {
             return std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                "<root>\n<t v=\"\x93\xFA\x96\x7B&#xFFFE;\">x</t></root>");
         },
         Outcome::Refused, 0, true, "line 3, column 9: the character reference &#xFFFE; in an attribute"},
        {"ForbiddenReferenceInUtf16",
         [] { return Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<root>&#55296;</root>"); },
         Outcome::Refused, 0, true, "line 2, column 7: the character reference &#55296; in a text"},
        {"AllowedReferencesInShiftJis",
         [] {
             return std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                "<root><t v=\"\x93\xFA&#x1F30D;\">\x96\x7B&#x9;&#65533;</t></root>");
         },
         Outcome::Stored, 2, true},
        // The declaration is written back as it is: it must read as XML.
        {"BrokenReferenceInAnEntityValue",
         [] {
             return std::string("<!DOCTYPE root [\n<!ENTITY agency \"l&#x)7;eau\">\n]>\n"
                                "<root>&agency;</root>");
         },
         Outcome::Refused, 0, true, "the document type declaration is not well formed"},
        {"DeclarationWithTrailingWords",
         [] { return std::string("<!DOCTYPE root [<!ENTITY a \"x\" junk>]><root>x</root>"); },
         Outcome::Refused, 0, true, "the document type declaration is not well formed"},
        {"WellFormedInternalSubset",
         [] {
             return std::string(
                 "<!DOCTYPE root [<!ELEMENT root ANY><!ATTLIST root a CDATA #IMPLIED>"
                 "<!ENTITY e \"&#233; &amp; &lt;\"><!-- c --><?p x?>]><root a=\"1\">&e;</root>");
         },
         Outcome::Stored, 1, true},
        // A parser that reads namespaces gives each element the defaults
        // the declaration lists for it: they must stand there too.
        {"DefaultWithAnUnboundPrefix",
         [] { return std::string("<!DOCTYPE root [<!ATTLIST t p:a CDATA \"1\">]><root><t>x</t></root>"); },
         Outcome::Refused, 0, true, "the default of 'p:a' on element 't' has a prefix no"},
        {"DefaultUndeclaringAPrefix",
         [] { return std::string("<!DOCTYPE root [<!ATTLIST t xmlns:p CDATA \"\">]><root><t>x</t></root>"); },
         Outcome::Refused, 0, true, "the default of 'xmlns:p' on element 't' declares no namespace"},
        {"DefaultsThatDeclareAndUseAPrefix",
         [] {
             return std::string("<!DOCTYPE root [<!ATTLIST root xmlns:p CDATA \"urn:p\" p:a CDATA "
                                "\"1\"><!ATTLIST t q:b CDATA \"2\">]><root><t xmlns:q=\"urn:q\">x</t>"
                                "<t q:b=\"3\" xmlns:q=\"urn:q\">y</t></root>");
         },
         Outcome::Stored, 3, true},
        {"ForbiddenReferenceInAnEntityValue",
         [] { return std::string("<!DOCTYPE root [<!ENTITY e \"&#x1;\">]>\n<root>x</root>"); },
         Outcome::Refused, 0, true, "in the document type declaration"},
        // The parser checks neither that an element gives each attribute once
        // (only the last would be stored) nor what namespaces ask of names.
        {"AttributeGivenTwice",
         [] { return std::string("<root><t a=\"1\" b=\"2\" a=\"3\">x</t></root>"); },
         Outcome::Refused, 0, true, "element 't' has the attribute 'a' twice"},
        {"OneAttributeTwiceThroughTwoPrefixes",
         [] {
             return std::string("<root xmlns:p=\"urn:u\"><s><t xmlns:q=\"urn:u\" p:a=\"1\" "
                                "q:a=\"2\">x</t></s></root>");
         },
         Outcome::Refused, 0, true, "element 't' has the attributes 'p:a' and 'q:a'"},
        // Here p names urn:v only inside s, so t's two attributes differ.
        {"PrefixesBoundAgainInsideAnElementOnly",
         [] {
             return std::string("<root xmlns:p=\"urn:u\"><s xmlns:p=\"urn:v\"><x/></s>"
                                "<t xmlns:q=\"urn:v\" p:a=\"1\" q:a=\"2\">y</t></root>");
         },
         Outcome::Stored, 4, true},
        {"NameWithTwoColons",
         [] { return std::string("<root><a:b:c>x</a:b:c></root>"); }, Outcome::Refused, 0, true,
         "'a:b:c' is not a qualified name"},
        {"NameWithoutLocalPart",
         [] { return std::string("<root><gmd: a=\"1\">x</gmd:></root>"); }, Outcome::Refused, 0,
         true, "'gmd:' is not a qualified name"},
        {"PrefixStartingWithADigit",
         [] { return std::string("<root xmlns:1x=\"urn:u\"><t>x</t></root>"); },
         Outcome::Refused, 0, true, "'xmlns:1x' is not a qualified name"},
        {"LocalNameStartingWithAHyphen",
         [] { return std::string("<root><gmd:-t>x</gmd:-t></root>"); }, Outcome::Refused, 0, true,
         "'gmd:-t' is not a qualified name"},
        {"AttributeWithoutPrefix",
         [] { return std::string("<root :status=\"1\">x</root>"); }, Outcome::Refused, 0, true,
         "':status' is not a qualified name"},
        {"XmlPrefixBoundElsewhere",
         [] { return std::string("<root xmlns:xml=\"urn:other\">x</root>"); }, Outcome::Refused,
         0, true, "'xmlns:xml' = 'urn:other'"},
        {"XmlnsPrefixDeclared",
         [] { return std::string("<root xmlns:xmlns=\"urn:x\">x</root>"); }, Outcome::Refused, 0,
         true, "'xmlns:xmlns'"},
        {"OtherPrefixBoundToTheXmlNamespace",
         [] {
             return std::string(
                 "<root xmlns:p=\"http://www.w3.org/XML/1998/namespace\">x</root>");
         },
         Outcome::Refused, 0, true, "'xmlns:p'"},
        {"ElementWithTheXmlnsPrefix",
         [] { return std::string("<xmlns:root>x</xmlns:root>"); }, Outcome::Refused, 0, true,
         "the prefix xmlns names no element"},
        {"ReservedPrefixesUsedAsMeant",
         [] {
             return std::string(
                 "<root xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xmlns=\"\" "
                 "xml:lang=\"de\"><t b=\"1\" a=\"2\" xml:space=\"preserve\"> </t></root>");
         },
         Outcome::Stored, 2, true},
    };
    const std::vector<HostileCase> references = ForbiddenReferenceCases();
    all.insert(all.end(), references.begin(), references.end());
    return all;
    }();
    return cases;
}

class HostileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db_.CreateMtDataBase(store_.Record())); }

    TestStore store_;
    ZRK::ZrMetaDatabase db_;
    std::unique_ptr<ZRK::ZrDataSource> source_ = zrtest::MakeSource("hostile-source");
    std::unique_ptr<ZRK::ZrDataset> dataset_ = zrtest::MakeDataset(*source_, "layer");
};

class HostileDocumentTest : public HostileStoreTest,
                            public ::testing::WithParamInterface<HostileCase> {
protected:
    // The import's flag agrees with the case and with the register, and
    // whatever the store holds of the document exports as well-formed XML.
    void ExpectVerdict(const char* what, const std::string& registerTable,
                       const std::function<unsigned char()>& import,
                       const std::function<TavoString()>& exportStored) {
        const HostileCase& hostile = GetParam();
        unsigned char stored = 1;
        EXPECT_NO_THROW(stored = import()) << what;
        const TavoString error = db_.GetLastError();
        const TavoString exported = exportStored();
        const int active =
            store_.Count("Select Count(1) From " + registerTable + " Where KyMtState = 1");
        if (hostile.outcome == Outcome::Refused) {
            EXPECT_EQ(0, stored) << what;
        } else if (hostile.outcome == Outcome::Stored) {
            EXPECT_EQ(1, stored) << what << ": " << error.Cstr();
        }
        if (stored) {
            EXPECT_EQ(1, active) << what;
            EXPECT_EQ(hostile.elements, zrtest::ElementCount(exported.Str())) << what;
        } else {
            EXPECT_EQ(0, active) << what << ": a refused document left an active registration";
            EXPECT_FALSE(error.IsEmpty()) << what << ": a refusal without a reason";
            if (hostile.reason) {
                EXPECT_NE(std::string::npos, error.Str().find(hostile.reason))
                    << what << ": " << error.Cstr();
            }
        }
        if (!exported.IsEmpty()) {
            EXPECT_EQ("", zrtest::XmlProblem(exported.Str())) << what;
            EXPECT_EQ("", zrtest::StrictXmlProblem(exported.Str())) << what;
            EXPECT_EQ("", zrtest::Utf8Problem(exported.Str())) << what;
        }
    }
};

TEST_P(HostileDocumentTest, StoresOrRefusesCleanly) {
    zrtest::TempFile file(GetParam().document());
    TavoString path(file.Path().c_str());
    ExpectVerdict(
        "datasource", "KyMtDSRegister", [&] { return db_.ImportMetaData(source_.get(), path); },
        [&] { return db_.ExportMetaData(source_.get()); });
    if (!GetParam().datasetToo) return;
    ExpectVerdict(
        "dataset", "KyMtRegister", [&] { return db_.ImportMetaData(dataset_.get(), path); },
        [&] { return db_.ExportMetaData(dataset_.get()); });
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileDocumentTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

// Quotes, wildcards and four-byte characters reach the store as written.
TEST_F(HostileStoreTest, SpecialCharactersAreStoredAsWritten) {
    zrtest::TempFile file(SpecialCharacters());
    TavoString path(file.Path().c_str());
    ASSERT_EQ(1, db_.ImportMetaData(source_.get(), path)) << db_.GetLastError().Cstr();
    const std::string table = zrtest::TableOf(store_, "hostile-source");
    ASSERT_FALSE(table.empty());
    const auto rows = store_.Rows("Select KyMtValueStr, KyMtAttriButeValue From " + table +
                                      " Where KyMtName = 'value' Order By KyRID",
                                  2);
    ASSERT_EQ(SpecialTexts().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(SpecialTexts()[i], rows[i][0]) << "text " << i;
        EXPECT_EQ(SpecialTexts()[i], rows[i][1]) << "attribute " << i;
    }
    // The texts survive export too: each element's text comes back.
    const std::string exported = db_.ExportMetaData(source_.get()).Str();
    ASSERT_EQ("", zrtest::XmlProblem(exported));
    EXPECT_EQ("", zrtest::Utf8Problem(exported));
    ZRK::ZrMarkup markup;
    ASSERT_TRUE(markup.SetDoc(exported));
    std::size_t index = 0;
    while (markup.FindChildElem(nullptr) && index < SpecialTexts().size()) {
        markup.IntoElem();
        EXPECT_EQ(SpecialTexts()[index], markup.GetData()) << "exported text " << index;
        markup.OutOfElem();
        ++index;
    }
    EXPECT_EQ(SpecialTexts().size(), index);
}

// A cut never splits a character: what the store keeps is valid UTF-8.
TEST_F(HostileStoreTest, CutsKeepWholeCharacters) {
    zrtest::TempFile file(CharacterAcrossTheCut());
    TavoString path(file.Path().c_str());
    ASSERT_EQ(1, db_.ImportMetaData(source_.get(), path)) << db_.GetLastError().Cstr();
    const std::string table = zrtest::TableOf(store_, "hostile-source");
    const auto rows = store_.Rows(
        "Select KyMtValueStr, KyMtAttriButeValue From " + table + " Where KyMtName = 'value'", 2);
    ASSERT_EQ(1u, rows.size());
    const std::string& text = rows[0][0];
    const std::string& attribute = rows[0][1];
    // The character would end at byte 130 of a 128-byte text column and at
    // byte 258 of a 256-byte attribute column: it goes whole.
    EXPECT_EQ(std::string(126, 'y'), text);
    EXPECT_EQ(std::string(254, 'z'), attribute);
}

}  // namespace
