#include "ApiJson.h"

#include <nlohmann/json.hpp>

namespace zrmeta::serve {

namespace {

using nlohmann::json;

constexpr const char* kGeoJson = "application/geo+json";

json Link(const std::string& rel, const std::string& type, const std::string& href,
          const std::string& title = "") {
    json link = {{"rel", rel}, {"type", type}, {"href", href}};
    if (!title.empty()) link["title"] = title;
    return link;
}

std::string Dump(const json& document) {
    // Texts from documents may hold bytes that are not UTF-8 (a GB2312
    // document is given back as stored): replaced, never a failure.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

json Polygon(const Extent& e) {
    return {{"type", "Polygon"},
            {"coordinates",
             json::array({json::array({{e.west, e.south},
                                       {e.east, e.south},
                                       {e.east, e.north},
                                       {e.west, e.north},
                                       {e.west, e.south}})})}};
}

json Feature(const Site& site, const Record& record) {
    json properties = {{"type", record.type}, {"title", record.Title()}};
    if (!record.Abstract().empty()) properties["description"] = record.Abstract();
    if (!record.fields.keywords.empty()) properties["keywords"] = record.fields.keywords;
    if (!record.fields.date.empty()) properties["updated"] = record.fields.date;
    if (!record.fields.identifier.empty())
        properties["externalIds"] = json::array({{{"value", record.fields.identifier}}});
    if (!record.fields.schema.empty()) properties["formats"] = json::array({{{"name", record.fields.schema}}});
    properties["datasource"] = record.sourceIdentity;
    properties["engineType"] = record.engineType;
    if (record.key.dataset) {
        properties["dataset"] = record.key.name;
        properties["geometryType"] = record.datasetType;
        properties["recordCount"] = record.recordCount;
    }
    const std::string self = site.ItemUrl(record.id);
    json links = json::array({Link("self", kGeoJson, self, "this record"),
                              Link("alternate", "text/html", self + "?f=html", "this record as a page"),
                              Link("collection", "application/json",
                                   site.Url(std::string("/collections/") + kCollectionId),
                                   "the catalogue")});
    if (!record.document.empty())
        links.push_back(Link("alternate", "application/xml", self + "?f=xml",
                             "the whole metadata document"));
    json feature = {{"type", "Feature"},
                    {"id", record.id},
                    {"conformsTo",
                     json::array({"http://www.opengis.net/spec/ogcapi-records-1/1.0/conf/record-core"})},
                    {"geometry", record.extent ? Polygon(*record.extent) : json(nullptr)},
                    {"time", record.fields.date.empty() ? json(nullptr)
                                                         : json{{"date", record.fields.date.substr(0, 10)}}},
                    {"properties", properties},
                    {"links", links}};
    return feature;
}

}  // namespace

std::string LandingJson(const Site& site) {
    return Dump({{"title", site.title},
                 {"description", "The datasources and datasets of a metadata store, with their "
                                 "metadata documents; also served as CSW 2.0.2 at /csw."},
                 {"links",
                  json::array({Link("self", "application/json", site.Url("/"), "this document"),
                               Link("alternate", "text/html", site.Url("/?f=html"), "this page"),
                               Link("conformance", "application/json", site.Url("/conformance"),
                                    "the conformance classes"),
                               Link("data", "application/json", site.Url("/collections"),
                                    "the collections"),
                               Link("search", "application/xml",
                                    site.CswUrl() + "?service=CSW&version=2.0.2&request=GetCapabilities",
                                    "the catalogue as CSW 2.0.2")})}});
}

const std::vector<std::string>& ConformanceClasses() {
    static const std::string records = "http://www.opengis.net/spec/ogcapi-records-1/1.0/conf/";
    static const std::vector<std::string> classes = {
        "http://www.opengis.net/spec/ogcapi-common-1/1.0/conf/core", records + "record-core",
        records + "record-collection", records + "records-api", records + "json",
        records + "html"};
    return classes;
}

std::string ConformanceJson() { return Dump({{"conformsTo", ConformanceClasses()}}); }

static json Collection(const Site& site) {
    const std::string self = site.Url(std::string("/collections/") + kCollectionId);
    return {{"id", kCollectionId},
            {"title", site.title},
            {"description", "Every registered datasource (type series) and dataset (type dataset)."},
            {"itemType", "record"},
            {"type", "Catalog"},
            {"crs", json::array({"http://www.opengis.net/def/crs/OGC/1.3/CRS84"})},
            {"links", json::array({Link("self", "application/json", self, "this collection"),
                                   Link("alternate", "text/html", self + "?f=html", "this page"),
                                   Link("items", kGeoJson, site.ItemsUrl(), "the records"),
                                   Link("items", "text/html", site.ItemsUrl() + "?f=html",
                                        "the records as a page")})}};
}

std::string CollectionsJson(const Site& site) {
    return Dump({{"collections", json::array({Collection(site)})},
                 {"links", json::array({Link("self", "application/json", site.Url("/collections")),
                                        Link("alternate", "text/html",
                                             site.Url("/collections?f=html"))})}});
}

std::string CollectionJson(const Site& site) { return Dump(Collection(site)); }

std::string ItemsJson(const Site& site, const Page& page, const ItemsRequest& request,
                      const Params& params) {
    json features = json::array();
    for (const Record& record : page.records) features.push_back(Feature(site, record));
    Params plain = params;
    plain.erase("f");
    json links = json::array({Link("self", kGeoJson, site.ItemsUrl() + QueryString(plain)),
                              Link("alternate", "text/html",
                                   site.ItemsUrl() + QueryString(With(plain, "f", "html"))),
                              Link("collection", "application/json",
                                   site.Url(std::string("/collections/") + kCollectionId))});
    if (request.offset + page.records.size() < page.matched)
        links.push_back(Link("next", kGeoJson,
                             site.ItemsUrl() +
                                 QueryString(With(plain, "offset",
                                                  std::to_string(request.offset + request.limit)))));
    if (request.offset > 0) {
        const std::size_t previous = request.offset > request.limit ? request.offset - request.limit : 0;
        links.push_back(Link("prev", kGeoJson,
                             site.ItemsUrl() +
                                 QueryString(With(plain, "offset", std::to_string(previous)))));
    }
    return Dump({{"type", "FeatureCollection"},
                 {"features", features},
                 {"numberMatched", page.matched},
                 {"numberReturned", page.records.size()},
                 {"links", links}});
}

std::string ItemJson(const Site& site, const Record& record) { return Dump(Feature(site, record)); }

std::string ExceptionJson(const std::string& code, const std::string& description) {
    return Dump({{"code", code}, {"description", description}});
}

}  // namespace zrmeta::serve
