// The server's answers called directly: request parsing, ids, patterns,
// documents given out, and whole requests against a real store of either kind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Csw.h"
#include "DocumentXml.h"
#include "Filter.h"
#include "Html.h"
#include "ZrMtDocumentFields.h"
#include "RecordId.h"
#include "Request.h"
#include "Routes.h"
#include "TestStore.h"
#include "ZrMtXmlTree.h"
#include "ZrMetaDatabase.h"

namespace {

using namespace zrmeta::serve;
using namespace ZRK;
using nlohmann::json;

// A record id is "ds", the table number and, for a dataset, a dot and the name in URL-safe base64
// without padding: table 4 with the name "a" gives "ds4.YQ". The keys mix names with quotes, LIKE
// wildcards, brackets, slashes and multi-byte UTF-8, because each of these has to come back byte
// for byte.
TEST(RecordIdTest, IdsRoundTripAndOnlyCanonicalOnesParse) {
    const std::vector<RecordKey> keys = {
        {1, false, ""}, {12, true, "lakes"}, {3, true, "a_1"}, {3, true, "a%1"},
        {7, true, "it's x_[1]%"}, {9, true, "\xe6\xb7\xb1\xe5\x9c\xb3"}, {123456789, true, "?/#&"}};
    for (const RecordKey& key : keys) {
        const std::string id = RecordId(key);
        // The id becomes a path segment of the items route, so it may hold only letters, digits,
        // hyphen, underscore and dot, which need no percent-encoding in a URL.
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
                  std::string::npos)
            << id;
        // ParseRecordId returns an empty result for a refused id, so the ASSERT has to come before
        // the dereference.
        const auto back = ParseRecordId(id);
        ASSERT_TRUE(back) << id;
        EXPECT_TRUE(*back == key) << id;
    }
    // The two names differ only in a LIKE wildcard. Their ids are "ds3.YV8x" and "ds3.YSUx", so
    // neither record can answer for the other.
    EXPECT_NE(RecordId({3, true, "a_1"}), RecordId({3, true, "a%1"}));
    // One record has one spelling of its id. "ds1.bGFrZXN" would decode to "lakes" like
    // "ds1.bGFrZXM" does, but its last character leaves spare bits that are not zero, so it is
    // refused. So are a leading zero ("ds01"), padding, an empty name after the dot, a single
    // base64 character (six bits make no byte), ten digits and upper-case "DS".
    for (const char* bad : {"", "ds", "ds01", "ds-1", "ds1.", "ds1.bGFrZXN", "ds1.bGFrZXM=",
                            "xx1", "ds1234567890", "ds1.a", "ds1.b!", "DS1"})
        EXPECT_FALSE(ParseRecordId(bad)) << bad;
    // The prefix is compared without regard to case, since a store may hand back table names in
    // its own case. What follows it has to be digits to the very end, so neither a missing number
    // nor "1;x" gives a table.
    EXPECT_EQ(TableNumber("KyMetaData_12"), 12);
    EXPECT_EQ(TableNumber("kymetadata_3"), 3);
    EXPECT_FALSE(TableNumber("KyMetaData_"));
    EXPECT_FALSE(TableNumber("KyMetaData_1;x"));
}

// ParseItemsRequest is the gate in front of the store: a value outside its range or form raises
// BadRequest. This test needs no store, as parsing alone decides each case.
TEST(RequestTest, ParametersAreCheckedBeforeAnyQuery) {
    struct Case {
        Params params;
        bool refused;
    };
    // Limits run from 1 to 1000. A bbox may have west greater than east (170 to -170 crosses the
    // antimeridian), but south greater than north is refused, and six numbers carry a height in
    // third and sixth place. A period may be open at one end, not at both ("/"). A time of day
    // needs seconds here, although ReadDate accepts "10:30" in a document. A tab in q passes,
    // while the control character 0x01 does not.
    const std::vector<Case> cases = {
        {{{"limit", "1000"}}, false},  {{{"limit", "1001"}}, true},
        {{{"limit", "0"}}, true},      {{{"limit", "-1"}}, true},
        {{{"limit", "1e3"}}, true},    {{{"offset", "0"}}, false},
        {{{"offset", "99999999999"}}, true},
        {{{"bbox", "-10,-5,10,5"}}, false}, {{{"bbox", "170,-5,-170,5"}}, false},
        {{{"bbox", "1,2,0,3,4,0"}}, false}, {{{"bbox", "1,2,3"}}, true},
        {{{"bbox", "1,2,3,4,5"}}, true}, {{{"bbox", " 1,2,3,4"}}, true},
        {{{"bbox", "1,2,3,4,"}}, true},  {{{"bbox", "0,91,1,92"}}, true},
        {{{"bbox", "0,1,1,0"}}, true},   {{{"bbox", "inf,0,1,1"}}, true},
        {{{"datetime", "2023"}}, false}, {{{"datetime", "2023-06-01T10:00:00Z"}}, false},
        {{{"datetime", "2023-06-01T10:00:00.5+02:00"}}, false},
        {{{"datetime", "../2023-06-01"}}, false}, {{{"datetime", "2023-06-01/"}}, false},
        {{{"datetime", "2023-06-01T10:00"}}, true}, {{{"datetime", "2023-00-01"}}, true},
        {{{"datetime", "2023/2024/2025"}}, true}, {{{"datetime", "/"}}, true},
        {{{"q", "a b,c"}}, false},       {{{"q", std::string(257, 'x')}}, true},
        {{{"q", "a\tb"}}, false},        {{{"q", std::string("a\x01", 2)}}, true},
        {{{"Limit", "5"}, {"limit", "6"}}, true},
        {{{"bbox-crs", "http://www.opengis.net/def/crs/EPSG/0/3857"}, {"bbox", "0,0,1,1"}}, true},
    };
    for (const Case& c : cases) {
        // Names only the first parameter of the case, which is enough to find it in the table when
        // an expectation fails.
        const std::string what = c.params.begin()->first + "=" + c.params.begin()->second;
        if (c.refused) EXPECT_THROW(ParseItemsRequest(c.params), BadRequest) << what;
        else EXPECT_NO_THROW(ParseItemsRequest(c.params)) << what;
    }
    // No parameters at all is a valid request: the first ten records, with a filter that leaves
    // none out.
    const ItemsRequest defaults = ParseItemsRequest({});
    EXPECT_EQ(defaults.limit, 10u);
    EXPECT_EQ(defaults.filter.kind, Filter::Kind::All);
    // Commas separate alternatives and blanks separate the words within one. This text splits at
    // its commas into four pieces; the last two are blank and are dropped, which leaves an Or of
    // two groups: "lake" with "Constance", and "Wien".
    const Filter q = ParseTextQuery("  lake  Constance ,Wien,, ", "q");
    ASSERT_EQ(q.kind, Filter::Kind::Or);
    // Fatal on purpose, because the checks after it index into both groups.
    ASSERT_EQ(q.children.size(), 2u);
    EXPECT_EQ(q.children[0].children.size(), 2u);
    EXPECT_EQ(q.children[0].children[1].value, "Constance");
    // A group of one word is still a group, so the word sits one level down. Code that walks the
    // filter can rely on the same shape for one word as for several.
    EXPECT_EQ(q.children[1].children[0].value, "Wien");
}

// LikeMatches decides in memory what the store's LIKE would decide in SQL: the percent sign takes
// any run of characters, the underscore exactly one, and the whole text has to fit the pattern,
// which is why "L_k" does not match "Lake".
TEST(FilterTest, LikePatternsMatchAsTheFilterSays) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matchCase;
        bool matches;
    };
    // In the C++ literals a doubled backslash is one, so the pattern "100\%%" means a literal
    // percent sign followed by anything: "100% sure" fits and "1000 sure" does not. The long run
    // of "a" against several wildcards has many possible splits and no match, since the text holds
    // no "c".
    const std::vector<Case> cases = {
        {"Lake Constance", "%Constance%", true, true}, {"Lake Constance", "%constance%", true, false},
        {"Lake Constance", "%constance%", false, true}, {"Lake", "L_ke", true, true},
        {"Lake", "L_k", true, false},                   {"100% sure", "100\\%%", true, true},
        {"1000 sure", "100\\%%", true, false},          {"a_b", "a\\_b", true, true},
        {"axb", "a\\_b", true, false},                  {"", "%", true, true},
        {"abc", "%%%c", true, true},                    {"aaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%c", true, false},
    };
    for (const Case& c : cases) {
        // The filter's wildcard and escape marks are left at their defaults, which the patterns of
        // the table rely on: percent, underscore and backslash.
        Filter like = Filter::Of(Filter::Kind::Like);
        like.value = c.pattern;
        like.matchCase = c.matchCase;
        EXPECT_EQ(LikeMatches(c.text, like), c.matches) << c.text << " ~ " << c.pattern;
    }
    // Letters are compared without regard to case, and the two-byte character in front must not
    // disturb the search for the ASCII word behind it.
    EXPECT_TRUE(ContainsText("Über LAKE", "lake"));
    // The text is one character shorter than the word sought, so a search that ran past the end
    // would show here.
    EXPECT_FALSE(ContainsText("lak", "lake"));
}

// Wraps a filter in a complete GetRecords body. The exact spelling of the result type, start
// position and page size matters beyond this function: EveryTextSearchAnswersAsReadingEveryTable
// finds those three attributes as text and replaces them, and std::string::replace throws when the
// text is not found.
std::string GetRecordsWith(const std::string& filter) {
    return "<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
           "xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:gml=\"http://www.opengis.net/gml\" "
           "service=\"CSW\" version=\"2.0.2\" resultType=\"hits\" startPosition=\"3\" maxRecords=\"7\">"
           "<csw:Query typeNames=\"csw:Record\"><csw:ElementSetName>full</csw:ElementSetName>"
           "<csw:Constraint version=\"1.1.0\"><ogc:Filter>" + filter +
           "</ogc:Filter></csw:Constraint></csw:Query></csw:GetRecords>";
}

// Builds a bounding box condition from corners written as the test wants them parsed. The order of
// the two numbers is up to the caller, since it depends on srs; with a null srs the srsName
// attribute is left out altogether, which is a case of its own.
std::string Envelope(const char* srs, const char* lower, const char* upper) {
    return std::string("<ogc:BBOX><ogc:PropertyName>ows:BoundingBox</ogc:PropertyName><gml:Envelope") +
           (srs ? std::string(" srsName=\"") + srs + "\"" : "") + "><gml:lowerCorner>" + lower +
           "</gml:lowerCorner><gml:upperCorner>" + upper + "</gml:upperCorner></gml:Envelope></ogc:BBOX>";
}

// ParseCswPost turns a request body into the same Filter tree that the items route uses. The
// checks follow that tree down from the And: the box is its first child, and the Like is the only
// child of the Not that comes second.
TEST(CswRequestTest, FiltersAndOptionsAreRead) {
    const CswRequest request = ParseCswPost(GetRecordsWith(
        "<ogc:And>" + Envelope("urn:ogc:def:crs:EPSG::4326", "47 9", "48 10") +
        "<ogc:Not><ogc:PropertyIsLike wildCard=\"*\" singleChar=\"?\" escapeChar=\"!\">"
        "<ogc:PropertyName>dc:title</ogc:PropertyName><ogc:Literal>*Wien*</ogc:Literal>"
        "</ogc:PropertyIsLike></ogc:Not></ogc:And>"));
    EXPECT_EQ(request.operation, "GetRecords");
    // The attributes that GetRecordsWith writes are read here: resultType "hits", startPosition 3
    // and maxRecords 7.
    EXPECT_TRUE(request.hitsOnly);
    EXPECT_EQ(request.startPosition, 3u);
    EXPECT_EQ(request.maxRecords, 7u);
    EXPECT_EQ(request.elementSet, "full");
    // Fatal, because the children are indexed next.
    ASSERT_EQ(request.filter.kind, Filter::Kind::And);
    const Filter& box = request.filter.children[0];
    EXPECT_EQ(box.kind, Filter::Kind::Intersects);
    // The urn form puts latitude first.
    EXPECT_EQ(box.box.west, 9);
    // From the corners "47 9" and "48 10" the latitudes 47 and 48 become south and north, and the
    // longitudes 9 and 10 become west and east.
    EXPECT_EQ(box.box.south, 47);
    EXPECT_EQ(box.box.east, 10);
    EXPECT_EQ(box.box.north, 48);
    const Filter& like = request.filter.children[1].children[0];
    // The property is stored without its namespace prefix: "dc:title" in the request becomes
    // "title".
    EXPECT_EQ(like.property, "title");
    // The marks come from the attributes of the filter, not from the SQL defaults, so the literal
    // "*Wien*" keeps its stars as wildcards.
    EXPECT_EQ(like.wildCard, '*');
    EXPECT_EQ(like.escapeChar, '!');

    // The short name puts longitude first, so "9 47" is west 9, south 47. The filter holds a
    // single condition, which becomes the root itself with no And around it.
    const CswRequest lonFirst = ParseCswPost(GetRecordsWith(Envelope("EPSG:4326", "9 47", "10 48")));
    EXPECT_EQ(lonFirst.filter.box.west, 9);
    EXPECT_EQ(lonFirst.filter.box.north, 48);

    struct Refusal {
        std::string body;
        const char* code;
    };
    // Each body has one thing wrong and a CSW exception code that says what kind of thing. A
    // document type declaration is refused as such. The box "0 91" to "1 92" without srsName shows
    // the default axis order: with longitude first, 91 is an impossible latitude, whereas the
    // other order would make the box valid. A GetRecords element outside the CSW namespace is no
    // known operation.
    const std::vector<Refusal> refusals = {
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + GetRecordsWith(""), "NoApplicableCode"},
        {GetRecordsWith(Envelope("EPSG:3857", "0 0", "1 1")), "InvalidParameterValue"},
        {GetRecordsWith(Envelope(nullptr, "0 0", "1")), "InvalidParameterValue"},
        {GetRecordsWith(Envelope(nullptr, "0 91", "1 92")), "InvalidParameterValue"},
        {GetRecordsWith("<ogc:And><ogc:Or/></ogc:And>"), "InvalidParameterValue"},
        {GetRecordsWith("<ogc:PropertyIsEqualTo><ogc:PropertyName>dc:title</ogc:PropertyName>"
                        "</ogc:PropertyIsEqualTo>"), "MissingParameterValue"},
        {"<GetRecords service=\"CSW\" version=\"2.0.2\"/>", "OperationNotSupported"},
        {"<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" service=\"CSW\" "
         "version=\"2.0.2\" outputSchema=\"urn:other\"/>", "InvalidParameterValue"},
        {"<csw:GetRecordById xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" service=\"CSW\" "
         "version=\"2.0.2\"/>", "MissingParameterValue"},
    };
    for (const Refusal& r : refusals) {
        // Reaching the statement after the parse means that the body was accepted, which is the
        // failure here. An exception of another type than BadRequest is not caught and fails the
        // test by itself.
        try {
            ParseCswPost(r.body);
            ADD_FAILURE() << "accepted: " << r.body;
        } catch (const BadRequest& bad) {
            EXPECT_EQ(bad.Code(), r.code) << r.body << ": " << bad.what();
        }
    }
}

// Covers what has to be settled before a query can run: the protocol version, the record type and
// the output schema, by GET parameters as well as by a posted body where the two differ.
TEST(CswRequestTest, VersionsQueriesAndSchemasAreNegotiated) {
    const std::string csw = "xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
                            "xmlns:ows=\"http://www.opengis.net/ows\" service=\"CSW\"";
    struct Case {
        std::string what;
        // A parse that has not run yet. Parsing while the table is being built would throw outside
        // the try block that judges the result.
        std::function<CswRequest()> parse;
        const char* code;  // nullptr: accepted
    };
    // Both helpers return a closure that holds its own copy of the request, because the closure
    // runs long after the temporary it was made from is gone.
    auto get = [](Params params) { return [params] { return ParseCswGet(params); }; };
    auto post = [](std::string body) { return [body] { return ParseCswPost(body); }; };
    const Params caps = {{"service", "CSW"}, {"request", "GetCapabilities"}};
    const Params records = {{"service", "CSW"}, {"version", "2.0.2"}, {"request", "GetRecords"}};
    // Takes its parameters by value, so adding one for a case leaves caps and records unchanged
    // for the cases that follow.
    auto with = [](Params params, const char* name, const char* value) {
        params.emplace(name, value);
        return params;
    };
    // Version negotiation takes any listed version the server speaks, so "3.0.0,2.0.2" succeeds on
    // its second entry while "3.0.0" alone fails. GetRecords by parameters has to name its record
    // types, and a posted one has to hold a query. Output schemas are compared by their full
    // address: the 2.0 namespace of ISO 19115-3 is offered, the 1.0 one is refused.
    const std::vector<Case> cases = {
        {"AcceptVersions naming only 3.0.0", get(with(caps, "acceptVersions", "3.0.0")),
         "VersionNegotiationFailed"},
        {"AcceptVersions naming 2.0.2 second", get(with(caps, "AcceptVersions", "3.0.0,2.0.2")), nullptr},
        {"AcceptVersions in a body",
         post("<csw:GetCapabilities " + csw + "><ows:AcceptVersions><ows:Version>3.0.0</ows:Version>"
              "</ows:AcceptVersions></csw:GetCapabilities>"),
         "VersionNegotiationFailed"},
        {"a body accepting 2.0.2",
         post("<csw:GetCapabilities " + csw + "><ows:AcceptVersions><ows:Version>2.0.2</ows:Version>"
              "</ows:AcceptVersions></csw:GetCapabilities>"),
         nullptr},
        {"GetRecords by KVP without typeNames", get(records), "MissingParameterValue"},
        {"GetRecords by KVP", get(with(records, "typeNames", "csw:Record")), nullptr},
        {"a GetRecords body without a query",
         post("<csw:GetRecords " + csw + " version=\"2.0.2\" resultType=\"results\"/>"),
         "MissingParameterValue"},
        {"ISO 19115-3 as output schema",
         get(with(with(records, "typeNames", "csw:Record"), "outputSchema",
                  "http://standards.iso.org/iso/19115/-3/mdb/2.0")),
         nullptr},
        {"ISO 19115-3 1.0 as output schema",
         get(with(with(records, "typeNames", "csw:Record"), "outputSchema",
                  "http://standards.iso.org/iso/19115/-3/mdb/1.0")),
         "InvalidParameterValue"},
        {"DescribeRecord of an unknown type",
         get({{"service", "CSW"}, {"version", "2.0.2"}, {"request", "DescribeRecord"}, {"typeName", "x:Y"}}),
         "InvalidParameterValue"},
    };
    for (const Case& c : cases) {
        try {
            c.parse();
            EXPECT_EQ(c.code, nullptr) << c.what << ": accepted";
        } catch (const BadRequest& bad) {
            // The text "(accepted)" equals no exception code, so refusing a request that should
            // pass fails here and prints the code that was thrown.
            EXPECT_STREQ(bad.Code().c_str(), c.code ? c.code : "(accepted)") << c.what << ": " << bad.what();
        }
    }
}

// ---- fields of documents ----

XmlNode Resolved(const std::string& xml) {
    // Parses with namespaces resolved, so that tests can compare the ns and name of a node
    // whatever prefixes the text used. A failed parse is reported with EXPECT, because the fatal
    // assertions of gtest need a function returning void; the caller then goes on with whatever
    // root the parser left.
    XmlParse parsed = ParseXml(xml, true, 64);
    EXPECT_TRUE(parsed.ok) << parsed.error << "\n" << xml;
    return parsed.root;
}

// ReadDate brings the date forms found in documents into one form and returns empty text for
// anything else. ReadDocumentFields then takes the first place in a document that yields a date,
// so an unusable value makes room for the next candidate instead of hiding it.
TEST(RecordFieldsTest, DatesAreReadOnlyWhereTheyAreDates) {
    // Compact digits gain their hyphens and a time without seconds gains ":00"; year and month
    // precision stay as they are, with no day invented. The calendar is checked too: 29 February
    // exists in 2024 and not in 2023. A blank in place of the "T", a one-digit offset and trailing
    // characters are refused rather than cut off.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"2020", "2020"}, {"2020-05", "2020-05"}, {"2020-05-17", "2020-05-17"},
        {"20200517", "2020-05-17"}, {"202005", "2020-05"},
        {"2020-05-17T10:30:00", "2020-05-17T10:30:00"}, {"2020-05-17T10:30", "2020-05-17T10:30:00"},
        {"2020-05-17T10:30:00.25Z", "2020-05-17T10:30:00.25Z"},
        {"2020-05-17T10:30:00+02:00", "2020-05-17T10:30:00+02:00"}, {"2024-02-29", "2024-02-29"},
        {"", ""}, {"creation", ""}, {"Test Publish Date", ""}, {"Unknown", ""},
        {"Unpublished material", ""}, {"2023-02-29", ""}, {"2020-13-01", ""}, {"2020-00", ""},
        {"0000", ""}, {"20201301", ""}, {"2020-05-17T25:00:00", ""}, {"2020-05-17 10:30:00", ""},
        {"2020-05-17T10:30:00+2", ""}, {"2020-05-17T10:30:00.", ""}, {"2020-05-17x", ""},
        {"Test Publi", ""}, {"19999", ""},
    };
    for (const auto& [text, date] : texts) EXPECT_EQ(ReadDate(text), date) << "'" << text << "'";

    const std::string gmd = "xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
                            "xmlns:gco=\"http://www.isotc211.org/2005/gco\"";
    // A format string for cited: its one "%s" takes the date, so any other percent sign added here
    // would have to be doubled.
    const std::string citationDate =
        "<gmd:identificationInfo><gmd:MD_DataIdentification><gmd:citation><gmd:CI_Citation>"
        "<gmd:date><gmd:CI_Date><gmd:date><gco:Date>%s</gco:Date></gmd:date><gmd:dateType>"
        "<gmd:CI_DateTypeCode codeList=\"x\" codeListValue=\"creation\">creation</gmd:CI_DateTypeCode>"
        "</gmd:dateType></gmd:CI_Date></gmd:date></gmd:CI_Citation></gmd:citation>"
        "</gmd:MD_DataIdentification></gmd:identificationInfo>";
    // The buffer holds the template and a short date. snprintf cuts longer output without an
    // error, and the resulting fragment would then fail to parse in Resolved.
    auto cited = [&](const char* date) {
        char text[1024];
        std::snprintf(text, sizeof text, citationDate.c_str(), date);
        return std::string(text);
    };
    // The cases fix the order of preference. In ISO 19139 a usable dateStamp wins over the
    // citation date (2021 over 2019), and an empty one gives way to it. In ISO 19115-3 the first
    // dateInfo is empty, so the second is read. In FGDC the words in metd give way to pubdate, and
    // "Unknown" in pubdate gives way to the date of the period, 1998.
    const std::vector<std::pair<std::string, std::string>> documents = {
        // An empty date is no date: not the date type's code beside it.
        {"<gmd:MD_Metadata " + gmd + "><gmd:dateStamp><gco:Date/></gmd:dateStamp>" + cited("") +
             "</gmd:MD_Metadata>",
         ""},
        {"<gmd:MD_Metadata " + gmd + "><gmd:dateStamp><gco:Date></gco:Date></gmd:dateStamp>" +
             cited("2019-04-01") + "</gmd:MD_Metadata>",
         "2019-04-01"},
        {"<gmd:MD_Metadata " + gmd + "><gmd:dateStamp><gco:DateTime>2021-02-03T04:05:06Z</gco:DateTime>"
             "</gmd:dateStamp>" + cited("2019-04-01") + "</gmd:MD_Metadata>",
         "2021-02-03T04:05:06Z"},
        {"<mdb:MD_Metadata xmlns:mdb=\"http://standards.iso.org/iso/19115/-3/mdb/2.0\" "
         "xmlns:cit=\"http://standards.iso.org/iso/19115/-3/cit/2.0\" "
         "xmlns:gco=\"http://standards.iso.org/iso/19115/-3/gco/1.0\"><mdb:dateInfo><cit:CI_Date>"
         "<cit:date><gco:DateTime/></cit:date></cit:CI_Date></mdb:dateInfo><mdb:dateInfo><cit:CI_Date>"
         "<cit:date><gco:Date>2018-07</gco:Date></cit:date></cit:CI_Date></mdb:dateInfo></mdb:MD_Metadata>",
         "2018-07"},
        {"<metadata><idinfo><citation><citeinfo><pubdate>20190615</pubdate></citeinfo></citation></idinfo>"
         "<metainfo><metd>Test Publish Date</metd></metainfo></metadata>",
         "2019-06-15"},
        {"<metadata><idinfo><citation><citeinfo><pubdate>Unknown</pubdate></citeinfo></citation>"
         "<timeperd><timeinfo><sngdate><caldate>1998</caldate></sngdate></timeinfo></timeperd></idinfo>"
         "</metadata>",
         "1998"},
        {"<csw:Record xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
         "xmlns:dct=\"http://purl.org/dc/terms/\"><dct:modified>2011-11-11</dct:modified></csw:Record>",
         "2011-11-11"},
    };
    for (const auto& [document, date] : documents)
        EXPECT_EQ(ReadDocumentFields(Resolved(document)).date, date) << document;
}

// The schema follows from the namespace the top element is bound to, not from its prefix. ISO
// 19139 is recognised under a default namespace and under the prefix "g", while the usual prefix
// "gmd" bound to another address is not. FGDC has no namespace, so "metadata" counts as FGDC only
// when it is in none.
TEST(RecordFieldsTest, TheSchemaIsTheTopElementsNamespace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<MD_Metadata xmlns=\"http://www.isotc211.org/2005/gmd\"/>", "ISO 19139"},
        {"<g:MD_Metadata xmlns:g=\"http://www.isotc211.org/2005/gmd\"/>", "ISO 19139"},
        {"<gmi:MI_Metadata xmlns:gmi=\"http://www.isotc211.org/2005/gmi\"/>", "ISO 19115-2"},
        {"<gmi:MI_Metadata xmlns:gmi=\"http://standards.iso.org/iso/19115/-2/gmi/1.0\"/>", "ISO 19115-2"},
        {"<mdb:MD_Metadata xmlns:mdb=\"http://standards.iso.org/iso/19115/-3/mdb/1.0\"/>", "ISO 19115-3"},
        {"<MD_Metadata xmlns=\"http://standards.iso.org/iso/19115/-3/mdb/2.0\"/>", "ISO 19115-3"},
        {"<metadata><idinfo/></metadata>", "FGDC CSDGM"},
        {"<metadata xmlns=\"urn:other\"><idinfo/></metadata>", ""},
        {"<gmd:MD_Metadata xmlns:gmd=\"urn:not-iso\"/>", ""},
        {"<csw:Record xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\"/>", "Dublin Core"},
    };
    for (const auto& [document, name] : cases)
        EXPECT_EQ(SchemaName(ReadDocumentFields(Resolved(document)).schema), name) << document;
}

// IsoRecordXml has no ISO form to hand out for an FGDC record, so it writes a new document from
// the record's fields. The test parses that document again and compares the values found in it,
// which also covers escaping: "Tiny & near" has to survive the round trip.
TEST(DocumentXmlTest, RecordsInOtherSchemasAreMadeIntoIso19139FromTheirFields) {
    Record record;
    record.id = "ds4.YQ";
    // Id and key have to agree, as they would in a record from the store: "YQ" is the base64 form
    // of the name "a".
    record.key = {4, true, "a"};
    record.type = kDatasetType;
    record.document = "<metadata/>";
    record.fields.schema = "fgdc";
    record.fields.title = "Tiny & near";
    record.fields.keywords = {"k1", "k2"};
    record.fields.date = "2020-05-17T10:30:00Z";
    // The order is west, south, east, north. The values are chosen for their printing: two are
    // small enough that default formatting would use an exponent, one is short and one has no
    // finite decimal form.
    record.extent = Extent{-0.00001, -1e-7, 2.5, 123.0 / 7};
    const auto made = IsoRecordXml(Site{"http://test"}, record, RecordSchema::Iso19139);
    ASSERT_TRUE(made);
    const XmlNode root = Resolved(*made);
    EXPECT_EQ(root.ns, "http://www.isotc211.org/2005/gmd");
    EXPECT_EQ(root.name, "MD_Metadata");
    // Collects the texts of the document under "parent/element". A path that is missing gives an
    // empty list and one that occurs twice gives two entries, so comparing with a one-element list
    // checks both presence and uniqueness.
    std::map<std::string, std::vector<std::string>> texts;
    // A std::function rather than a plain lambda, since the walk has to call itself for the
    // children.
    std::function<void(const XmlNode&, const std::string&)> walk = [&](const XmlNode& node,
                                                                      const std::string& parent) {
        if (!node.text.empty()) texts[parent + "/" + node.name].push_back(node.text);
        for (const XmlNode& child : node.children) walk(child, node.name);
    };
    walk(root, "");
    EXPECT_EQ(texts["fileIdentifier/CharacterString"], std::vector<std::string>{"ds4.YQ"});
    EXPECT_EQ(texts["title/CharacterString"], std::vector<std::string>{"Tiny & near"});
    EXPECT_EQ(texts["keyword/CharacterString"], (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(texts["dateStamp/DateTime"], std::vector<std::string>{"2020-05-17T10:30:00Z"});
    EXPECT_EQ(texts["hierarchyLevel/MD_ScopeCode"], std::vector<std::string>{"dataset"});
    // The link leads back to this server's own copy of the stored document, built from the site
    // address and the record id.
    EXPECT_EQ(texts["linkage/URL"], std::vector<std::string>{"http://test/collections/metadata/items/ds4.YQ?f=xml"});
    // xs:decimal has no exponent.
    EXPECT_EQ(texts["westBoundLongitude/Decimal"], std::vector<std::string>{"-0.00001"});
    // Default formatting would print -1e-07 here, which a schema validator refuses as a decimal.
    EXPECT_EQ(texts["southBoundLatitude/Decimal"], std::vector<std::string>{"-0.0000001"});
    EXPECT_EQ(texts["eastBoundLongitude/Decimal"], std::vector<std::string>{"2.5"});
    // 123 / 7 is 17.571428571428..., written with twelve significant digits.
    EXPECT_EQ(texts["northBoundLatitude/Decimal"], std::vector<std::string>{"17.5714285714"});
    // An ISO 19115-3 form is the stored document's only.
    EXPECT_FALSE(IsoRecordXml(Site{"http://test"}, record, RecordSchema::Iso19115Part3));
}

// ---- pages ----

struct Label {
    // The edges are in the units of the SVG's viewBox, where y grows downwards, so top is the
    // smaller of the two vertical values.
    double left, top, right, bottom;
    std::string text;
};

// The boxes the graticule's labels take, by a width of 0.6 em a character
// (DejaVu Sans' digits, letters and degree sign are at most that wide).
std::vector<Label> Labels(const XmlNode& svg) {
    // Looks for text elements exactly two levels below the root, inside its direct groups. A label
    // nested deeper would go unseen, and the checks on it would be skipped without a failure.
    std::vector<Label> labels;
    // The size is read from the root element and used for each label; std::stod throws if the
    // attribute is missing.
    const double font = std::stod(svg.Attribute("font-size"));
    for (const XmlNode& group : svg.children)
        for (const XmlNode& text : group.children) {
            if (text.name != "text") continue;
            std::size_t characters = 0;
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes. The degree sign
            // takes two bytes, so a label such as "10°E" is five bytes long but counts as four
            // characters.
            for (const char c : text.text)
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
            const double width = 0.6 * font * static_cast<double>(characters);
            const double x = std::stod(text.Attribute("x"));
            const double y = std::stod(text.Attribute("y"));
            // A label anchored in the middle extends half its width to either side of x: with a
            // width of 24 and x at 50 it runs from 38 to 62. Any other anchor is read as starting
            // at x.
            const double left = text.Attribute("text-anchor") == "middle" ? x - width / 2 : x;
            // The y attribute is the baseline. Four fifths of the font size are taken above it and
            // one fifth below, so the box is one font size high.
            labels.push_back({left, y - 0.8 * font, left + width, y + 0.2 * font, text.text});
        }
    return labels;
}

// Draws the map for extents that push labels to the edges: the whole world and nearly all of it, a
// small region, one across the antimeridian, two that touch a pole, a wide one, and a single point
// with neither width nor height. In each map the labels have to stay within the viewBox, keep
// clear of one another, and name at least one meridian and one parallel.
TEST(HtmlTest, GraticuleLabelsStayInsideTheMapAndApart) {
    const std::vector<Extent> extents = {
        {-180, -90, 180, 90}, {-179.5, -89, 179.5, 89}, {8.9, 47.45, 9.8, 47.85},
        {170, -10, -170, 10},  {-10, 80, 10, 90},      {0, -90, 1, -89.9},
        {-120, 10, 40, 70},    {16.2, 48.1, 16.2, 48.1}};
    for (const Extent& extent : extents) {
        const XmlNode svg = Resolved(ExtentSvg(extent));
        // The viewBox is four numbers separated by blanks: left, top, width and height. The right
        // and bottom limits are sums of these.
        std::istringstream view(svg.Attribute("viewBox"));
        double left = 0, top = 0, width = 0, height = 0;
        view >> left >> top >> width >> height;
        const std::vector<Label> labels = Labels(svg);
        const std::string what = std::to_string(extent.west) + "," + std::to_string(extent.south) + "," +
                                 std::to_string(extent.east) + "," + std::to_string(extent.north);
        bool longitude = false, latitude = false;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const Label& a = labels[i];
            // The last character tells the two kinds of label apart: E or W marks a meridian, N or
            // S a parallel. A label without a letter counts as neither. The text must not be
            // empty, as back() has no meaning then.
            const char hemisphere = a.text.back();
            longitude = longitude || hemisphere == 'E' || hemisphere == 'W';
            latitude = latitude || hemisphere == 'N' || hemisphere == 'S';
            EXPECT_GE(a.left, left) << what << ": " << a.text << " clipped at the left";
            EXPECT_LE(a.right, left + width) << what << ": " << a.text << " clipped at the right";
            EXPECT_GE(a.top, top) << what << ": " << a.text << " clipped at the top";
            EXPECT_LE(a.bottom, top + height) << what << ": " << a.text << " clipped at the bottom";
            // Starting at i + 1 compares each pair once and keeps a label from being compared with
            // itself.
            for (std::size_t j = i + 1; j < labels.size(); ++j) {
                const Label& b = labels[j];
                // Two boxes are apart when they are separated along at least one axis. Edges that
                // just touch count as apart.
                const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top ||
                                   b.bottom <= a.top;
                EXPECT_TRUE(apart) << what << ": " << a.text << " overlaps " << b.text;
            }
        }
        EXPECT_TRUE(longitude && latitude) << what << ": a map without labelled meridians and parallels";
    }
}

// The list page shortens an abstract to at most 240 bytes followed by an ellipsis. The four texts
// are one that fits (63 bytes), a long one with places to cut between words (441 bytes), one word
// of 400 bytes, and 200 two-byte characters without a blank, where the cut also has to respect
// UTF-8.
TEST(HtmlTest, LongAbstractsAreCutAfterAWordWithAnEllipsis) {
    const std::string words = "Monthly mean sea surface temperature on a global grid, blended ";
    std::string long_words;
    while (long_words.size() < 400) long_words += words;
    const std::string one_word(400, 'x');
    std::string wide;  // two-byte characters, no space
    while (wide.size() < 400) wide += "\xc3\xa9";
    struct Case {
        std::string abstract;
        bool cut;
    };
    const std::vector<Case> cases = {{words, false}, {long_words, true}, {one_word, true}, {wide, true}};
    for (const Case& c : cases) {
        Record record;
        record.id = "ds1";
        record.type = kDatasourceType;
        record.fields.title = "T";
        record.fields.abstract = c.abstract;
        Page page;
        page.matched = 1;
        page.records.push_back(record);
        const std::string html = ItemsHtml(Site{"http://test"}, page, ItemsRequest{}, {});
        // Takes what stands between the first "<br>" of the page and the end of that list item as
        // the abstract. This depends on the page holding a single record and on its markup, with
        // the abstract last in the item.
        const std::size_t start = html.find("<br>") + 4;
        const std::string shown = html.substr(start, html.find("</li>", start) - start);
        if (!c.cut) {
            // An abstract that fits is shown in full, escaped. The longer texts hold no characters
            // that need escaping, so what remains of them can be compared with the raw abstract.
            EXPECT_EQ(shown, EscapeXml(c.abstract));
            continue;
        }
        const std::string ellipsis = "\xe2\x80\xa6";
        // Fatal, because the subtractions that follow are unsigned and would wrap around for a
        // shorter text.
        ASSERT_GT(shown.size(), ellipsis.size());
        // The limit counts bytes of the abstract itself; the three bytes of the ellipsis come on
        // top.
        EXPECT_LE(shown.size(), 240 + ellipsis.size()) << shown;
        EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << shown;
        const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
        // What is kept has to be a plain prefix: no words dropped from within, no blanks changed.
        EXPECT_EQ(c.abstract.compare(0, kept.size(), kept), 0) << "not the abstract's start: " << kept;
        // Cut where a word ends (or, for one long word, between characters).
        const char next = c.abstract[kept.size()];
        // Only this text offers word ends to cut at. The character after the kept part has to be a
        // blank or a comma, so the kept part ends with a whole word.
        if (c.abstract == long_words) {
            EXPECT_TRUE(next == ' ' || next == ',') << kept;
        }
        // The first byte left out must not be a continuation byte. In the text of two-byte
        // characters a cut after 240 bytes is fine, while one after 239 would leave half a
        // character in front of the ellipsis.
        EXPECT_NE(static_cast<unsigned char>(next) & 0xC0, 0x80) << "cut inside a character";
        // The limit would also be met by keeping almost nothing, for instance when one long word
        // has no place to break. This asks for a useful length.
        EXPECT_GT(kept.size(), 100u) << kept;
    }
}

// ---- whole requests against a store ----

const char* kIsoDocument =
    "<gmd:MD_Metadata xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
    "xmlns:gco=\"http://www.isotc211.org/2005/gco\"><gmd:fileIdentifier><gco:CharacterString>"
    "%s</gco:CharacterString></gmd:fileIdentifier><gmd:dateStamp><gco:Date>%s</gco:Date>"
    "</gmd:dateStamp><gmd:identificationInfo><gmd:MD_DataIdentification><gmd:citation>"
    "<gmd:CI_Citation><gmd:title><gco:CharacterString>%s</gco:CharacterString></gmd:title>"
    "</gmd:CI_Citation></gmd:citation><gmd:abstract><gco:CharacterString>%s"
    "</gco:CharacterString></gmd:abstract></gmd:MD_DataIdentification></gmd:identificationInfo>"
    "</gmd:MD_Metadata>";

// The arguments fill the template in the order id, date, title, abstract, and go in unescaped, so
// they have to be valid XML text already. A percent sign in them is harmless, since they are
// arguments and not the format. Output beyond the buffer would be cut off.
std::string IsoDocument(const char* id, const char* date, const char* title, const char* abstract) {
    char text[2048];
    std::snprintf(text, sizeof text, kIsoDocument, id, date, title, abstract);
    return text;
}

// Gives each test a store of its own with four records: the datasource "Road network" and its
// datasets motorways, m_torways and paths. Requests go straight to Answer, with no socket in
// between. The titles, dates, words and bounds set up here are what the expected results of the
// tests are worked out from.
class ServeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
        // Identifies the datasource that owns the three datasets. It is the first one registered,
        // so its documents go into table 1, which tests rely on when they build ids or address
        // KyMetaData_1 directly.
        TAVO::TavoDsConnection roads;
        roads.engineType = ZRK::ZrMtEngine::kServerNamed;
        roads.server = "/data/roads";
        source = std::make_unique<ZRK::ZrDataSource>(roads, "Road network");
        // Without a dataset name this stores the datasource's own document, the one record of type
        // series. It is given no bounds, and its extent in answers is that of its datasets
        // together: -20 to 31 in longitude and -5 to 50 in latitude.
        Import(nullptr, IsoDocument("src-1", "2020-01-05", "Road network", "All roads of 100% of the land"));
        // Bounds are left, top, right, bottom, so this dataset covers longitudes 10 to 12 and
        // latitudes 48 to 50.
        Import("motorways", IsoDocument("mw-1", "2022-03-01", "Motorways", "fast roads"), {10, 50, 12, 48});
        // Read as a LIKE pattern, this name also fits "motorways", and its abstract mentions that
        // word. A lookup that forgets to escape the name would mix up the two records.
        Import("m_torways", IsoDocument("mw-2", "2023-03-01", "Pattern name", "Fits motorways"),
               {30, 10, 31, 9});
        Import("paths", IsoDocument("p-1", "2021-07-01", "Footpaths", "slow ways"), {-20, 5, -10, -5});
    }

    // Stores a document for a dataset, or for the datasource when dataset is null. A failed ASSERT
    // leaves only this function: the caller runs on, with the test already marked as failed.
    void Import(const char* dataset, const std::string& document, TAVO::TavoRect2D bounds = {}) {
        // The library reads the document by path, so the temporary file has to exist until the
        // import has returned. It stays in scope to the end of the function for that reason.
        zrtest::TempFile file(document);
        TAVO::TavoString path = file.Path().c_str();
        if (!dataset) {
            ASSERT_TRUE(db.ImportMetaData(source.get(), path)) << db.GetLastError().Cstr();
            return;
        }
        ZRK::ZrDataset set(source.get(), dataset, 2, bounds, 10);
        ASSERT_TRUE(db.ImportMetaData(&set, path)) << db.GetLastError().Cstr();
    }

    // Sends a GET through the same entry point as a real request, with an empty body. Parameters
    // are passed already decoded, so values such as "100%" are written as the client means them.
    HttpResponse Get(const std::string& path, Params params = {}) {
        return Answer({"GET", path, std::move(params), "", ""}, site, db);
    }

    // Returns the titles in the order of the answer, so that comparing them checks the sort order
    // and the page as well as the selection. Each feature has to carry a string title. Callers
    // check the status first, since an error body has no features.
    std::vector<std::string> Titles(const HttpResponse& response) {
        std::vector<std::string> titles;
        const json answer = json::parse(response.body);
        for (const json& feature : answer["features"])
            titles.push_back(feature["properties"]["title"]);
        return titles;
    }

    // Members are destroyed in reverse order: the datasource first, then the database object, and
    // last the store that it was opened on.
    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    std::unique_ptr<ZRK::ZrDataSource> source;
    Site site{"http://test"};
};

// One request per query parameter, and a few that combine two, each compared with the complete
// ordered list of titles. The expected lists follow from the four records that SetUp imports.
TEST_F(ServeStoreTest, ItemsAnswerEachParameter) {
    const std::string items = "/collections/metadata/items";
    struct Case {
        Params params;
        std::vector<std::string> titles;
    };
    // In q the wildcards of LIKE are ordinary characters: "0%" finds the text with "100%", and
    // "1_0" finds nothing although as a pattern it would fit "100". A single quote finds nothing
    // and does not disturb the query. Offset and limit count after the filter: of the three
    // datasets, offset 1 skips "Pattern name". The period up to 2021-07-01 includes that day, so
    // "Footpaths" is in.
    const std::vector<Case> cases = {
        // Ordered by id: "m_torways" before "motorways".
        {{}, {"Road network", "Pattern name", "Motorways", "Footpaths"}},
        // Words are found as the store's Like finds them: in any case only on
        // SQLite, so the texts here are written as searched.
        {{{"q", "roads"}}, {"Road network", "Motorways"}},
        {{{"q", "fast roads"}}, {"Motorways"}},
        {{{"q", "slow,fast"}}, {"Motorways", "Footpaths"}},
        {{{"q", "100%"}}, {"Road network"}},
        {{{"q", "0%"}}, {"Road network"}},
        {{{"q", "1_0"}}, {}},
        {{{"q", "'"}}, {}},
        {{{"bbox", "11,49,11.5,49.5"}}, {"Road network", "Motorways"}},
        {{{"bbox", "12,50,13,51"}}, {"Road network", "Motorways"}},  // a corner touches
        // Between the datasets, within the datasource's extent: theirs together.
        {{{"bbox", "20,20,21,21"}}, {"Road network"}},
        {{{"bbox", "179,-1,-179,1"}}, {}},
        {{{"bbox", "170,-10,-170,10"}, {"q", "slow"}}, {}},
        {{{"bbox", "-15,-1,11,49"}}, {"Road network", "Motorways", "Footpaths"}},
        {{{"type", "series"}}, {"Road network"}},
        {{{"type", "dataset"}, {"limit", "2"}, {"offset", "1"}}, {"Motorways", "Footpaths"}},
        {{{"datetime", "2021-01-01/.."}}, {"Pattern name", "Motorways", "Footpaths"}},
        {{{"datetime", "2022"}}, {"Motorways"}},
        {{{"datetime", "../2021-07-01"}}, {"Road network", "Footpaths"}},
    };
    for (const Case& c : cases) {
        const HttpResponse response = Get(items, c.params);
        std::string what;
        for (const auto& [k, v] : c.params) what += k + "=" + v + " ";
        // Fatal, because Titles can read only a successful answer.
        ASSERT_EQ(response.status, 200) << what << response.body;
        EXPECT_EQ(Titles(response), c.titles) << what;
    }
    // The second of four records on a page of one: numberMatched counts the whole result,
    // numberReturned the page, and both neighbouring pages exist, so both links have to be there.
    const json paged = json::parse(Get(items, {{"limit", "1"}, {"offset", "1"}}).body);
    EXPECT_EQ(paged["numberMatched"], 4);
    EXPECT_EQ(paged["numberReturned"], 1);
    std::vector<std::string> rels;
    for (const json& link : paged["links"]) rels.push_back(link["rel"]);
    EXPECT_NE(std::find(rels.begin(), rels.end(), "next"), rels.end());
    EXPECT_NE(std::find(rels.begin(), rels.end(), "prev"), rels.end());
}

// Fetches records by the ids the list handed out, and checks that each leads to its own stored
// document and to no neighbour's. The document ids "mw-1" and "mw-2" tell the two similar names
// apart.
TEST_F(ServeStoreTest, RecordsCarryTheirOwnDocumentOrNone) {
    const json all = json::parse(Get("/collections/metadata/items").body);
    std::map<std::string, json> byTitle;
    for (const json& feature : all["features"]) byTitle[feature["properties"]["title"]] = feature;
    const json& motorways = byTitle.at("Motorways");
    // The ring starts at the south-west corner with longitude first: the bounds 10, 50, 12, 48
    // give 10 and 48.
    EXPECT_EQ(motorways["geometry"]["coordinates"][0][0], json::array({10, 48}));
    // A day's date is its first instant as a date-time, and a date as time.
    EXPECT_EQ(motorways["properties"]["updated"], "2022-03-01T00:00:00Z");
    EXPECT_EQ(motorways["time"], json({{"date", "2022-03-01"}}));
    const std::string path = "/collections/metadata/items/" + motorways["id"].get<std::string>();
    const HttpResponse xml = Get(path, {{"f", "xml"}});
    ASSERT_EQ(xml.status, 200);
    EXPECT_NE(xml.body.find("mw-1"), std::string::npos);
    EXPECT_EQ(xml.body.find("mw-2"), std::string::npos);
    // "m_torways" would fit "motorways" as a pattern: its own document only.
    const json& pattern = byTitle.at("Pattern name");
    const HttpResponse own = Get("/collections/metadata/items/" + pattern["id"].get<std::string>(),
                                 {{"f", "xml"}});
    ASSERT_EQ(own.status, 200);
    EXPECT_NE(own.body.find("mw-2"), std::string::npos);
    EXPECT_EQ(own.body.find("mw-1"), std::string::npos);
    // The name "motorways" has nine bytes and so twelve base64 characters. A thirteenth makes no
    // whole byte, the id does not parse, and the answer is 404 rather than the nearest record.
    EXPECT_EQ(Get(path + "x").status, 404);
    // Only the start is compared, so a charset may follow the media type.
    EXPECT_EQ(Get(path, {{"f", "html"}}).contentType.rfind("text/html", 0), 0u);
}

// Asks the store over CSW for what the items test asks over the other protocol. The posted search
// counts "roads" in any text, and the search by GET returns a record to look at.
TEST_F(ServeStoreTest, CswRecordsMatchTheItems) {
    const HttpResponse response = Answer(
        {"POST", "/csw", {},
         GetRecordsWith("<ogc:PropertyIsLike wildCard=\"%\" singleChar=\"_\" escapeChar=\"\\\">"
                        "<ogc:PropertyName>csw:AnyText</ogc:PropertyName><ogc:Literal>%roads%"
                        "</ogc:Literal></ogc:PropertyIsLike>"),
         ""},
        site, db);
    ASSERT_EQ(response.status, 200) << response.body;
    const XmlParse parsed = ParseXml(response.body, true, 64);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Points into parsed, which therefore has to stay alive while results is used.
    const XmlNode* results = parsed.root.Child("SearchResults");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->Attribute("numberOfRecordsMatched"), "2");
    // The request asks for hits, so the count is given and no record is sent, whatever start
    // position and page size it names.
    EXPECT_EQ(results->Attribute("numberOfRecordsReturned"), "0");  // hits

    // The same by GET, with the filter as the constraint parameter.
    const HttpResponse get = Get(
        "/csw", {{"service", "CSW"}, {"version", "2.0.2"}, {"request", "GetRecords"},
                 {"typeNames", "csw:Record"}, {"elementSetName", "brief"},
                 {"constraintLanguage", "FILTER"},
                 {"constraint",
                  "<ogc:Filter xmlns:ogc=\"http://www.opengis.net/ogc\"><ogc:PropertyIsLike "
                  "wildCard=\"*\" singleChar=\"?\" escapeChar=\"!\"><ogc:PropertyName>dc:title"
                  "</ogc:PropertyName><ogc:Literal>*ways</ogc:Literal></ogc:PropertyIsLike></ogc:Filter>"}});
    ASSERT_EQ(get.status, 200) << get.body;
    const XmlParse byGet = ParseXml(get.body, true, 64);
    ASSERT_TRUE(byGet.ok) << byGet.error;
    const XmlNode* found = byGet.root.Child("SearchResults");
    ASSERT_NE(found, nullptr);
    // Neither "Pattern name" nor "Footpaths" ends in "ways".
    EXPECT_EQ(found->Attribute("numberOfRecordsMatched"), "1");
    // Fatal, because the first child is read next.
    ASSERT_EQ(found->children.size(), 1u);
    // The element set decides the name of the record element: brief gives BriefRecord.
    EXPECT_EQ(found->children[0].name, "BriefRecord");
    EXPECT_EQ(found->children[0].Child("title")->text, "Motorways");
}

// How many records a CSW filter matches, and how many q= finds.
std::string MatchedBy(const HttpResponse& response) {
    // Returns the count as the text of the attribute. An answer that is not a result list comes
    // back as a message with its body, so the comparison in the caller fails and shows what the
    // server said.
    const XmlParse parsed = ParseXml(response.body, true, 64);
    if (!parsed.ok || !parsed.root.Child("SearchResults")) return "no results: " + response.body;
    return parsed.root.Child("SearchResults")->Attribute("numberOfRecordsMatched");
}

// Builds one comparison condition. The literal goes in as it is, so it has to be valid XML text.
// The default marks are those of SQL, and a test that wants stars and question marks passes its
// own.
std::string Comparison(const char* op, const char* property, const std::string& literal,
                       const char* marks = "wildCard=\"%\" singleChar=\"_\" escapeChar=\"\\\"") {
    // The wildcard attributes belong to PropertyIsLike alone, so they are left out for the other
    // operators.
    return std::string("<ogc:") + op + " " + (std::string(op) == "PropertyIsLike" ? marks : "") +
           "><ogc:PropertyName>" + property + "</ogc:PropertyName><ogc:Literal>" + literal +
           "</ogc:Literal></ogc:" + op + ">";
}

// Clients often send a PropertyIsLike without wildcards and expect a word search. The test pins
// down the rule: a literal without an active wildcard is looked for anywhere in the text, and one
// with a wildcard has to fit the whole text.
TEST_F(ServeStoreTest, TextComparisonsFindWhatClientsMean) {
    const auto matched = [&](const std::string& filter) {
        return MatchedBy(Answer({"POST", "/csw", {}, GetRecordsWith(filter), ""}, site, db));
    };
    // Turns the JSON number into text so that it can be compared directly with the attribute that
    // matched returns.
    const auto byQ = [&](const std::string& words) {
        return std::to_string(
            json::parse(Get("/collections/metadata/items", {{"q", words}}).body)["numberMatched"]
                .get<int>());
    };
    // A bare word, as search clients send it, finds the records that mention
    // it, exactly as q= does, in whatever case the store compares letters.
    for (const char* word : {"roads", "oad", "ways", "ROADS", "Motor", "nothing"})
        EXPECT_EQ(matched(Comparison("PropertyIsLike", "csw:AnyText", word)), byQ(word)) << word;
    // A fixed number beside the comparisons above it, which would also hold if both protocols
    // found nothing.
    EXPECT_EQ(matched(Comparison("PropertyIsLike", "csw:AnyText", "roads")), "2");

    struct Case {
        std::string filter;
        const char* matched;
    };
    // The same literal "100%" is tried in three ways. With the SQL marks it is a pattern for texts
    // that start with "100", and there is none. With star and question mark as marks, or with the
    // percent sign escaped, it holds no wildcard, so it is searched for inside the texts and finds
    // the road network. "Moto_ways" fits the whole title "Motorways", while "Moto_way" leaves the
    // last letter over.
    const std::vector<Case> cases = {
        // With wildcards the pattern fits a whole text: no text starts with "100".
        {Comparison("PropertyIsLike", "csw:AnyText", "100%"), "0"},
        // The filter's own marks decide what a wildcard is.
        {Comparison("PropertyIsLike", "csw:AnyText", "100%",
                    "wildCard=\"*\" singleChar=\"?\" escapeChar=\"!\""), "1"},
        {Comparison("PropertyIsLike", "csw:AnyText", "100\\%"), "1"},
        {Comparison("PropertyIsLike", "csw:AnyText", "*100%*",
                    "wildCard=\"*\" singleChar=\"?\" escapeChar=\"!\""), "1"},
        {Comparison("PropertyIsLike", "csw:AnyText", "Moto_ways"), "1"},
        {Comparison("PropertyIsLike", "csw:AnyText", "Moto_way"), "0"},
        // The other text queryables look inside their own values only.
        {Comparison("PropertyIsLike", "dc:title", "ways"), "1"},
        {Comparison("PropertyIsLike", "dct:abstract", "roads"), "2"},
        {Comparison("PropertyIsLike", "dc:title", "slow"), "0"},
        // Equality compares whole values.
        {Comparison("PropertyIsEqualTo", "csw:AnyText", "roads"), "0"},
        {Comparison("PropertyIsEqualTo", "csw:AnyText", "fast roads"), "1"},
        {Comparison("PropertyIsEqualTo", "dc:title", "Motorways"), "1"},
        {Comparison("PropertyIsEqualTo", "dc:title", "Motor"), "0"},
        {"<ogc:PropertyIsEqualTo matchCase=\"true\"><ogc:PropertyName>dc:title</ogc:PropertyName>"
         "<ogc:Literal>motorways</ogc:Literal></ogc:PropertyIsEqualTo>", "0"},
        {"<ogc:PropertyIsLike matchCase=\"true\" wildCard=\"%\" singleChar=\"_\" "
         "escapeChar=\"\\\"><ogc:PropertyName>csw:AnyText</ogc:PropertyName>"
         "<ogc:Literal>Fast</ogc:Literal></ogc:PropertyIsLike>", "0"},
        // An empty literal without wildcards holds for every text.
        {Comparison("PropertyIsLike", "csw:AnyText", ""), "4"},
    };
    for (const Case& c : cases) EXPECT_EQ(matched(c.filter), c.matched) << c.filter;
}

// The text searches ask the library's catalogue-wide label queries, which
// read only the tables the catalogue index names: every answer, count and
// page is that of reading every table (the index made to hold none).
class IndexedStoreTest : public ServeStoreTest {
protected:
    // Adds a second datasource with its own document and nine datasets, which makes fourteen
    // records in two tables. With two tables, one can be answered from the index while the other
    // is read in full.
    void SetUp() override {
        ServeStoreTest::SetUp();
        // A fatal failure in the base class ends only its own SetUp, so it has to be asked for
        // here before anything is built on an incomplete store.
        if (HasFatalFailure()) return;
        TAVO::TavoDsConnection sea;
        sea.engineType = ZRK::ZrMtEngine::kServerNamed;
        sea.server = "/data/sea";
        ocean = std::make_unique<ZRK::ZrDataSource>(sea, "Ocean archive");
        TAVO::TavoString own(zrtest::Fixture("catalogue/iso19115-2-imagery.xml").c_str());
        ASSERT_TRUE(db.ImportMetaData(ocean.get(), own)) << db.GetLastError().Cstr();
        // The documents are in several schemas, and some lack a date or an extent, so the searches
        // meet records without the field they ask for.
        const std::vector<std::string> files = {
            "catalogue/fgdc-parcels-undated.xml", "catalogue/fgdc-sea-surface-global.xml",
            "catalogue/iso19115-3-soils-v1.xml",  "catalogue/iso19115-3-transport-v2.xml",
            "catalogue/iso19139-coastal-gml32.xml", "placed/fgdc_reef.xml",
            "placed/no_extent.xml",               "placed/two_islands.xml",
            "placed/world_ocean.xml"};
        // The datasets are laid out from west to east, 15 degrees wide and 30 apart, starting at
        // -170. The first six end west of longitude 0 and the last three start at 10 or beyond, so
        // these bounds fall on both sides of the edge of a box that covers the western half of the
        // world.
        double left = -170;
        for (const std::string& file : files) {
            // The dataset is named after the file without its folder, a name that the deletion
            // test uses again in its SQL.
            const std::string name = file.substr(file.find('/') + 1);
            ZRK::ZrDataset set(ocean.get(), name.c_str(), 2,
                               TAVO::TavoRect2D(left, 40, left + 15, 20), 5);
            left += 30;
            TAVO::TavoString path(zrtest::Fixture(file).c_str());
            ASSERT_TRUE(db.ImportMetaData(&set, path)) << name << ": " << db.GetLastError().Cstr();
        }
    }

    // The body without what differs between two answers to one request.
    static std::string Comparable(std::string body) {
        // Empties the value of each timestamp attribute but keeps the attribute, so two answers
        // made at different moments can be compared as text. The search goes on one character
        // further, which ends the loop once no further mark is found.
        const std::string mark = "timestamp=\"";
        for (std::size_t at = body.find(mark); at != std::string::npos;
             at = body.find(mark, at + 1))
            body.erase(at + mark.size(), body.find('"', at + mark.size()) - at - mark.size());
        return body;
    }

    // The answer from the index alike with the one from reading every
    // table, and with the one where a single table (the ocean archive's) is
    // marked changed and read while the index answers for the others.
    void ExpectBothPathsAlike(const std::function<HttpResponse()>& request,
                              const std::string& what) {
        const HttpResponse indexed = request();
        // Changes the state of each table in the index, after which the next request has to read
        // the tables themselves. Adding a number, rather than setting one, keeps the old value
        // recoverable.
        store.Exec("Update KyMtCatalogueState Set KyMtClean = KyMtClean + 10");
        const HttpResponse exact = request();
        // Takes the change back for all tables but KyMetaData_2. A table whose state was n is at n
        // again, while that one stays at n + 10, so the next request has to combine both ways of
        // answering.
        store.Exec("Update KyMtCatalogueState Set KyMtClean = KyMtClean - 10 Where KyMtTableName "
                   "<> 'KyMetaData_2'");
        const HttpResponse mixed = request();
        // Brings the last table back to n as well. The updates cancel out, so the helper can be
        // called again and again on one store; a step left out would make the later "indexed"
        // answers come from reading the tables.
        store.Exec("Update KyMtCatalogueState Set KyMtClean = KyMtClean - 10 Where KyMtTableName "
                   "= 'KyMetaData_2'");
        // Status and body are compared separately, so that a failure of one path shows as a
        // different status and not just as a different text.
        EXPECT_EQ(indexed.status, exact.status) << what;
        EXPECT_EQ(Comparable(indexed.body), Comparable(exact.body)) << what;
        EXPECT_EQ(mixed.status, exact.status) << what << " (one table changed)";
        EXPECT_EQ(Comparable(mixed.body), Comparable(exact.body)) << what << " (one table changed)";
    }

    std::unique_ptr<ZRK::ZrDataSource> ocean;
};

// The answer must not depend on how it was found. Each search is sent through
// ExpectBothPathsAlike, with words of one, two and more characters, wildcard characters as plain
// text, pages past the end, and text or date conditions combined with type, box and ids.
TEST_F(IndexedStoreTest, EveryTextSearchAnswersAsReadingEveryTable) {
    const std::string items = "/collections/metadata/items";
    const std::vector<Params> searches = {
        {{"q", "roads"}},
        {{"q", "ROADS"}},
        {{"q", "oad"}},
        {{"q", "ab"}},
        {{"q", "a"}},
        {{"q", "%"}},
        {{"q", "_"}},
        {{"q", "sea,coast"}},
        {{"q", "ocean"}},
        {{"q", "Ocean"}},
        {{"q", "\xc3\xa9"}},
        {{"q", "nothing at all"}},
        {{"q", "a"}, {"limit", "2"}},
        {{"q", "a"}, {"limit", "2"}, {"offset", "3"}},
        {{"q", "a"}, {"offset", "1000"}},
        {{"q", "e"}, {"type", "dataset"}},
        {{"q", "e"}, {"type", "series"}},
        {{"q", "e"}, {"bbox", "-180,-90,0,90"}},
        {{"q", "e"}, {"datetime", "2021-01-01/.."}},
        {{"q", "roads"}, {"ids", "ds1"}},
        // Dates of a year, a day and a time, with and without a zone, in
        // periods of either precision and with an open end; the undated
        // parcels never match.
        {{"datetime", "2020-01-01/2020-12-31"}},
        {{"datetime", "2020"}},
        {{"datetime", "2024-02"}},
        {{"datetime", "2024-02-29"}},
        {{"datetime", "2020-09-17T14:05:00Z"}},
        {{"datetime", "2020-09-17T14:05:01Z/.."}},
        {{"datetime", "2023-11-14T09:30:00/.."}},
        {{"datetime", "../2020-06-30"}},
        {{"datetime", "../2022-12-01T00:00:00Z"}},
        {{"datetime", "2022-12-01/2023-11-14"}},
        {{"datetime", "1900-01-01/.."}},
        {{"datetime", "../1999"}},
        {{"datetime", "2024-02-01/.."}, {"limit", "2"}, {"offset", "1"}},
        {{"datetime", "2020/2024"}, {"type", "series"}},
        {{"datetime", "2020/2024"}, {"q", "sea"}},
        {{"datetime", "2020/2024"}, {"bbox", "-180,-90,0,90"}},
        {{"datetime", "2020/2024"}, {"ids", "ds1,ds2"}},
    };
    for (const Params& params : searches) {
        std::string what;
        for (const auto& [name, value] : params) what += name + "=" + value + " ";
        // The request is handed over as a function because it is sent three times, with the state
        // of the index changed in between.
        ExpectBothPathsAlike([&] { return Get(items, params); }, what);
    }
    // Turns the body of GetRecordsWith, which only counts, into one that returns records of a
    // chosen page. The lengths 6, 17 and 14 are those of the replaced texts with their quotes, so
    // they have to change together with that body.
    const auto results = [](const std::string& filter, const char* start, const char* count) {
        std::string request = GetRecordsWith(filter);
        request.replace(request.find("\"hits\""), 6, "\"results\"");
        request.replace(request.find("startPosition=\"3\""), 17,
                        std::string("startPosition=\"") + start + "\"");
        request.replace(request.find("maxRecords=\"7\""), 14,
                        std::string("maxRecords=\"") + count + "\"");
        return request;
    };
    const std::string anyRoads = Comparison("PropertyIsLike", "csw:AnyText", "roads");
    const std::string anySea = Comparison("PropertyIsLike", "csw:AnyText", "%sea%");
    const std::string titleWays = Comparison("PropertyIsLike", "dc:title", "ways");
    // Beside single conditions there are combinations in which the index can answer at most a
    // part: a text with a box, a text with a negation, and an Or whose branches look at different
    // properties. The negation has to return the records that the text search does not find, so a
    // record missing from the index would show up there.
    const std::vector<std::string> filters = {
        anyRoads,
        anySea,
        Comparison("PropertyIsLike", "csw:AnyText", "Se_"),
        Comparison("PropertyIsLike", "csw:AnyText", "S"),
        Comparison("PropertyIsEqualTo", "csw:AnyText", "fast roads"),
        "<ogc:PropertyIsLike matchCase=\"true\" wildCard=\"%\" singleChar=\"_\" "
        "escapeChar=\"\\\"><ogc:PropertyName>csw:AnyText</ogc:PropertyName>"
        "<ogc:Literal>Sea</ogc:Literal></ogc:PropertyIsLike>",
        "<ogc:And>" + anySea + Envelope(nullptr, "-180 -90", "0 90") + "</ogc:And>",
        "<ogc:Or>" + anyRoads + anySea + "</ogc:Or>",
        "<ogc:Not>" + anySea + "</ogc:Not>",
        "<ogc:And>" + anyRoads + "<ogc:Not>" + titleWays + "</ogc:Not></ogc:And>",
        "<ogc:Or><ogc:And>" + anyRoads + titleWays + "</ogc:And>" +
            Comparison("PropertyIsLike", "dct:abstract", "ocean") + "</ogc:Or>",
    };
    // Three pages for each filter: the first ten records, two starting from the second, and five
    // starting at 50, which lies beyond the fourteen records and so has to be an empty page on
    // either path.
    for (const std::string& filter : filters)
        for (const auto& page :
             std::vector<std::pair<const char*, const char*>>{{"1", "10"}, {"2", "2"}, {"50", "5"}}) {
            const std::string request = results(filter, page.first, page.second);
            ExpectBothPathsAlike([&] { return Answer({"POST", "/csw", {}, request, ""}, site, db); },
                                 filter + " from " + page.first);
        }
    // What the fixture finds, so that the comparisons compare answers.
    EXPECT_EQ(json::parse(Get(items, {{"q", "roads"}}).body)["numberMatched"], 2);
    const auto dated = [&](const char* period) {
        return json::parse(Get(items, {{"datetime", period}}).body)["numberMatched"].get<int>();
    };
    // The road network (2020-01-05), the sea surface (2020-01-07) and the
    // soils (2020-09-17T14:05:00Z).
    EXPECT_EQ(dated("2020"), 3);
    // The soils record is dated 14:05:00, one second before this period starts. Both periods
    // therefore leave it out and have to find the same number of records.
    EXPECT_EQ(dated("2020-09-17T14:05:01Z/.."), dated("2020-09-18/.."));
    // The leap day is a valid period of one day, and one document bears that date.
    EXPECT_EQ(dated("2024-02-29"), 1);
    EXPECT_EQ(dated("../1999"), 0);
    EXPECT_GT(json::parse(Get(items, {{"q", "ocean"}}).body)["numberMatched"].get<int>(), 0);
}

// A row is changed by plain SQL, so the library had no chance to update its index. The search has
// to go by what the table holds now: the old text is gone and the new one is found in the same
// record.
TEST_F(IndexedStoreTest, ATextChangedBehindTheLibrarysBackIsFoundWhereItNowIs) {
    const std::string items = "/collections/metadata/items";
    // Checked first, so that the zero after the change proves something.
    ASSERT_EQ(json::parse(Get(items, {{"q", "slow ways"}}).body)["numberMatched"], 1);
    store.Exec("Update KyMetaData_1 Set KyMtValueStr = 'handwritten' Where KyMtValueStr = "
               "'slow ways'");
    EXPECT_EQ(json::parse(Get(items, {{"q", "slow ways"}}).body)["numberMatched"], 0);
    const json found = json::parse(Get(items, {{"q", "handwritten"}}).body);
    // Fatal, because the first feature is read next.
    ASSERT_EQ(found["numberMatched"], 1);
    EXPECT_EQ(found["features"][0]["properties"]["title"], "Footpaths");
}

// An item row deleted by plain SQL, and every row of a dataset's document:
// neither text is found any more, by either protocol, and the answers are
// those of reading every table.
TEST_F(IndexedStoreTest, RowsDeletedBehindTheLibrarysBackAreNotFound) {
    const std::string items = "/collections/metadata/items";
    // The first deletion removes a single text, after which the record itself is still there. The
    // second removes the rows of a dataset's whole document from the other table.
    const struct {
        const char* text;
        std::string deletion;
    } deletions[] = {
        {"slow ways", "Delete From KyMetaData_1 Where KyMtValueStr = 'slow ways'"},
        {"0.25 degree analysis",
         "Delete From KyMetaData_2 Where KyMtnDs = 0 And KyMtDataName = "
         "'fgdc-sea-surface-global.xml'"},
    };
    // Puts the text between percent signs because a pattern has to fit the whole value, so this
    // finds the text anywhere in it.
    const auto anyTextHits = [&](const char* text) {
        return MatchedBy(Answer({"POST", "/csw", {},
                                 GetRecordsWith(Comparison("PropertyIsLike", "csw:AnyText",
                                                           "%" + std::string(text) + "%")),
                                 ""},
                                site, db));
    };
    for (const auto& deletion : deletions) {
        // Both protocols have to find the text before the deletion; otherwise finding nothing
        // afterwards would mean nothing.
        ASSERT_EQ(json::parse(Get(items, {{"q", deletion.text}}).body)["numberMatched"], 1)
            << deletion.text;
        ASSERT_EQ(anyTextHits(deletion.text), "1") << deletion.text;
        store.Exec(deletion.deletion);
        EXPECT_EQ(json::parse(Get(items, {{"q", deletion.text}}).body)["numberMatched"], 0)
            << deletion.text;
        EXPECT_EQ(anyTextHits(deletion.text), "0") << deletion.text;
        // Runs while the earlier deletions are still in effect, so the index answers for a store
        // that has changed more than once by the second round.
        ExpectBothPathsAlike([&] { return Get(items, {{"q", deletion.text}}); }, deletion.text);
    }
}

// The addresses a client is told to use have to come from the configured site and not from the
// request. The GET address ends in a question mark, ready for parameters to be appended, while the
// POST address does not.
TEST_F(ServeStoreTest, CapabilitiesNameTheAddressesOfTheSite) {
    const HttpResponse caps = Get("/csw", {{"service", "CSW"}, {"request", "GetCapabilities"}});
    ASSERT_EQ(caps.status, 200) << caps.body;
    EXPECT_TRUE(ParseXml(caps.body, true, 64).ok);
    EXPECT_NE(caps.body.find("<ows:Get xlink:type=\"simple\" xlink:href=\"http://test/csw?\"/>"),
              std::string::npos);
    EXPECT_NE(caps.body.find("<ows:Post xlink:type=\"simple\" xlink:href=\"http://test/csw\">"),
              std::string::npos);
    // The prefix test includes the slash after the host, so a link to a host whose name merely
    // starts the same way would fail.
    const json landing = json::parse(Get("/").body);
    for (const json& link : landing["links"])
        EXPECT_EQ(link["href"].get<std::string>().rfind("http://test/", 0), 0u) << link;
}

// Two elements alike: namespace, name, attributes, text and children.
std::string Difference(const XmlNode& a, const XmlNode& b) {
    // Returns empty text when the two trees are alike, otherwise the path to the first difference.
    // Elements are compared by namespace and local name and not by prefix, since a record inside a
    // CSW answer may be written with other prefixes than the stored document.
    const std::string here = "{" + a.ns + "}" + a.name;
    if (a.ns != b.ns || a.name != b.name) return here + ": {" + b.ns + "}" + b.name + " instead";
    if (a.attributes != b.attributes) return here + ": other attributes";
    if (a.text != b.text) return here + ": the text '" + b.text + "' instead of '" + a.text + "'";
    // Comes before the loop, which uses the index of one list for both.
    if (a.children.size() != b.children.size()) return here + ": other children";
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        // Each level puts its own name in front of what the level below reports, so the message
        // reads as a path from the top element down.
        const std::string difference = Difference(a.children[i], b.children[i]);
        if (!difference.empty()) return here + "/" + difference;
    }
    return "";
}

// Three routes lead to a stored document: the library's export, the items route with f=xml, and
// GetRecordById in the document's own schema. They have to agree, also after the stored rows have
// lost part of the document's declarations.
TEST_F(ServeStoreTest, DocumentsAreGivenOutAsTheExportWritesThem) {
    // Holds things a rewrite could lose without changing the metadata: a comment, two namespace
    // declarations that nothing uses, and the GML 3.2 address.
    const std::string coast =
        "<gmd:MD_Metadata xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
        "xmlns:gco=\"http://www.isotc211.org/2005/gco\" xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
        "xmlns:gts=\"http://www.isotc211.org/2005/gts\" xmlns:gsr=\"http://www.isotc211.org/2005/gsr\">"
        "<!-- kept --><gmd:fileIdentifier><gco:CharacterString>coast-1</gco:CharacterString>"
        "</gmd:fileIdentifier><gmd:identificationInfo><gmd:MD_DataIdentification><gmd:extent>"
        "<gmd:EX_Extent><gmd:temporalElement><gmd:EX_TemporalExtent><gmd:extent>"
        "<gml:TimePeriod gml:id=\"t1\"><gml:beginPosition>2009</gml:beginPosition></gml:TimePeriod>"
        "</gmd:extent></gmd:EX_TemporalExtent></gmd:temporalElement></gmd:EX_Extent></gmd:extent>"
        "</gmd:MD_DataIdentification></gmd:identificationInfo></gmd:MD_Metadata>";
    const std::string soil =
        "<mdb:MD_Metadata xmlns:mdb=\"http://standards.iso.org/iso/19115/-3/mdb/1.0\" "
        "xmlns:cit=\"http://standards.iso.org/iso/19115/-3/cit/1.0\" "
        "xmlns:gco=\"http://standards.iso.org/iso/19115/-3/gco/1.0\"><mdb:identificationInfo>"
        "<cit:title><gco:CharacterString>Soil</gco:CharacterString></cit:title>"
        "</mdb:identificationInfo></mdb:MD_Metadata>";
    Import("coast", coast, {4, 55, 9, 52});
    Import("soil", soil, {8, 50, 29, 42});

    // The text is copied into a std::string while the value returned by the export still exists;
    // keeping only the pointer would leave it dangling.
    auto exported = [&](const char* name) {
        ZRK::ZrDataset dataset(source.get(), name, 2, {}, 10);
        return std::string(db.ExportMetaData(&dataset).Str());
    };
    // Builds the id directly, relying on the datasets of this datasource being in table 1.
    auto item = [&](const char* name) {
        return "/collections/metadata/items/" + RecordId({1, true, name});
    };
    auto byId = [&](const char* name, const char* schema) {
        return Get("/csw", {{"service", "CSW"}, {"version", "2.0.2"}, {"request", "GetRecordById"},
                            {"id", RecordId({1, true, name})}, {"outputSchema", schema}});
    };
    // The items route has to give the export byte for byte. The CSW answer wraps the record in an
    // element of its own, so there the parsed trees are compared.
    auto sameAsExport = [&](const char* name, const char* schema) {
        const std::string export_ = exported(name);
        // Without this, an export that failed and an empty answer would count as equal.
        ASSERT_FALSE(export_.empty());
        const HttpResponse xml = Get(item(name), {{"f", "xml"}});
        EXPECT_EQ(xml.status, 200);
        EXPECT_EQ(xml.body, export_) << name;
        const HttpResponse csw = byId(name, schema);
        ASSERT_EQ(csw.status, 200) << csw.body;
        const XmlNode answer = Resolved(csw.body);
        // An answer without a record is a valid document with no children, so the number is
        // checked before the child is used.
        ASSERT_EQ(answer.children.size(), 1u) << csw.body;
        EXPECT_EQ(Difference(Resolved(export_), answer.children[0]), "") << name << " in " << schema;
    };
    sameAsExport("coast", "http://www.isotc211.org/2005/gmd");
    // The client asks for ISO 19115-3 by its 2.0 address, while this document uses the 1.0
    // namespaces. It is still given as the export writes it, namespaces included, because the
    // comparison looks at them.
    sameAsExport("soil", "http://standards.iso.org/iso/19115/-3/mdb/2.0");
    // The GML 3.2 namespace and the unused declarations stay as they were.
    const std::string coastXml = Get(item("coast"), {{"f", "xml"}}).body;
    for (const char* declaration :
         {"xmlns:gml=\"http://www.opengis.net/gml/3.2\"", "xmlns:gts=\"http://www.isotc211.org/2005/gts\"",
          "xmlns:gsr=\"http://www.isotc211.org/2005/gsr\"", "<!-- kept -->"})
        EXPECT_NE(coastXml.find(declaration), std::string::npos) << declaration << "\n" << coastXml;

    // Rows another program wrote, which lost the top element's declarations
    // but one: the export declares what is used, and that is what is served.
    const std::string table = store.Rows("Select KyMtTableName From KyMtDSRegister", 1).at(0).at(0);
    store.Exec("Delete From KyMtExactContent");
    // Overwrites the attribute rows of the dataset's top element, so that only the gmd declaration
    // is left in them. Together with the emptied KyMtExactContent this keeps the export from
    // returning the text as it was imported.
    store.Exec("Update " + table + " Set KyMtAttriButeName = 'xmlns:gmd', KyMtAttriButeValue = "
               "'http://www.isotc211.org/2005/gmd' Where KyMtLevel = 1 And KyMtDataName = 'coast'");
    const std::string lost = exported("coast");
    // Confirms that the change took effect: an unused declaration cannot be worked out again from
    // the rows, so it has to be missing.
    EXPECT_EQ(lost.find("xmlns:gts"), std::string::npos) << lost;
    sameAsExport("coast", "http://www.isotc211.org/2005/gmd");
    // The element looked at is the CharacterString inside fileIdentifier. Its gco declaration was
    // among those lost, but it is in use, so the document has to declare it again to be readable
    // at all.
    EXPECT_EQ(Resolved(Get(item("coast"), {{"f", "xml"}}).body).children[0].children[0].ns,
              "http://www.isotc211.org/2005/gco");

    // ISO 19115-3 is given in its own schema only; in ISO 19139 it is made
    // from the record's fields, and the stored ISO 19139 document has no
    // ISO 19115-3 form.
    EXPECT_EQ(Resolved(byId("soil", "http://www.isotc211.org/2005/gmd").body).children.at(0).ns,
              "http://www.isotc211.org/2005/gmd");
    // A request for a schema the record has no form in still gets a well-formed answer, with no
    // record in it.
    EXPECT_TRUE(Resolved(byId("coast", "http://standards.iso.org/iso/19115/-3/mdb/2.0").body).children.empty());
}

// One stored date appears in three forms: "updated" is a full instant in UTC, "time" keeps the
// precision of the date, and dc:date in CSW gives the date as the document has it. A value that is
// no date appears in none of them.
TEST_F(ServeStoreTest, DatesAreGivenInTheFormsTheRecordsSchemaAsks) {
    struct Case {
        const char* dataset;
        const char* element;  // in the dateStamp
        const char* text;
        json updated;         // null: none
        json time;
        const char* cswDate;  // dc:date; nullptr: none
    };
    // A month or a year becomes an interval with its real last day: February 2020 ends on the
    // 29th. A time without a zone is given as UTC. With an offset the instant is converted, so
    // 23:30 on 31 December at -02:00 is 01:30 on 1 January of the next year in UTC, while dc:date
    // keeps the original text.
    const std::vector<Case> cases = {
        {"day", "Date", "2020-05-17", "2020-05-17T00:00:00Z", {{"date", "2020-05-17"}}, "2020-05-17"},
        {"month", "Date", "2020-02", "2020-02-01T00:00:00Z",
         {{"interval", json::array({"2020-02-01", "2020-02-29"})}}, "2020-02"},
        {"year", "Date", "2019", "2019-01-01T00:00:00Z",
         {{"interval", json::array({"2019-01-01", "2019-12-31"})}}, "2019"},
        {"instant", "DateTime", "2020-05-17T10:30:00.5", "2020-05-17T10:30:00.5Z",
         {{"timestamp", "2020-05-17T10:30:00.5Z"}}, "2020-05-17T10:30:00.5"},
        {"offset", "DateTime", "2020-12-31T23:30:00-02:00", "2021-01-01T01:30:00Z",
         {{"timestamp", "2021-01-01T01:30:00Z"}}, "2020-12-31T23:30:00-02:00"},
        {"empty", "Date", "", nullptr, nullptr, nullptr},
        {"words", "Date", "Test Publish Date", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The "@" marks the place of the date. The whole element of 22 characters around it is
        // then replaced, since the template can write only gco:Date and some cases need
        // gco:DateTime.
        std::string document = IsoDocument(c.dataset, "@", c.dataset, "dated");
        document.replace(document.find("<gco:Date>@</gco:Date>"), 22,
                         std::string("<gco:") + c.element + ">" + c.text + "</gco:" + c.element + ">");
        Import(c.dataset, document, {1, 2, 2, 1});
    }
    // A second loop, so that all the dated records are in the store together while each one is
    // read by its id.
    for (const Case& c : cases) {
        const json feature =
            json::parse(Get("/collections/metadata/items/" + RecordId({1, true, c.dataset})).body);
        const json& properties = feature["properties"];
        // An absent date leaves "updated" out, and reading a missing key of a const JSON object is
        // undefined, so contains has to be asked first. The member "time" is different: it is
        // expected to be there with the value null.
        EXPECT_EQ(properties.contains("updated") ? properties["updated"] : json(nullptr), c.updated)
            << c.dataset;
        EXPECT_EQ(feature["time"], c.time) << c.dataset;
        const HttpResponse csw = Get("/csw", {{"service", "CSW"}, {"version", "2.0.2"},
                                              {"request", "GetRecordById"}, {"elementSetName", "full"},
                                              {"id", RecordId({1, true, c.dataset})}});
        const XmlNode answer = Resolved(csw.body);
        const XmlNode* record = answer.Child("Record");
        ASSERT_NE(record, nullptr) << csw.body;
        // Child gives a null pointer for an element that is not there, which is the expected
        // result for the records without a usable date.
        const XmlNode* date = record->Child("date");
        if (!c.cswDate) EXPECT_EQ(date, nullptr) << c.dataset;
        else EXPECT_EQ(date ? date->text : "(none)", c.cswDate) << c.dataset;
    }
}

// A registration left inactive, with its rows, is what an import killed
// after storing part of its document leaves: nothing of it is served.
TEST_F(ServeStoreTest, OnlyWholeDocumentsAreServed) {
    const std::string items = "/collections/metadata/items";
    // The ids are collected while all four records are active. After that the lists no longer name
    // the hidden ones, yet a client may still hold their ids and ask for them.
    std::map<std::string, std::string> ids;
    const json all = json::parse(Get(items).body);
    for (const json& feature : all["features"])
        ids[feature["properties"]["title"]] = feature["id"];
    ASSERT_EQ(ids.size(), 4u);
    // Counts matches of a text anywhere, through CSW. It returns a value, so its checks cannot be
    // fatal; a response without results gives "?", which equals no expected count.
    const auto countCsw = [&](const std::string& text) {
        const HttpResponse response = Answer(
            {"POST", "/csw", {},
             GetRecordsWith("<ogc:PropertyIsLike wildCard=\"%\" singleChar=\"_\" escapeChar=\"\\\">"
                            "<ogc:PropertyName>csw:AnyText</ogc:PropertyName><ogc:Literal>%" +
                            text + "%</ogc:Literal></ogc:PropertyIsLike>"),
             ""},
            site, db);
        EXPECT_EQ(response.status, 200) << response.body;
        const XmlParse parsed = ParseXml(response.body, true, 64);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        const XmlNode* results = parsed.ok ? parsed.root.Child("SearchResults") : nullptr;
        return results ? results->Attribute("numberOfRecordsMatched") : std::string("?");
    };
    // Shows that the text can be found before its registration is switched off.
    ASSERT_EQ(countCsw("slow"), "1");

    // Marks one dataset's registration as inactive and leaves its rows in place, so the text it
    // stored is still in the table and has to be held back by the state alone.
    store.Exec("Update KyMtRegister Set KyMtState = 0 Where KyMtDtName = 'paths'");
    struct Case {
        Params params;
        std::vector<std::string> titles;
    };
    // The box lies inside the bounds of "paths", -20 to -10. That even "Road network" is not found
    // shows that the extent put together for the datasource no longer includes the hidden dataset.
    const std::vector<Case> datasetCases = {
        {{}, {"Road network", "Pattern name", "Motorways"}},
        {{{"q", "slow"}}, {}},
        {{{"bbox", "-15,-1,-11,1"}}, {}},
        {{{"type", "dataset"}}, {"Pattern name", "Motorways"}},
    };
    for (const Case& c : datasetCases) {
        const HttpResponse response = Get(items, c.params);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(Titles(response), c.titles);
    }
    EXPECT_EQ(Get(items + "/" + ids.at("Footpaths")).status, 404);
    EXPECT_EQ(countCsw("slow"), "0");

    // The datasource's own document: its datasets, whole, are still served.
    store.Exec("Update KyMtDSRegister Set KyMtState = 0");
    // With the datasource's own registration off as well, there is no record of type series left
    // and its "100%" text is not found, while the box that used to return two records now returns
    // the dataset alone.
    const std::vector<Case> sourceCases = {
        {{}, {"Pattern name", "Motorways"}},
        {{{"type", "series"}}, {}},
        {{{"q", "100%"}}, {}},
        {{{"bbox", "11,49,11.5,49.5"}}, {"Motorways"}},
    };
    for (const Case& c : sourceCases) {
        const HttpResponse response = Get(items, c.params);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(Titles(response), c.titles);
    }
    // Hiding the datasource takes away its own record but not those of its datasets, which are
    // still answered by id.
    EXPECT_EQ(Get(items + "/" + ids.at("Road network")).status, 404);
    EXPECT_EQ(Get(items + "/" + ids.at("Motorways")).status, 200);
}

// A record by id reads only its own register row: the dataset of exactly
// that name, never one the store's comparison or a pattern would also take,
// and none once it is gone.
TEST_F(ServeStoreTest, ARecordByIdIsTheDatasetOfExactlyThatName) {
    const std::string items = "/collections/metadata/items/";
    const json all = json::parse(Get("/collections/metadata/items").body);
    std::map<std::string, std::string> ids;
    for (const json& feature : all["features"]) ids[feature["properties"]["title"]] = feature["id"];
    // Parsed only to learn which table number the ids of these datasets carry, so the test does
    // not have to assume it.
    const std::optional<RecordKey> motorways = ParseRecordId(ids.at("Motorways"));
    ASSERT_TRUE(motorways);
    // Makes a well-formed id for any name, even one that was never stored. A 404 then comes from
    // the lookup in the register and not from a refusal to parse the id.
    const auto idOf = [&](const std::string& name) {
        return RecordId(RecordKey{motorways->table, true, name});
    };
    struct Case {
        std::string name;
        std::string title;  // empty: no such record
    };
    // The names that must not be found are near misses: another case, a pattern, a trailing blank
    // (which some databases ignore when comparing), and a quote that would end an SQL literal. The
    // name with a zero byte needs its length of 11 spelled out, as a C string would stop after the
    // ninth letter and be the real name.
    for (const Case& c : std::vector<Case>{{"motorways", "Motorways"},
                                           {"m_torways", "Pattern name"},
                                           {"Motorways", ""},
                                           {"m%", ""},
                                           {"motorways ", ""},
                                           {std::string("motorways\0x", 11), ""},
                                           {"motorways' Or '1'='1", ""}}) {
        const HttpResponse response = Get(items + idOf(c.name));
        if (c.title.empty()) {
            EXPECT_EQ(response.status, 404) << c.name << ": " << response.body;
            continue;
        }
        ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
        EXPECT_EQ(json::parse(response.body)["properties"]["title"], c.title) << c.name;
    }
    // Gone through the library, and behind its back.
    ZRK::ZrDataset paths(source.get(), "paths", 2, {}, 10);
    // Removes one dataset the way the library does it and the other by deleting its register row
    // with SQL. Both have to be gone by id at once.
    ASSERT_TRUE(db.DeleteMetaData(&paths)) << db.GetLastError().Cstr();
    store.Exec("Delete From KyMtRegister Where KyMtDtName = 'motorways'");
    EXPECT_EQ(Get(items + ids.at("Footpaths")).status, 404);
    EXPECT_EQ(Get(items + ids.at("Motorways")).status, 404);
    Catalogue catalogue(db);
    // Asks the catalogue directly as well, with the key parsed while the record still existed: the
    // answer is an empty result and not an error.
    EXPECT_FALSE(catalogue.Find(*motorways));
    // The similar name has to survive both removals, which it would not if either had taken the
    // names as patterns.
    const HttpResponse pattern = Get(items + ids.at("Pattern name"));
    ASSERT_EQ(pattern.status, 200) << pattern.body;
    EXPECT_EQ(json::parse(pattern.body)["properties"]["title"], "Pattern name");
}

// With a table missing, the store's queries fail. A client has to be able to tell this from a
// catalogue without records, so both protocols answer 500.
TEST_F(ServeStoreTest, AFailingStoreIsAFailureNotAnEmptyAnswer) {
    store.Exec("Drop Table KyMtDSRegister");
    const HttpResponse items = Get("/collections/metadata/items");
    EXPECT_EQ(items.status, 500) << items.body;
    // The JSON error carries a description that says what could not be done.
    EXPECT_NE(json::parse(items.body)["description"].get<std::string>().find("cannot list"),
              std::string::npos)
        << items.body;
    const HttpResponse csw = Get("/csw", {{"service", "CSW"}, {"version", "2.0.2"},
                                          {"request", "GetRecords"}, {"typeNames", "csw:Record"}});
    EXPECT_EQ(csw.status, 500);
    // CSW clients expect errors as an XML exception report, even when the status already tells of
    // the failure.
    EXPECT_NE(csw.body.find("ExceptionReport"), std::string::npos);
}

}  // namespace
