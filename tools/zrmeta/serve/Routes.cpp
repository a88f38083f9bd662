/*
 * Answers one HTTP request from start to end. Answer calls Route, which picks a handler by path;
 * the handler settles the output format with FormatOf, reads the catalogue where needed and builds
 * the body. Handlers refuse by throwing, and Answer alone turns exceptions into a status and an
 * error body: XML for /csw, HTML or JSON for other paths. Nothing is kept here between requests.
 */
#include "Routes.h"

#include "ApiJson.h"
#include "Catalogue.h"
#include "Csw.h"
#include "DocumentXml.h"
#include "Html.h"

namespace zrmeta::serve {

using ZRK::SchemaName;

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kGeoJson = "application/geo+json";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kXml = "application/xml";

enum class Format { Json, Html, Xml };

// Records are gone from a path that names nothing.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// f decides; without it a browser (which asks for text/html) gets pages and
// every other client JSON.
Format FormatOf(const HttpRequest& request, bool xmlAllowed) {
    // An unknown f throws, so code that runs while an error is being reported must be ready to
    // catch it, as Failure does.
    const auto f = Single(request.params, "f");
    if (!f) return request.accept.find("text/html") != std::string::npos ? Format::Html : Format::Json;
    if (*f == "json") return Format::Json;
    if (*f == "html") return Format::Html;
    // Only the path of a single record offers XML; elsewhere f=xml is refused like an unknown
    // value.
    if (*f == "xml" && xmlAllowed) return Format::Xml;
    throw BadRequest("InvalidParameterValue", "f",
                     std::string("f: 'json' or 'html'") + (xmlAllowed ? " or 'xml'" : "") +
                         " is expected");
}

HttpResponse Json(std::string body, const char* type = kJson) { return {200, type, std::move(body)}; }
HttpResponse Html(std::string body) { return {200, kHtml, std::move(body)}; }

// The stored document as the export gives it; in a schema only where
// outputSchema (the URIs CSW takes) asks for one.
HttpResponse ItemXml(const HttpRequest& request, const Site& site, const Record& record) {
    const auto uri = Single(request.params, "outputSchema");
    if (!uri) {
        // An empty document means there is none to give, and documentProblem supplies the reason
        // for the 404 message.
        if (record.document.empty())
            throw NotFound("the record '" + record.id + "' has no document: " + record.documentProblem);
        return {200, kXml, record.document};
    }
    const auto schema = OutputSchemaNamed(*uri);
    // A URI the server does not know is a fault of the request and gives 400, while a known schema
    // this record cannot be given in leads to the 404 further down.
    if (!schema)
        throw BadRequest("InvalidParameterValue", "outputSchema",
                         std::string("outputSchema is ") + kCswRecordSchema + ", " + kIso19139Schema +
                             " or " + kIso19115Part3Schema);
    // The Dublin Core form is built for any record; only the ISO forms below may come back empty.
    if (*schema == RecordSchema::DublinCore) return {200, kXml, CswRecordXml(site, record)};
    const auto iso = IsoRecordXml(site, record, *schema);
    if (!iso)
        throw NotFound("the record '" + record.id + "' has no document in " + *uri +
                       "; its document is in " +
                       (record.fields.schema.empty() ? "no schema the server knows"
                                                     : SchemaName(record.fields.schema)));
    return {200, kXml, *iso};
}

HttpResponse Item(const HttpRequest& request, const Site& site, Catalogue& catalogue,
                  const std::string& id) {
    // The format is settled before the lookup, so a bad f gives 400 even when the id does not
    // exist either.
    const Format format = FormatOf(request, true);
    const auto key = ParseRecordId(id);
    // A malformed id and a well-formed one without a record get the same 404; only the latter
    // costs a lookup.
    const auto record = key ? catalogue.Find(*key) : std::nullopt;
    if (!record) throw NotFound("no record has the id '" + id + "'");
    if (format == Format::Xml) return ItemXml(request, site, *record);
    if (format == Format::Html) return Html(RecordHtml(site, *record));
    return Json(ItemJson(site, *record), kGeoJson);
}

HttpResponse Items(const HttpRequest& request, const Site& site, Catalogue& catalogue) {
    const Format format = FormatOf(request, false);
    // Parameters are parsed before the search, so a refused one never reaches the catalogue.
    const ItemsRequest items = ParseItemsRequest(request.params);
    const Page page = catalogue.Search(items.filter, items.offset, items.limit);
    if (format == Format::Html) return Html(ItemsHtml(site, page, items, request.params));
    return Json(ItemsJson(site, page, items, request.params), kGeoJson);
}

HttpResponse Route(const HttpRequest& request, const Site& site, ZRK::ZrMetaDatabase& store) {
    const std::string& path = request.path;
    // This must come before the GET check and FormatOf: the CSW handler is given the method and
    // body itself.
    if (path == "/csw") return AnswerCsw(request.method, request.params, request.body, site, store);
    if (request.method != "GET")
        throw BadRequest("InvalidParameterValue", "method", "only GET is served at " + path);
    const std::string collection = std::string("/collections/") + kCollectionId;
    if (path == "/" || path.empty())
        return FormatOf(request, false) == Format::Html ? Html(LandingHtml(site))
                                                        : Json(LandingJson(site));
    if (path == "/conformance")
        return FormatOf(request, false) == Format::Html ? Html(ConformanceHtml(site))
                                                        : Json(ConformanceJson());
    if (path == "/collections")
        return FormatOf(request, false) == Format::Html ? Html(CollectionHtml(site))
                                                        : Json(CollectionsJson(site));
    if (path == collection)
        return FormatOf(request, false) == Format::Html ? Html(CollectionHtml(site))
                                                        : Json(CollectionJson(site));
    // The catalogue is made only now, so the fixed pages above are answered without using the
    // store.
    Catalogue catalogue(store);
    if (path == collection + "/items") return Items(request, site, catalogue);
    const std::string itemPrefix = collection + "/items/";
    // What follows the prefix is taken as one id and may hold no further slash. An empty id, from
    // a path ending in "/items/", also goes to Item and ends as a 404.
    if (path.compare(0, itemPrefix.size(), itemPrefix) == 0 &&
        path.find('/', itemPrefix.size()) == std::string::npos)
        return Item(request, site, catalogue, path.substr(itemPrefix.size()));
    throw NotFound("nothing is served at " + path);
}

HttpResponse Failure(const HttpRequest& request, int status, const std::string& code,
                     const std::string& message) {
    if (request.path == "/csw") return {status, kXml, CswException(code, "", message)};
    bool html = false;
    // The error may itself be a bad f, and then FormatOf throws again. Uncaught, that exception
    // would leave Answer, since the handlers of a try block do not cover each other. With it
    // caught, html stays false and the answer is JSON.
    try {
        // XML is allowed here so that f=xml does not throw; such a request gets its error as JSON.
        html = FormatOf(request, true) == Format::Html;
    } catch (const BadRequest&) {
    }
    if (html) return {status, kHtml, ErrorHtml(status, message)};
    return {status, kJson, ExceptionJson(code, message)};
}

}  // namespace

// The specific handlers must stand before the one for std::exception: BadRequest and NotFound
// derive from it and would otherwise be reported as 500.
HttpResponse Answer(const HttpRequest& request, const Site& site, ZRK::ZrMetaDatabase& store) {
    try {
        return Route(request, site, store);
    } catch (const BadRequest& bad) {
        // CSW refusals are built here and not in Failure, because Failure sends an empty locator
        // and the one from the exception would be lost.
        if (request.path == "/csw")
            return {400, kXml, CswException(bad.Code(), bad.Locator(), bad.what())};
        return Failure(request, 400, bad.Code(), bad.what());
    } catch (const NotFound& missing) {
        return Failure(request, 404, "NotFound", missing.what());
    } catch (const StoreFailure& failure) {
        return Failure(request, 500, "NoApplicableCode", failure.what());
    } catch (const std::bad_alloc&) {
        return Failure(request, 500, "NoApplicableCode", "out of memory");
    } catch (const std::exception& error) {
        return Failure(request, 500, "NoApplicableCode", std::string("unexpected failure: ") + error.what());
    }
}

}  // namespace zrmeta::serve
