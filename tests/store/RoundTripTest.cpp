// Round trip: a document that was imported comes back with the same
// elements, names, texts, attributes (with namespace declarations), comments
// and processing instructions, as a strict namespace-aware parser reads it.

#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "StoreAccess.h"
#include "StrictXml.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"
#include "ZrTextCodec.h"

namespace {

using zrtest::TempFile;

// A text of `size` bytes whose multi-byte character stands across byte 128,
// where the row's text column ends (or ends right at it, for 127 and 128).
std::string TextOf(std::size_t size) {
    const std::string euro = "\xE2\x82\xAC";
    std::string text(size < 129 ? size - 3 : 126, 'a');
    text += euro;
    // Long texts: words, markup characters and more characters beyond.
    const std::string words = " Fl\xC3\xBCsse & <Seen> \"Pegel\" _x_ ";
    while (text.size() + words.size() <= size) text += words;
    text.append(size - text.size(), 'z');
    return text;
}

const char* const kNamespaces =
    " xmlns=\"http://www.isotc211.org/2005/gmd\""
    " xmlns:gmd=\"http://www.isotc211.org/2005/gmd\""
    " xmlns:gco=\"http://www.isotc211.org/2005/gco\""
    " xmlns:gml=\"http://www.opengis.net/gml/3.2\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:gmx=\"http://www.isotc211.org/2005/gmx\""
    " xmlns:gts=\"http://www.isotc211.org/2005/gts\""
    " xmlns:srv=\"http://www.isotc211.org/2005/srv\""
    " xmlns:gsr=\"http://www.isotc211.org/2005/gsr\""
    " xmlns:gss=\"http://www.isotc211.org/2005/gss\""
    " xmlns:gmi=\"http://standards.iso.org/iso/19115/-2/gmi/1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:dct=\"http://purl.org/dc/terms/\""
    " xmlns:ows=\"http://www.opengis.net/ows\""
    " xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\""
    " xmlns:inspire_common=\"http://inspire.ec.europa.eu/schemas/common/1.0\""
    " xmlns:inspire_vs=\"http://inspire.ec.europa.eu/schemas/inspire_vs/1.0\""
    " xmlns:geonet=\"http://www.fao.org/geonetwork\""
    " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
    " xsi:schemaLocation=\"http://www.isotc211.org/2005/gmd "
    "http://schemas.opengis.net/csw/2.0.2/profiles/apiso/1.0.0/apiso.xsd "
    "http://inspire.ec.europa.eu/schemas/inspire_vs/1.0 "
    "http://inspire.ec.europa.eu/schemas/inspire_vs/1.0/inspire_vs.xsd\"";

const char* const kCodeLists = "http://standards.iso.org/iso/19139/resources/gmxCodelists.xml";

std::string CodeElement(const std::string& name, const std::string& code) {
    return "<gmd:" + name + " codeList=\"" + kCodeLists + "#" + name + "\" codeListValue=\"" +
           code + "\" codeSpace=\"\">" + code + "</gmd:" + name + ">";
}

std::string CharacterString(const std::string& element, const std::string& text) {
    return "<gmd:" + element + "><gco:CharacterString>" + text + "</gco:CharacterString></gmd:" +
           element + ">";
}

// The text as markup: what has to be escaped, escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// An ISO 19139 record with what real catalogues hold and a row cannot carry.
std::string LosslessDocument() {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- harvested from a_catalogue_node on 2024-05-01 -->\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"iso_19139_view.xsl\"?>\n"
        "<gmd:MD_Metadata";
    doc += kNamespaces;
    doc += ">\n  <!-- inside the root, before the first element -->\n";
    doc += CharacterString("fileIdentifier", "_3f2a_9c1e_");
    doc += "\n  <gmd:language>" + CodeElement("LanguageCode", "ger") + "</gmd:language>\n";
    doc += "  <gmd:hierarchyLevel>" + CodeElement("MD_ScopeCode", "dataset") +
           "</gmd:hierarchyLevel>\n";
    doc += "  <gmd:contact><gmd:CI_ResponsibleParty>"
           "<gmd:individualName gco:nilReason=\"\"/>"
           "<gmd:organisationName><gco:CharacterString>Jofre-&#264;ekalovi&#263; &amp; "
           "S\xC3\xB6hne</gco:CharacterString></gmd:organisationName>"
           "<gmd:role><gmd:CI_RoleCode codeList=\"" +
           std::string(kCodeLists) +
           "#CI_RoleCode\" codeListValue=\"pointOfContact\"/></gmd:role>"
           "</gmd:CI_ResponsibleParty></gmd:contact>\n";
    doc += "  <gmd:identificationInfo>\n"
           "    <gmd:MD_DataIdentification id=\"_leading\" uuid=\"trailing_\" "
           "xlink:title=\"__\" xlink:href=\"http://example.org/a_b?c=1&amp;d=_\">\n";
    doc += "      <gmd:citation><gmd:CI_Citation>" + CharacterString("title", Escaped(TextOf(127))) +
           CharacterString("alternateTitle", Escaped(TextOf(128))) +
           CharacterString("edition", Escaped(TextOf(129))) + "</gmd:CI_Citation></gmd:citation>\n";
    doc += "      " + CharacterString("abstract", Escaped(TextOf(70000))) + "\n";
    doc += "      " + CharacterString("purpose", "<![CDATA[<b>Purpose</b> & scope]]> and more") + "\n";
    doc += "      <gmd:credit>Mixed <gco:CharacterString>inner</gco:CharacterString> tail"
           "<!-- a comment between texts --> end <?page-break here?></gmd:credit>\n";
    doc += "      <?inside-element data with spaces?>\n";
    doc += "      " + CharacterString("supplementalInformation", Escaped(TextOf(5000))) + "\n";
    doc += "      <gmd:status> </gmd:status>\n"
           "      <gmd:resourceMaintenance note=\"line one&#10;line two&#9;tabbed\"/>\n"
           "      <gmd:extent><gmd:EX_Extent><gmd:temporalElement>"
           "<gml:TimePeriod gml:id=\"tp_1\"><gml:beginPosition>2020-01-01</gml:beginPosition>"
           "<gml:endPosition indeterminatePosition=\"now\"/></gml:TimePeriod>"
           "</gmd:temporalElement></gmd:EX_Extent></gmd:extent>\n"
           "      <inspire_vs:ExtendedCapabilities xmlns:local=\"urn:x-local\" local:flag=\"_\"/>\n"
           "    </gmd:MD_DataIdentification>\n"
           "  </gmd:identificationInfo>\n"
           "  <!-- inside the root, after the last element -->\n"
           "</gmd:MD_Metadata>\n"
           "<!-- after the root -->\n";
    return doc;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class RoundTripTest : public ::testing::TestWithParam<int> {
protected:
    RoundTripTest() : store(GetParam()) {}

    void SetUp() override { ASSERT_TRUE(db.CreateMtDataBase(store.Record())); }

    template <typename Object>
    bool Import(Object& object, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        const bool stored = db.ImportMetaData(&object, text) == 1;
        EXPECT_TRUE(stored) << path << ": " << db.GetLastError().Cstr();
        return stored;
    }

    template <typename Object>
    std::string Export(Object& object) {
        return db.ExportMetaData(&object).Str();
    }

    // Fails with the first difference between the source and the export.
    static void ExpectSameDocument(const std::string& source, const std::string& exported) {
        const zrtest::StrictReading expected = zrtest::ReadStrictly(source);
        const zrtest::StrictReading actual = zrtest::ReadStrictly(exported);
        EXPECT_EQ("", zrtest::FirstDifference(expected, actual));
        EXPECT_GT(expected.items.size(), 0u);
    }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    ZRK::ZrDataSource hydro{zrtest::FileSource("/data/hydro.shp"), "Hydro"};
    ZRK::ZrDataset rivers{&hydro, "rivers", 2, TAVO::TavoRect2D(), 12};
};

TEST_P(RoundTripTest, EveryFeatureOfTheFixtureComesBack) {
    const std::string source = LosslessDocument();
    TempFile document(source);
    ASSERT_TRUE(Import(rivers, document.Path()));  // the datasource's and the dataset's
    for (const std::string& exported : {Export(hydro), Export(rivers)}) {
        SCOPED_TRACE(exported.substr(0, 200));
        ExpectSameDocument(source, exported);
    }
    // The rows are what they always were: the text cut to its column, the
    // attribute lists joined by "_".
    const auto rows = store.Rows("Select KyMtValueStr From KyMetaData_1 Where KyMtName = "
                                 "'gco:CharacterString' And KyMtParentName = 'gmd:edition'",
                                 1);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(std::string(126, 'a'), rows[0][0]);
    const auto codes = store.Rows("Select KyMtAttriButeName,KyMtAttriButeValue From KyMetaData_1 "
                                  "Where KyMtName = 'gmd:CI_RoleCode' And KyMtnDs = 1",
                                  2);
    ASSERT_EQ(1u, codes.size());
    EXPECT_EQ("codeList_codeListValue", codes[0][0]);
    EXPECT_EQ(std::string(kCodeLists) + "#CI_RoleCode_pointOfContact", codes[0][1]);
    // Whitespace that is all an element holds stays out of its row, as ever.
    EXPECT_EQ(1, store.Count("Select Count(1) From KyMetaData_1 Where KyMtName = 'gmd:status' "
                             "And KyMtnDs = 1 And KyMtValueStr = ''"));
}

TEST_P(RoundTripTest, SmallDocumentsComeBackExactly) {
    const char* const cases[] = {
        "<a/>",
        "<?pi before?><!--c--><a>t</a><!--after--><?pi after?>",
        "<a><![CDATA[x < y && z]]></a>",
        "<a>one<b/>two<c>three</c>four</a>",
        "<a><!--only a comment--></a>",
        "<a> </a>",
        "<a x=\"\" y=\"_\" z=\"__a__\" _w=\"1\"/>",
        "<a>&#264;&#x1F600;&lt;&gt;&amp;\"'</a>",
        "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b xmlns=\"\" p:x=\"1\"/></p:a>",
        "<a><b><c><d><e>deep</e></d><!--x--></c></b></a>",
        // The document type declaration stays where it stood, as written.
        "<!DOCTYPE metadata SYSTEM \"fgdc-std-001-1998.dtd\"><metadata><idinfo>x</idinfo>"
        "</metadata>",
        "<?xml version=\"1.0\"?><!--first--><!DOCTYPE metadata PUBLIC \"-//Z//DTD M//EN\" "
        "\"m.dtd\" [<!ELEMENT metadata ANY><!-- a ] > in a comment --><!ENTITY e \"v>]\">"
        "<?pi in the subset?>]><?pi after?><metadata/>",
        // Carriage returns, tabs and line feeds given as references: a raw
        // one would read back as a line feed or, in a value, a space.
        "<a x=\"1&#13;2&#9;3&#10;4&#13;&#10;\">l1&#13;&#10;l2&#13;<b>&#13;</b>t&#13;"
        "<c><![CDATA[c]]>&#13;</c></a>",
        "<!DOCTYPE a><a y=\"&#9;\">&#13;</a>",
    };
    int count = 0;
    for (const char* source : cases) {
        SCOPED_TRACE(source);
        TempFile document(source);
        ZRK::ZrDataSource object(zrtest::FileSource("/data/case" + std::to_string(++count)), "");
        if (!Import(object, document.Path())) continue;
        ExpectSameDocument(source, Export(object));
    }
}

// A text is kept with all its whitespace wherever it is content: beside a
// CDATA section (which comes back as text), between the parts of mixed
// content, around a comment in an element without children. Only
// whitespace between child elements that hold no text is layout.
TEST_P(RoundTripTest, WhitespaceOfTextsComesBackByteForByte) {
    struct Case {
        const char* source;
        const char* exported;
    };
    const Case cases[] = {
        {"<s>\n  <![CDATA[ code ]]>\n  </s>", "<s>\n   code \n  </s>"},
        {"<r>\n <s>\n\t<![CDATA[if (a < b) x();]]>\n </s>\n</r>",
         "<r><s>\n\tif (a &lt; b) x();\n </s></r>"},
        {"<p>one <b>two</b> <i>three</i> </p>", "<p>one <b>two</b> <i>three</i> </p>"},
        {"<p><b>two</b> <i>three</i>.</p>", "<p><b>two</b> <i>three</i>.</p>"},
        {"<r>\n  <a>x</a>\n  <b> </b>\n</r>", "<r><a>x</a><b> </b></r>"},
        {"<a>\n  <!--c-->\n</a>", "<a>\n  <!--c-->\n</a>"},
        {"<a> <![CDATA[]]> <b/> </a>", "<a>  <b/> </a>"},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TempFile document(c.source);
        ZRK::ZrDataSource object(zrtest::FileSource("/data/blank" + std::to_string(++count)), "");
        if (!Import(object, document.Path())) continue;
        const std::string exported = Export(object);
        EXPECT_EQ(c.exported, exported);
        EXPECT_EQ("", zrtest::ReadStrictly(exported).problem);
    }
}

// An element name longer than its column comes back whole, and so do the
// elements under it; the rows hold the names cut, as they always have.
TEST_P(RoundTripTest, LongElementNamesComeBackWholeWhileTheirRowsHoldThemCut) {
    const std::string umlaut = "\xC3\xBC";   // two bytes, standing across byte 128
    const std::string longName = std::string(127, 'n') + umlaut + std::string(200, 'x');
    const std::string sibling = std::string(127, 'n') + umlaut + std::string(200, 'y');
    const std::string prefixed = "p:" + std::string(300, 'q');
    const std::string top = std::string(129, 't');
    const std::string source =
        "<!DOCTYPE " + top + " SYSTEM \"t.dtd\"><" + top + " xmlns:p=\"urn:p\"><" + longName +
        " a=\"1\"><child>under the long name</child><" + prefixed + ">" + Escaped(TextOf(300)) +
        "</" + prefixed + "></" + longName + "><" + sibling + "/><short>s</short></" + top + ">";
    TempFile document(source);
    ASSERT_TRUE(Import(hydro, document.Path()));
    ExpectSameDocument(source, Export(hydro));
    const auto rows = store.Rows("Select KyMtName,KyMtParentName From KyMetaData_1 Order By KyRID", 2);
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ(std::string(128, 't'), rows[0][0]);
    EXPECT_EQ(std::string(127, 'n'), rows[1][0]);   // never cut inside a character
    EXPECT_EQ(std::string(127, 'n'), rows[2][1]);
    EXPECT_EQ(prefixed.substr(0, 128), rows[3][0]);
    EXPECT_EQ(std::string(127, 'n'), rows[4][0]);
}

// The document type declaration is kept as text and never applied: no
// external subset or entity is read, and an entity reference stays in the
// text as written, so the export gives "&name;" where a parser that
// applies the declaration would give the entity's replacement.
TEST_P(RoundTripTest, DoctypeIsKeptAsWrittenAndItsEntitiesAreNotExpanded) {
    TempFile secret("top secret contents", ".txt");
    const std::string doctype = "<!DOCTYPE metadata [<!ENTITY agency \"U.S. Geological Survey\">"
                                "<!ENTITY leak SYSTEM \"file://" + secret.Path() + "\">]>";
    const std::string source = doctype + "<metadata><origin>&agency;</origin><other a=\"&agency;\">"
                                         "&leak;</other></metadata>";
    TempFile document(source);
    ASSERT_TRUE(Import(hydro, document.Path()));
    const std::string exported = Export(hydro);
    EXPECT_EQ(std::string::npos, exported.find("top secret")) << exported;
    EXPECT_EQ(std::string::npos, exported.find("Geological Survey</")) << exported;
    // What a strict parser reads of the export: the same declaration, the
    // references as text.
    ExpectSameDocument(doctype + "<metadata><origin>&amp;agency;</origin><other "
                                 "a=\"&amp;agency;\">&amp;leak;</other></metadata>",
                       exported);
    EXPECT_EQ(0u, exported.find(doctype)) << exported;
}

// A row written over by another program exports as it now reads; what is
// kept beside it no longer dresses it, while every other element stays exact.
TEST_P(RoundTripTest, RowChangedBehindTheLibrarysBackExportsAsItNowReads) {
    const std::string source = LosslessDocument();
    TempFile document(source);
    ASSERT_TRUE(Import(hydro, document.Path()));
    store.Exec("Update KyMetaData_1 Set KyMtValueStr = 'Rewritten by hand' Where "
               "KyMtParentName = 'gmd:abstract'");
    store.Exec("Update KyMetaData_1 Set KyMtAttriButeName = 'codeListValue', "
               "KyMtAttriButeValue = 'author' Where KyMtName = 'gmd:CI_RoleCode'");
    std::string expected =
        Replaced(source, CharacterString("abstract", Escaped(TextOf(70000))),
                 CharacterString("abstract", "Rewritten by hand"));
    expected = Replaced(expected,
                        "<gmd:CI_RoleCode codeList=\"" + std::string(kCodeLists) +
                            "#CI_RoleCode\" codeListValue=\"pointOfContact\"/>",
                        "<gmd:CI_RoleCode codeListValue=\"author\"/>");
    ExpectSameDocument(expected, Export(hydro));
}

// What is kept for a number that no row of the document has any more (its row
// taken out of the document behind the library's back) is passed over: the
// export is the same with it as without it, and every row after it still
// gets what is kept for it.
TEST_P(RoundTripTest, ContentKeptForARowThatIsGoneIsPassedOver) {
    const std::string source = LosslessDocument();
    TempFile document(source);
    ASSERT_TRUE(Import(hydro, document.Path()));
    ASSERT_TRUE(Import(rivers, document.Path()));
    const int gone = store.Count("Select Min(KyRID) From KyMetaData_1 Where KyMtnDs = 1 And "
                                 "KyMtName = 'gmd:individualName'");
    const int keptAfter = store.Count(
        "Select Count(1) From KyMtExactContent Where KyMtTableName = 'KyMetaData_1' And KyRID > " +
        std::to_string(gone) + " And KyRID In (Select KyRID From KyMetaData_1 Where KyMtnDs = 1)");
    ASSERT_GT(gone, 0);
    ASSERT_GT(keptAfter, 0);
    const std::string where =
        "KyMtTableName = 'KyMetaData_1' And KyRID = " + std::to_string(gone);
    store.Exec("Delete From KyMtExactContent Where " + where);
    store.Exec("Update KyMetaData_1 Set KyMtnDs = 0 Where KyRID = " + std::to_string(gone));
    const std::string without = Export(hydro);
    // The 70,000-byte abstract comes back whole only from what is kept.
    EXPECT_GT(without.size(), 70000u);
    EXPECT_EQ(std::string::npos, without.find("gmd:individualName"));

    store.Exec("Insert Into KyMtExactContent(KyMtTableName,KyRID,KyMtText,KyMtContent) Select "
               "KyMtTableName," + std::to_string(gone) + ",KyMtText,KyMtContent From "
               "KyMtExactContent Where KyMtTableName = 'KyMetaData_1' And KyRID = (Select "
               "Max(KyRID) From KyMtExactContent Where KyMtTableName = 'KyMetaData_1')");
    ASSERT_EQ(1, store.Count("Select Count(1) From KyMtExactContent Where " + where));
    EXPECT_EQ(without, Export(hydro));
    ExpectSameDocument(source, Export(rivers));
}

// On a store without the table beside the rows, each column comes back whole.
TEST_P(RoundTripTest, StoreWithoutKeptContentGivesBackEveryColumnWhole) {
    ZRK::ZrMetaDatabaseTestAccess::WithoutExactContent(db);
    const std::string names = std::string(60, 'n') + "_" + std::string(67, 'm');  // 128 bytes
    const std::string value = std::string(128, 'v');
    const std::string values = std::string(127, 'x') + "_" + std::string(128, 'y');  // 256 bytes
    TempFile document("<root " + std::string(60, 'n') + "=\"" + std::string(127, 'x') + "\" " +
                      std::string(67, 'm') + "=\"" + std::string(128, 'y') + "\"><t>" + value +
                      "</t><long>" + Escaped(TextOf(300)) + "</long></root>");
    ASSERT_TRUE(Import(hydro, document.Path()));
    EXPECT_EQ(0, store.Count("Select Count(1) From KyMtExactContent"));
    const std::string exported = Export(hydro);
    const zrtest::Element root = zrtest::ReadTree(exported);
    EXPECT_EQ("", zrtest::ReadStrictly(exported).problem);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {std::string(60, 'n'), std::string(127, 'x')},
                  {std::string(67, 'm'), std::string(128, 'y')}}),
              root.attributes);
    ASSERT_EQ(2u, root.children.size());
    EXPECT_EQ(value, root.children[0].text);
    EXPECT_EQ(std::string(126, 'a'), root.children[1].text);
}

// Rows alone cannot hold twenty namespace declarations: what they lost is
// declared again, so that a strict parser still reads the export.
TEST_P(RoundTripTest, ExportFromRowsAloneIsNamespaceWellFormed) {
    ZRK::ZrMetaDatabaseTestAccess::WithoutExactContent(db);
    TempFile document(LosslessDocument());
    ASSERT_TRUE(Import(hydro, document.Path()));
    // Another program's row: a prefix bound to nothing, which XML forbids.
    store.Exec("Update KyMetaData_1 Set KyMtAttriButeName = 'xmlns:gco_gco:nilReason', "
               "KyMtAttriButeValue = '_missing' Where KyMtName = 'gmd:individualName'");
    const std::string exported = Export(hydro);
    const zrtest::StrictReading reading = zrtest::ReadStrictly(exported);
    ASSERT_EQ("", reading.problem) << exported.substr(0, 3000);
    // The declarations the row kept stand as they were, the rest as the
    // prefixes always name them or as lost.
    ASSERT_FALSE(reading.items.empty());
    EXPECT_EQ(0u, reading.items[0].find("<gmd:MD_Metadata{http://www.isotc211.org/2005/gmd} "
                                        "xmlns=\"http://www.isotc211.org/2005/gmd\""))
        << reading.items[0];
    EXPECT_NE(std::string::npos,
              reading.items[0].find("xmlns:inspire_vs=\"urn:x-zrmetadata:undeclared:inspire_vs\""))
        << reading.items[0];
}

// The document as UTF-8, for a strict parser: expat reads UTF-8, UTF-16,
// ISO-8859-1 and US-ASCII by itself, any other declared set is converted
// first (and the reading told so, over the declaration).
zrtest::StrictReading ReadSource(const std::string& source) {
    zrtest::StrictReading reading = zrtest::ReadStrictly(source);
    if (reading.problem.find("encoding") == std::string::npos) return reading;
    const std::size_t at = source.find("encoding=\"");
    if (at == std::string::npos) return reading;
    const std::size_t from = at + std::strlen("encoding=\"");
    const std::string declared = source.substr(from, source.find('"', from) - from);
    ZRK::ZrTextCodec codec;
    TAVO::TavoString converted;
    if (!codec.OpenByName("UTF-8", declared.c_str()) ||
        !codec.Convert(converted, source.data(), source.size()))
        return reading;
    return zrtest::ReadStrictly(converted.Str(), "UTF-8");
}

// Every document of the example catalogue comes back exactly, whatever set
// it was written in.
TEST_P(RoundTripTest, ExampleCatalogueComesBackExactly) {
    const std::string folder = zrtest::Fixture("../../examples/docs");
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 17u);
    int exact = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const zrtest::StrictReading source = ReadSource(zrtest::ReadFile(folder + "/" + name));
        ASSERT_EQ("", source.problem);
        ZRK::ZrDataSource object(zrtest::FileSource("/data/" + name), "");
        if (!Import(object, folder + "/" + name)) continue;
        const std::string difference =
            zrtest::FirstDifference(source, zrtest::ReadStrictly(Export(object)));
        EXPECT_EQ("", difference);
        if (difference.empty()) ++exact;
    }
    EXPECT_EQ(static_cast<int>(names.size()), exact);
}

// Content the store refuses fails the import with the element named, and a
// later import that the store takes stores it whole.
TEST_P(RoundTripTest, RefusedKeptContentFailsTheImportCleanly) {
    if (store.IsPostgres()) GTEST_SKIP() << "the refusal is an SQLite trigger";
    store.Exec("Create Trigger refuse_kept Before Insert On KyMtExactContent "
               "Begin Select Raise(Abort, 'kept content refused'); End");
    const std::string source = LosslessDocument();
    TempFile document(source);
    TAVO::TavoString path(document.Path().c_str());
    EXPECT_EQ(0, db.ImportMetaData(&hydro, path));
    const std::string reason = db.GetLastError().Str();
    EXPECT_NE(std::string::npos, reason.find("cannot store the content of element")) << reason;
    EXPECT_NE(std::string::npos, reason.find("kept content refused")) << reason;
    store.Exec("Drop Trigger refuse_kept");
    ASSERT_TRUE(Import(hydro, document.Path()));
    ExpectSameDocument(source, Export(hydro));
}

// ---- what is kept beside the rows follows every change ----

TEST_P(RoundTripTest, NewItemTextsAreKeptWholeAndTheRestOfTheElementStays) {
    const std::string source = LosslessDocument();
    TempFile document(source);
    ASSERT_TRUE(Import(rivers, document.Path()));
    const std::string longText = TextOf(300);

    // Through a record of the datasource: mixed content keeps its child,
    // comment and instruction, the new text standing first.
    TAVO::TavoArray<ZRK::ZrDsMetaData> sources;
    ASSERT_EQ(1, db.MetaDataQueryDsAll(sources));
    ASSERT_EQ(1, sources.GetSize());
    TAVO::TavoString credit("gmd:credit");
    TAVO::TavoString value(longText.c_str());
    ASSERT_EQ(1, sources[0].SetItemValue(credit, value));
    EXPECT_EQ(longText, sources[0].GetItemValue(credit).Str());
    // Through the store, on the dataset: code-list attributes stay as they were.
    TAVO::TavoString code("gmd:LanguageCode");
    TAVO::TavoString codeText(longText.c_str());
    ASSERT_EQ(1, db.UpdateMetaData(hydro.GetConnectionInfo(), code, codeText, "rivers"))
        << db.GetLastError().Cstr();
    // A short text replaces a long one whole: nothing of the old text is left.
    TAVO::TavoString edition("gco:CharacterString");
    ZRK::ZrDtMetaData dataset;
    TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
    ASSERT_EQ(1, db.MetaDataQueryDtAll(hydro.GetConnectionInfo(), datasets));
    ASSERT_EQ(1, datasets.GetSize());
    TAVO::TavoString shortText("short");
    ASSERT_EQ(1, datasets[0].SetItemValue(edition, shortText));
    EXPECT_EQ("short", datasets[0].GetItemValue(edition).Str());

    const std::string credited = Replaced(
        source,
        "<gmd:credit>Mixed <gco:CharacterString>inner</gco:CharacterString> tail"
        "<!-- a comment between texts --> end <?page-break here?></gmd:credit>",
        "<gmd:credit>" + Escaped(longText) +
            "<gco:CharacterString>inner</gco:CharacterString><!-- a comment between texts -->"
            "<?page-break here?></gmd:credit>");
    ExpectSameDocument(credited, Export(hydro));

    std::string expected = Replaced(source, CodeElement("LanguageCode", "ger"),
                                    Replaced(CodeElement("LanguageCode", "ger"), ">ger<",
                                             ">" + Escaped(longText) + "<"));
    // Every gco:CharacterString of the dataset's document now reads "short".
    for (std::size_t at = expected.find("<gco:CharacterString>"); at != std::string::npos;
         at = expected.find("<gco:CharacterString>", at + 1)) {
        const std::size_t from = at + std::strlen("<gco:CharacterString>");
        expected.replace(from, expected.find("</gco:CharacterString>", from) - from, "short");
    }
    ExpectSameDocument(expected, Export(rivers));
}

TEST_P(RoundTripTest, DeletionReimportRenameAndDropLeaveNothingStale) {
    const std::string source = LosslessDocument();
    TempFile document(source);
    ASSERT_TRUE(Import(rivers, document.Path()));
    const std::string orphans =
        "Select Count(1) From KyMtExactContent Where KyMtTableName <> 'KyMetaData_1' Or KyRID Not "
        "In (Select KyRID From KyMetaData_1)";
    const std::string kept = "Select Count(1) From KyMtExactContent";
    const int both = store.Count(kept);
    ASSERT_GT(both, 0);
    ASSERT_EQ(0, both % 2);

    // The dataset renamed: its document goes with it, whole.
    ZRK::ZrDtMetaData renamed;
    renamed.dataName = "streams";
    TAVO::TavoString oldName("rivers");
    ASSERT_EQ(1, db.UpdateMetaInfo(hydro.GetConnectionInfo(), oldName, renamed));
    ZRK::ZrDataset streams(&hydro, "streams", 2, TAVO::TavoRect2D(), 12);
    ExpectSameDocument(source, Export(streams));

    ASSERT_EQ(1, db.DeleteMetaData(&streams));
    EXPECT_EQ(both / 2, store.Count(kept));
    EXPECT_EQ(0, store.Count(orphans));
    // Stored again over itself: as much kept as the first time, no more.
    ASSERT_TRUE(Import(hydro, document.Path()));
    ExpectSameDocument(source, Export(hydro));
    EXPECT_EQ(both / 2, store.Count(kept));
    EXPECT_EQ(0, store.Count(orphans));
    ASSERT_EQ(1, db.DeleteMetaData(&hydro));
    EXPECT_EQ(0, store.Count(kept));

    ASSERT_TRUE(Import(rivers, document.Path()));
    EXPECT_EQ(both, store.Count(kept));
    ASSERT_EQ(1, db.DropMtDataBase());
    // The table itself is gone.
    store.Inspect().ExecStatCount(kept.c_str(), "");
    EXPECT_EQ(1, store.Inspect().LastStatementFailed());
}

TEST_P(RoundTripTest, LabelSearchesFindTextsBeyondTheRow) {
    TempFile document(LosslessDocument());
    ASSERT_TRUE(Import(rivers, document.Path()));
    // "Pegel" stands only beyond the first 128 bytes of the long texts.
    ZRK::ZrMtQueryDsDef byText;
    byText.queryType = ZRK::ZrMtDsQuery::kLabel;
    byText.labelName = "gco:CharacterString";
    byText.labelValue = "Pegel";
    EXPECT_EQ(1, db.MetaDataQueryDs(byText).GetSize());
    ZRK::ZrMtQueryDtDef datasetByText;
    datasetByText.queryType = ZRK::ZrMtDtQuery::kLabel;
    datasetByText.connection = hydro.GetConnectionInfo();
    datasetByText.labelName = "gco:CharacterString";
    datasetByText.labelValue = "Pegel";
    const TAVO::TavoArray<ZRK::ZrDtMetaData> found = db.MetaDataQueryDt(datasetByText);
    ASSERT_LE(1, found.GetSize());
    EXPECT_EQ("rivers", std::string(found[0].dataName.Cstr()));
    // Neither finds what no text holds, nor text that stands only in attributes.
    byText.labelValue = "pointOfContact";
    EXPECT_EQ(0, db.MetaDataQueryDs(byText).GetSize());
    datasetByText.labelValue = "Pegelstand";
    EXPECT_EQ(0, db.MetaDataQueryDt(datasetByText).GetSize());
}

INSTANTIATE_TEST_SUITE_P(Dialects, RoundTripTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
