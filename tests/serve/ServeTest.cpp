// The server's answers called directly: request parsing, ids, patterns,
// documents given out, and whole requests against a real store of either kind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Catalogue.h"
#include "Csw.h"
#include "DocumentXml.h"
#include "Filter.h"
#include "RecordId.h"
#include "Request.h"
#include "Routes.h"
#include "TestStore.h"
#include "XmlTree.h"
#include "ZrMetaDatabase.h"

namespace {

using namespace zrmeta::serve;
using nlohmann::json;

TEST(RecordIdTest, IdsRoundTripAndOnlyCanonicalOnesParse) {
    const std::vector<RecordKey> keys = {
        {1, false, ""}, {12, true, "lakes"}, {3, true, "a_1"}, {3, true, "a%1"},
        {7, true, "it's x_[1]%"}, {9, true, "\xe6\xb7\xb1\xe5\x9c\xb3"}, {123456789, true, "?/#&"}};
    for (const RecordKey& key : keys) {
        const std::string id = RecordId(key);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
                  std::string::npos)
            << id;
        const auto back = ParseRecordId(id);
        ASSERT_TRUE(back) << id;
        EXPECT_TRUE(*back == key) << id;
    }
    EXPECT_NE(RecordId({3, true, "a_1"}), RecordId({3, true, "a%1"}));
    for (const char* bad : {"", "ds", "ds01", "ds-1", "ds1.", "ds1.bGFrZXN", "ds1.bGFrZXM=",
                            "xx1", "ds1234567890", "ds1.a", "ds1.b!", "DS1"})
        EXPECT_FALSE(ParseRecordId(bad)) << bad;
    EXPECT_EQ(TableNumber("KyMetaData_12"), 12);
    EXPECT_EQ(TableNumber("kymetadata_3"), 3);
    EXPECT_FALSE(TableNumber("KyMetaData_"));
    EXPECT_FALSE(TableNumber("KyMetaData_1;x"));
}

TEST(RequestTest, ParametersAreCheckedBeforeAnyQuery) {
    struct Case {
        Params params;
        bool refused;
    };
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
        const std::string what = c.params.begin()->first + "=" + c.params.begin()->second;
        if (c.refused) EXPECT_THROW(ParseItemsRequest(c.params), BadRequest) << what;
        else EXPECT_NO_THROW(ParseItemsRequest(c.params)) << what;
    }
    const ItemsRequest defaults = ParseItemsRequest({});
    EXPECT_EQ(defaults.limit, 10u);
    EXPECT_EQ(defaults.filter.kind, Filter::Kind::All);
    const Filter q = ParseTextQuery("  lake  Constance ,Wien,, ", "q");
    ASSERT_EQ(q.kind, Filter::Kind::Or);
    ASSERT_EQ(q.children.size(), 2u);
    EXPECT_EQ(q.children[0].children.size(), 2u);
    EXPECT_EQ(q.children[0].children[1].value, "Constance");
    EXPECT_EQ(q.children[1].children[0].value, "Wien");
}

TEST(FilterTest, LikePatternsMatchAsTheFilterSays) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matchCase;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Lake Constance", "%Constance%", true, true}, {"Lake Constance", "%constance%", true, false},
        {"Lake Constance", "%constance%", false, true}, {"Lake", "L_ke", true, true},
        {"Lake", "L_k", true, false},                   {"100% sure", "100\\%%", true, true},
        {"1000 sure", "100\\%%", true, false},          {"a_b", "a\\_b", true, true},
        {"axb", "a\\_b", true, false},                  {"", "%", true, true},
        {"abc", "%%%c", true, true},                    {"aaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%c", true, false},
    };
    for (const Case& c : cases) {
        Filter like = Filter::Of(Filter::Kind::Like);
        like.value = c.pattern;
        like.matchCase = c.matchCase;
        EXPECT_EQ(LikeMatches(c.text, like), c.matches) << c.text << " ~ " << c.pattern;
    }
    EXPECT_TRUE(ContainsText("Über LAKE", "lake"));
    EXPECT_FALSE(ContainsText("lak", "lake"));
}

std::string GetRecordsWith(const std::string& filter) {
    return "<csw:GetRecords xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
           "xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:gml=\"http://www.opengis.net/gml\" "
           "service=\"CSW\" version=\"2.0.2\" resultType=\"hits\" startPosition=\"3\" maxRecords=\"7\">"
           "<csw:Query typeNames=\"csw:Record\"><csw:ElementSetName>full</csw:ElementSetName>"
           "<csw:Constraint version=\"1.1.0\"><ogc:Filter>" + filter +
           "</ogc:Filter></csw:Constraint></csw:Query></csw:GetRecords>";
}

std::string Envelope(const char* srs, const char* lower, const char* upper) {
    return std::string("<ogc:BBOX><ogc:PropertyName>ows:BoundingBox</ogc:PropertyName><gml:Envelope") +
           (srs ? std::string(" srsName=\"") + srs + "\"" : "") + "><gml:lowerCorner>" + lower +
           "</gml:lowerCorner><gml:upperCorner>" + upper + "</gml:upperCorner></gml:Envelope></ogc:BBOX>";
}

TEST(CswRequestTest, FiltersAndOptionsAreRead) {
    const CswRequest request = ParseCswPost(GetRecordsWith(
        "<ogc:And>" + Envelope("urn:ogc:def:crs:EPSG::4326", "47 9", "48 10") +
        "<ogc:Not><ogc:PropertyIsLike wildCard=\"*\" singleChar=\"?\" escapeChar=\"!\">"
        "<ogc:PropertyName>dc:title</ogc:PropertyName><ogc:Literal>*Wien*</ogc:Literal>"
        "</ogc:PropertyIsLike></ogc:Not></ogc:And>"));
    EXPECT_EQ(request.operation, "GetRecords");
    EXPECT_TRUE(request.hitsOnly);
    EXPECT_EQ(request.startPosition, 3u);
    EXPECT_EQ(request.maxRecords, 7u);
    EXPECT_EQ(request.elementSet, "full");
    ASSERT_EQ(request.filter.kind, Filter::Kind::And);
    const Filter& box = request.filter.children[0];
    EXPECT_EQ(box.kind, Filter::Kind::Intersects);
    // The urn form puts latitude first.
    EXPECT_EQ(box.box.west, 9);
    EXPECT_EQ(box.box.south, 47);
    EXPECT_EQ(box.box.east, 10);
    EXPECT_EQ(box.box.north, 48);
    const Filter& like = request.filter.children[1].children[0];
    EXPECT_EQ(like.property, "title");
    EXPECT_EQ(like.wildCard, '*');
    EXPECT_EQ(like.escapeChar, '!');

    const CswRequest lonFirst = ParseCswPost(GetRecordsWith(Envelope("EPSG:4326", "9 47", "10 48")));
    EXPECT_EQ(lonFirst.filter.box.west, 9);
    EXPECT_EQ(lonFirst.filter.box.north, 48);

    struct Refusal {
        std::string body;
        const char* code;
    };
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
        try {
            ParseCswPost(r.body);
            ADD_FAILURE() << "accepted: " << r.body;
        } catch (const BadRequest& bad) {
            EXPECT_EQ(bad.Code(), r.code) << r.body << ": " << bad.what();
        }
    }
}

TEST(DocumentXmlTest, CutNamespaceDeclarationsAreWrittenAfresh) {
    // As the store gives it back: declarations cut and shifted.
    const std::string stored =
        "<gmd:MD_Metadata xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" xmlns:gco=\"\" "
        "xmlns:gml=\"http://www.isotc211.org/2005/g\" xmlns:my=\"urn:mine\"><gmd:title>"
        "<gco:CharacterString>A &amp; B</gco:CharacterString></gmd:title><my:x xlink:href=\"h\"/>"
        "</gmd:MD_Metadata>";
    const XmlParse plain = ParseXml(stored, false, 64);
    ASSERT_TRUE(plain.ok) << plain.error;
    const std::string written = StoredDocumentXml(plain.root);
    const XmlParse resolved = ParseXml(written, true, 64);
    ASSERT_TRUE(resolved.ok) << resolved.error << "\n" << written;
    EXPECT_EQ(resolved.root.ns, "http://www.isotc211.org/2005/gmd");
    EXPECT_EQ(resolved.root.children[0].children[0].ns, "http://www.isotc211.org/2005/gco");
    EXPECT_EQ(resolved.root.children[0].children[0].text, "A & B");
    EXPECT_EQ(resolved.root.children[1].ns, "urn:mine");
    EXPECT_EQ(written.find("2005/g\""), std::string::npos) << written;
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

std::string IsoDocument(const char* id, const char* date, const char* title, const char* abstract) {
    char text[2048];
    std::snprintf(text, sizeof text, kIsoDocument, id, date, title, abstract);
    return text;
}

class ServeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.CreateMtDataBase(store.Record())) << db.GetLastError().Cstr();
        TAVO::TavoDsConnection roads;
        roads.engineType = 14;
        roads.server = "/data/roads";
        source = std::make_unique<ZRK::ZrDataSource>(roads, "Road network");
        Import(nullptr, IsoDocument("src-1", "2020-01-05", "Road network", "All roads of 100% of the land"));
        Import("motorways", IsoDocument("mw-1", "2022-03-01", "Motorways", "fast roads"), {10, 50, 12, 48});
        Import("m_torways", IsoDocument("mw-2", "2023-03-01", "Pattern name", "Fits motorways"),
               {30, 10, 31, 9});
        Import("paths", IsoDocument("p-1", "2021-07-01", "Footpaths", "slow ways"), {-20, 5, -10, -5});
    }

    void Import(const char* dataset, const std::string& document, TAVO::TavoRect2D bounds = {}) {
        zrtest::TempFile file(document);
        TAVO::TavoString path = file.Path().c_str();
        if (!dataset) {
            ASSERT_TRUE(db.ImportMetaData(source.get(), path)) << db.GetLastError().Cstr();
            return;
        }
        ZRK::ZrDataset set(source.get(), dataset, 2, bounds, 10);
        ASSERT_TRUE(db.ImportMetaData(&set, path)) << db.GetLastError().Cstr();
    }

    HttpResponse Get(const std::string& path, Params params = {}) {
        return Answer({"GET", path, std::move(params), "", ""}, site, db);
    }

    std::vector<std::string> Titles(const HttpResponse& response) {
        std::vector<std::string> titles;
        const json answer = json::parse(response.body);
        for (const json& feature : answer["features"])
            titles.push_back(feature["properties"]["title"]);
        return titles;
    }

    zrtest::TestStore store;
    ZRK::ZrMetaDatabase db;
    std::unique_ptr<ZRK::ZrDataSource> source;
    Site site{"http://test"};
};

TEST_F(ServeStoreTest, ItemsAnswerEachParameter) {
    const std::string items = "/collections/metadata/items";
    struct Case {
        Params params;
        std::vector<std::string> titles;
    };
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
        ASSERT_EQ(response.status, 200) << what << response.body;
        EXPECT_EQ(Titles(response), c.titles) << what;
    }
    const json paged = json::parse(Get(items, {{"limit", "1"}, {"offset", "1"}}).body);
    EXPECT_EQ(paged["numberMatched"], 4);
    EXPECT_EQ(paged["numberReturned"], 1);
    std::vector<std::string> rels;
    for (const json& link : paged["links"]) rels.push_back(link["rel"]);
    EXPECT_NE(std::find(rels.begin(), rels.end(), "next"), rels.end());
    EXPECT_NE(std::find(rels.begin(), rels.end(), "prev"), rels.end());
}

TEST_F(ServeStoreTest, RecordsCarryTheirOwnDocumentOrNone) {
    const json all = json::parse(Get("/collections/metadata/items").body);
    std::map<std::string, json> byTitle;
    for (const json& feature : all["features"]) byTitle[feature["properties"]["title"]] = feature;
    const json& motorways = byTitle.at("Motorways");
    EXPECT_EQ(motorways["geometry"]["coordinates"][0][0], json::array({10, 48}));
    EXPECT_EQ(motorways["properties"]["updated"], "2022-03-01");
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
    EXPECT_EQ(Get(path + "x").status, 404);
    EXPECT_EQ(Get(path, {{"f", "html"}}).contentType.rfind("text/html", 0), 0u);
}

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
    const XmlNode* results = parsed.root.Child("SearchResults");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->Attribute("numberOfRecordsMatched"), "2");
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
    ASSERT_EQ(found->children.size(), 1u);
    EXPECT_EQ(found->children[0].name, "BriefRecord");
    EXPECT_EQ(found->children[0].Child("title")->text, "Motorways");
}

TEST_F(ServeStoreTest, CapabilitiesNameTheAddressesOfTheSite) {
    const HttpResponse caps = Get("/csw", {{"service", "CSW"}, {"request", "GetCapabilities"}});
    ASSERT_EQ(caps.status, 200) << caps.body;
    EXPECT_TRUE(ParseXml(caps.body, true, 64).ok);
    EXPECT_NE(caps.body.find("<ows:Get xlink:type=\"simple\" xlink:href=\"http://test/csw?\"/>"),
              std::string::npos);
    EXPECT_NE(caps.body.find("<ows:Post xlink:type=\"simple\" xlink:href=\"http://test/csw\">"),
              std::string::npos);
    const json landing = json::parse(Get("/").body);
    for (const json& link : landing["links"])
        EXPECT_EQ(link["href"].get<std::string>().rfind("http://test/", 0), 0u) << link;
}

TEST_F(ServeStoreTest, AFailingStoreIsAFailureNotAnEmptyAnswer) {
    store.Exec("Drop Table KyMtDSRegister");
    const HttpResponse items = Get("/collections/metadata/items");
    EXPECT_EQ(items.status, 500) << items.body;
    EXPECT_NE(json::parse(items.body)["description"].get<std::string>().find("cannot list"),
              std::string::npos)
        << items.body;
    const HttpResponse csw = Get("/csw", {{"service", "CSW"}, {"version", "2.0.2"},
                                          {"request", "GetRecords"}});
    EXPECT_EQ(csw.status, 500);
    EXPECT_NE(csw.body.find("ExceptionReport"), std::string::npos);
}

}  // namespace
