/*
 * Builds the JSON answers of the records API from the site's URLs and the records the catalogue
 * has loaded. Each public function puts together one document and passes it through Dump, which
 * fixes the layout and copes with bytes that are not UTF-8. Feature turns a record into GeoJSON
 * and serves both the single item and the page of items, so the two cannot drift apart. The date
 * helpers bring dates of differing precision, from a year to an instant with an offset, into the
 * forms the answers need. Nothing here reads the store or keeps state between requests.
 */
#include "ApiJson.h"

#include <ctime>

#include <nlohmann/json.hpp>

namespace zrmeta::serve {

using ZRK::SchemaName;

namespace {

using nlohmann::json;

constexpr const char* kGeoJson = "application/geo+json";

// An empty title leaves the member out instead of writing an empty string.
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

// GeoJSON wants an outer ring counterclockwise with its first position repeated at the end, hence
// five positions for four corners, starting in the south-west. The outer array is the list of
// rings, here a single one without holes. Positions are longitude first, then latitude.
json Polygon(const Extent& e) {
    return {{"type", "Polygon"},
            {"coordinates",
             json::array({json::array({{e.west, e.south},
                                       {e.east, e.south},
                                       {e.east, e.north},
                                       {e.west, e.north},
                                       {e.west, e.south}})})}};
}

// The month must be 1 to 12, since it indexes the table directly. Centuries are leap years only
// when divisible by 400: February has 29 days in 2000 and 2024, but 28 in 1900.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The first and last day a year ("2020") or a month ("2020-02") spans.
std::pair<std::string, std::string> DaysSpanned(const std::string& date) {
    // Anything but four characters is read as "YYYY-MM" by position, so full days must be handled
    // by the caller first. "2020-02" gives 2020-02-01 and 2020-02-29.
    if (date.size() == 4) return {date + "-01-01", date + "-12-31"};
    const int year = std::stoi(date.substr(0, 4));
    const int month = std::stoi(date.substr(5, 2));
    return {date + "-01", date + "-" + std::to_string(DaysInMonth(year, month))};
}

// A date-time read by ReadDate as UTC ("...Z"): one written without a zone
// is taken as UTC, one with an offset is moved by it.
std::string UtcTimestamp(const std::string& dateTime) {
    // The search starts after the seconds, as "YYYY-MM-DDTHH:MM:SS" takes 19 characters; from the
    // start it would stop at the hyphens of the date.
    const std::size_t zone = dateTime.find_first_of("Z+-", 19);
    if (zone == std::string::npos) return dateTime + "Z";
    if (dateTime[zone] == 'Z') return dateTime;
    std::tm local{};
    // A tm counts years from 1900 and months from 0.
    local.tm_year = std::stoi(dateTime.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(dateTime.substr(5, 2)) - 1;
    local.tm_mday = std::stoi(dateTime.substr(8, 2));
    local.tm_hour = std::stoi(dateTime.substr(11, 2));
    local.tm_min = std::stoi(dateTime.substr(14, 2));
    local.tm_sec = std::stoi(dateTime.substr(17, 2));
    // The offset in minutes, read as "+hh:mm" with the colon skipped: "+02:00" gives 120 and
    // "-03:30" gives -210.
    const int offset = (std::stoi(dateTime.substr(zone + 1, 2)) * 60 +
                        std::stoi(dateTime.substr(zone + 4, 2))) * (dateTime[zone] == '-' ? -1 : 1);
    // Local time is ahead of UTC by the offset, so the offset is subtracted. timegm reads the
    // fields as UTC, whatever the server's own time zone, and going through an instant carries
    // over days, months and years.
    const std::time_t instant = timegm(&local) - static_cast<std::time_t>(offset) * 60;
    std::tm utc{};
    gmtime_r(&instant, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The fraction of a second lies between the seconds and the zone and is put back as written,
    // since time_t holds whole seconds here. "2020-05-01T01:30:00.5+02:00" becomes
    // "2020-04-30T23:30:00.5Z".
    return text + dateTime.substr(19, zone - 19) + "Z";
}

// The record's date as the RFC 3339 date-time "updated" asks for: a day, a
// month or a year stands for its first instant in UTC.
std::string UpdatedOf(const std::string& date) {
    // The 'T' marks a date-time and is tested first; what remains is told apart by length, ten
    // characters being a day. "2020-02" becomes "2020-02-01T00:00:00Z". An empty date must not get
    // here; Feature checks for it.
    if (date.find('T') != std::string::npos) return UtcTimestamp(date);
    if (date.size() == 10) return date + "T00:00:00Z";
    return DaysSpanned(date).first + "T00:00:00Z";
}

// The record's date as a Records "time": a day as date, an instant as a UTC
// timestamp, a month or a year as the interval of its days.
json TimeOf(const std::string& date) {
    // A record without a date still has the member "time", as null, which GeoJSON clients can tell
    // from a missing one.
    if (date.empty()) return nullptr;
    if (date.find('T') != std::string::npos) return {{"timestamp", UtcTimestamp(date)}};
    if (date.size() == 10) return {{"date", date}};
    const auto [first, last] = DaysSpanned(date);
    return {{"interval", json::array({first, last})}};
}

// Optional properties are written when the record has a value for them, so a client never meets an
// empty description or keyword list. Geometry and time are different: they are present in every
// feature and null when unknown.
json Feature(const Site& site, const Record& record) {
    json properties = {{"type", record.type}, {"title", record.Title()}};
    if (!record.Abstract().empty()) properties["description"] = record.Abstract();
    if (!record.fields.keywords.empty()) properties["keywords"] = record.fields.keywords;
    if (!record.fields.date.empty()) properties["updated"] = UpdatedOf(record.fields.date);
    if (!record.fields.identifier.empty())
        properties["externalIds"] = json::array({{{"value", record.fields.identifier}}});
    if (!record.fields.schema.empty())
        properties["formats"] = json::array({{{"name", SchemaName(record.fields.schema)}}});
    properties["datasource"] = record.sourceIdentity;
    properties["engineType"] = record.engineType;
    // Catalogue::Load fills these values for datasets alone; on a datasource they would be mere
    // defaults.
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
    // Offered only when a document is stored, so the link does not lead to nothing.
    if (!record.document.empty())
        links.push_back(Link("alternate", "application/xml", self + "?f=xml",
                             "the whole metadata document"));
    json feature = {{"type", "Feature"},
                    {"id", record.id},
                    {"conformsTo",
                     json::array({"http://www.opengis.net/spec/ogcapi-records-1/1.0/conf/record-core"})},
                    {"geometry", record.extent ? Polygon(*record.extent) : json(nullptr)},
                    {"time", TimeOf(record.fields.date)},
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

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The prefix is declared first because the list is made from it.
const std::vector<std::string>& ConformanceClasses() {
    static const std::string records = "http://www.opengis.net/spec/ogcapi-records-1/1.0/conf/";
    static const std::vector<std::string> classes = {
        "http://www.opengis.net/spec/ogcapi-common-1/1.0/conf/core", records + "record-core",
        records + "record-collection", records + "records-api", records + "json",
        records + "html"};
    return classes;
}

std::string ConformanceJson() { return Dump({{"conformsTo", ConformanceClasses()}}); }

// The one description of the collection, used both inside the list of collections and as a
// document of its own, so that the two agree.
static json Collection(const Site& site) {
    const std::string self = site.Url(std::string("/collections/") + kCollectionId);
    return {{"id", kCollectionId},
            {"title", site.title},
            {"description", "Every registered datasource (type series) and dataset (type dataset)."},
            {"itemType", "record"},
            {"type", "Collection"},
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
    // The links are built from the request's own parameters, so paging keeps the search terms. "f"
    // is taken out first: the JSON links go without it and the HTML link sets its own.
    Params plain = params;
    plain.erase("f");
    json links = json::array({Link("self", kGeoJson, site.ItemsUrl() + QueryString(plain)),
                              Link("alternate", "text/html",
                                   site.ItemsUrl() + QueryString(With(plain, "f", "html"))),
                              Link("collection", "application/json",
                                   site.Url(std::string("/collections/") + kCollectionId))});
    // A next page exists only while records remain after this one. With offset 20 and 10 records
    // returned, 30 matches give no link, while 31 give one to the offset plus the limit.
    if (request.offset + page.records.size() < page.matched)
        links.push_back(Link("next", kGeoJson,
                             site.ItemsUrl() +
                                 QueryString(With(plain, "offset",
                                                  std::to_string(request.offset + request.limit)))));
    if (request.offset > 0) {
        // Held at 0, because an unsigned subtraction would wrap round: offset 5 with limit 10
        // leads back to offset 0, not to a huge number.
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

// Goes through Dump like the rest, so a description quoting odd bytes from a request still gives
// valid JSON.
std::string ExceptionJson(const std::string& code, const std::string& description) {
    return Dump({{"code", code}, {"description", description}});
}

}  // namespace zrmeta::serve
