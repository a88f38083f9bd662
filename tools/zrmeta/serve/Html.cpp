/*
 * Builds the HTML pages of the catalogue as strings, from the landing page down to a single
 * record. Each page function puts its body together from shared pieces such as the navigation and
 * the search form, then hands it to Shell, which wraps it in the document frame. Texts from
 * records and requests are escaped at the point where they enter the markup. A record with an
 * extent also gets a small SVG map, worked out in degrees.
 */
#include "Html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ApiJson.h"
#include "ZrMtDocumentFields.h"
#include "ZrMtXmlTree.h"

namespace zrmeta::serve {

using ZRK::Extent;
using ZRK::SchemaName;
using ZRK::EscapeXml;

namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em auto;max-width:60em;padding:0 1em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-bottom:.2em}a{color:#0550ae}"
    "form{background:#f3f5f8;padding:.8em;border-radius:4px;margin-bottom:1em}"
    "label{margin-right:1em}input[type=text]{width:14em}"
    "ol.records{padding-left:1.5em}ol.records li{margin-bottom:.8em}"
    ".meta{color:#555;font-size:.9em}table{border-collapse:collapse}"
    "td,th{border-bottom:1px solid #ddd;padding:.3em .6em;text-align:left;vertical-align:top}"
    "nav.paging a{margin-right:1em}svg{border:1px solid #bbb;background:#eef4fa}";

std::string E(const std::string& text) { return EscapeXml(text); }

// The title is escaped here but the body goes in as it is, so callers pass a plain title and
// finished markup. Escaping the title beforehand would escape it twice.
std::string Shell(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + E(title) + "</title><style>" + kStyle + "</style></head><body>" + body +
           "</body></html>\n";
}

std::string Nav(const Site& site) {
    // Each URL is joined with its query first and escaped as a whole, so that the ampersands
    // between the CSW parameters are escaped too.
    return "<p class=\"meta\"><a href=\"" + E(site.Url("/?f=html")) + "\">Home</a> · <a href=\"" +
           E(site.ItemsUrl() + "?f=html") + "\">All records</a> · <a href=\"" +
           E(site.CswUrl() + "?service=CSW&version=2.0.2&request=GetCapabilities") +
           "\">CSW</a></p>";
}

// A parameter that is absent reads the same as an empty one, which leaves its form field blank.
std::string Value(const Params& params, const std::string& name) {
    auto found = params.find(name);
    return found == params.end() ? "" : found->second;
}

std::string SearchForm(const Site& site, const Params& params) {
    // A browser replaces the query of the action URL when it sends a GET form, so f=html has to
    // travel as a hidden field. An offset in params is not carried over, so a new search starts at
    // its first page.
    return "<form method=\"get\" action=\"" + E(site.ItemsUrl()) + "\" role=\"search\">"
           "<input type=\"hidden\" name=\"f\" value=\"html\">"
           "<label>Text <input type=\"text\" name=\"q\" value=\"" + E(Value(params, "q")) +
           "\" placeholder=\"e.g. Bodensee\"></label>"
           "<label>Box <input type=\"text\" name=\"bbox\" value=\"" + E(Value(params, "bbox")) +
           "\" placeholder=\"west,south,east,north\"></label>"
           "<button type=\"submit\">Search</button></form>";
}

std::string Number(double value) {
    char text[32];
    // Six significant digits: 47.1234567 becomes 47.1235.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string ExtentText(const Extent& e) {
    return Number(e.west) + ", " + Number(e.south) + ", " + Number(e.east) + ", " + Number(e.north);
}

// Text of about limit bytes at most: when longer, cut after its last whole
// word that fits (never inside a character) and ended with an ellipsis.
std::string Shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The search includes the byte at limit itself, so a word that ends exactly there is kept
    // whole.
    std::size_t cut = text.find_last_of(" \t\r\n", limit);
    // One long word: cut it at a character instead.
    if (cut == std::string::npos || cut < limit / 2) {
        // This also applies when the last blank lies in the first half: with a limit of 240, a
        // blank before byte 120 would cost too much text. The cut then moves back over UTF-8
        // continuation bytes until it stands on the first byte of a character, which is itself
        // left out.
        cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    // Blanks and punctuation before the cut are dropped, so "Roads, rivers" with a limit of 8 is
    // cut at the blank and becomes "Roads…". If nothing else is left, only the ellipsis remains.
    // The ellipsis comes on top of the limit.
    const std::size_t kept = text.find_last_not_of(" \t\r\n,;:.-", cut ? cut - 1 : 0);
    return text.substr(0, kept == std::string::npos ? 0 : kept + 1) + "…";
}

// Wider than the labels are in any common sans-serif font, so that
// estimated boxes that keep apart keep apart when drawn.
double LabelWidth(const std::string& label, double font) {
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes: "10°E" has five
    // bytes but four characters, giving a width of 2.8 times the font size.
    std::size_t characters = 0;
    for (const char c : label)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return static_cast<double>(characters) * 0.7 * font;
}

}  // namespace

std::string ExtentSvg(const Extent& extent) {
    // Degrees, y downwards (y is minus the latitude); an extent across the
    // antimeridian is drawn with its east edge past 180.
    const double west = extent.west;
    // For example, west 170 and east -170 give an east of 190, a box 20 degrees wide. The sums
    // below rely on east not being less than west.
    const double east = extent.east < extent.west ? extent.east + 360 : extent.east;
    const double south = std::max(-90.0, extent.south);
    const double north = std::min(90.0, extent.north);
    // The view: three times the extent, at least 8 degrees, at most the earth.
    const double span = std::min(180.0, std::max({8.0, 3 * (east - west), 3 * (north - south)}));
    const double centreX = (west + east) / 2;
    const double centreY = (south + north) / 2;
    const double width = std::min(360.0, span * 2);
    const double height = span;
    const double left = centreX - width / 2;
    // Keeps the view between the poles by moving it, not by shrinking it: a centre at 89 north
    // with a height of 8 would put the top at 93, so it is set to 90. Longitudes need no such
    // limit, as they wrap. In the example above, top is 51.5 and left is 1.5.
    const double top = std::min(90.0, std::max(-90.0 + height, centreY + height / 2));
    // Takes the smallest step that divides the width into at most eight parts: a width of 16 gives
    // 2 degrees. The widest view, 360, still fits with 45.
    double step = 45;
    for (double candidate : {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 45.0})
        if (width / candidate <= 8) {
            step = candidate;
            break;
        }
    // Sizes are in degrees because the view box is. Drawn 300 pixels high, the font comes to about
    // 11 pixels and the stroke to one, whatever the extent.
    const double font = height / 28;
    const double stroke = height / 300;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + Number(left) + " " +
                      Number(-top) + " " + Number(width) + " " + Number(height) +
                      "\" width=\"600\" height=\"300\" role=\"img\" aria-label=\"Extent " +
                      E(ExtentText(extent)) + "\" font-family=\"sans-serif\" font-size=\"" +
                      Number(font) + "\"><rect class=\"sea\" x=\"" + Number(left) + "\" y=\"" +
                      Number(-top) + "\" width=\"" + Number(width) + "\" height=\"" +
                      Number(height) + "\" fill=\"#eef4fa\"/><g stroke=\"#9bb\" stroke-width=\"" +
                      Number(stroke) + "\" fill=\"#577\">";
    // Longitudes along the bottom, centred on their lines; latitudes at the
    // left, above their lines and above the band of the longitudes. A label
    // that would cross the view's edge is left out (on a world-wide view the
    // 180° lines and the poles).
    const double right = left + width;
    const double bottom = height - top;
    const double margin = font / 4;
    // Starts at the first multiple of step inside the view: with left at 1.5 and a step of 2, the
    // lines run from 2 to 16.
    for (double lon = std::ceil(left / step) * step; lon <= right; lon += step) {
        // Brings a longitude past 180 back to its usual name: 190 gives 730, then 10 after the
        // remainder, then -170, shown as 170°W. Adding 540 keeps the remainder from going negative
        // for the longitudes a view can reach.
        double shown = std::fmod(lon + 540.0, 360.0) - 180.0;
        // The formula turns 180 into -180; on the eastern side it is set back so that the label
        // reads 180°E. The tolerance allows for rounding.
        if (std::fabs(shown + 180.0) < 1e-9 && lon > 0) shown = 180;
        svg += "<line x1=\"" + Number(lon) + "\" y1=\"" + Number(-top) + "\" x2=\"" + Number(lon) +
               "\" y2=\"" + Number(bottom) + "\"/>";
        const std::string label = Number(std::fabs(shown)) + (shown < 0 ? "°W" : shown > 0 ? "°E" : "°");
        const double half = LabelWidth(label, font) / 2;
        // The line has already been added, so only the label is skipped.
        if (lon - half < left + margin || lon + half > right - margin) continue;
        svg += "<text class=\"graticule\" stroke=\"none\" text-anchor=\"middle\" x=\"" + Number(lon) +
               "\" y=\"" + Number(bottom - font / 3) + "\">" + label + "</text>";
    }
    const double latitudeFloor = bottom - font / 3 - font - margin;  // the top of the longitudes' band
    // Latitudes run upwards from the bottom of the view and are negated when drawn, because y
    // grows downwards.
    for (double lat = std::ceil((top - height) / step) * step; lat <= top; lat += step) {
        svg += "<line x1=\"" + Number(left) + "\" y1=\"" + Number(-lat) + "\" x2=\"" + Number(right) +
               "\" y2=\"" + Number(-lat) + "\"/>";
        const double baseline = -lat - font / 4;
        // With y growing downwards, the first test finds labels that reach into the band of the
        // longitudes and the second those whose top would cross the upper edge. The line stays in
        // both cases.
        if (baseline > latitudeFloor || baseline - font < -top + margin) continue;
        svg += "<text class=\"graticule\" stroke=\"none\" x=\"" + Number(left + margin) + "\" y=\"" +
               Number(baseline) + "\">" + Number(std::fabs(lat)) + (lat < 0 ? "°S" : lat > 0 ? "°N" : "°") +
               "</text>";
    }
    // A tiny extent still shows: at least a hundredth of the view across.
    const double boxWidth = std::max(east - west, height / 100);
    // The minimum is three pixels in the drawing. The box is placed by its north-west corner, so a
    // widened box keeps that corner exact and grows to the east and south.
    const double boxHeight = std::max(north - south, height / 100);
    svg += "</g><rect class=\"extent\" x=\"" + Number(west) + "\" y=\"" + Number(-north) +
           "\" width=\"" + Number(boxWidth) + "\" height=\"" + Number(boxHeight) +
           "\" fill=\"#d9480f\" fill-opacity=\"0.3\" stroke=\"#d9480f\" stroke-width=\"" +
           Number(stroke * 3) + "\"/>";
    return svg + "</svg>";
}

// The form gets empty parameters, so its fields start blank.
std::string LandingHtml(const Site& site) {
    return Shell(site.title,
                 "<h1>" + E(site.title) + "</h1>" + Nav(site) + SearchForm(site, {}) +
                     "<ul><li><a href=\"" + E(site.ItemsUrl() + "?f=html") +
                     "\">Browse every record</a></li><li><a href=\"" +
                     E(site.Url("/collections/") + kCollectionId + "?f=html") +
                     "\">The collection</a></li><li><a href=\"" +
                     E(site.Url("/conformance?f=html")) + "\">Conformance</a></li><li><a href=\"" +
                     E(site.Url("/?f=json")) + "\">This page as JSON</a></li></ul>"
                     "<p>Search from QGIS MetaSearch or any CSW client at <code>" +
                     E(site.CswUrl()) + "</code>.</p>");
}

std::string ConformanceHtml(const Site& site) {
    std::string list;
    for (const std::string& conformance : ConformanceClasses()) list += "<li>" + E(conformance) + "</li>";
    return Shell("Conformance", "<h1>Conformance</h1>" + Nav(site) + "<ul>" + list + "</ul>");
}

std::string CollectionHtml(const Site& site) {
    return Shell(site.title, "<h1>" + E(site.title) + "</h1>" + Nav(site) +
                                 "<p>Every registered datasource (type <em>series</em>) and dataset "
                                 "(type <em>dataset</em>).</p>" + SearchForm(site, {}) +
                                 "<p><a href=\"" + E(site.ItemsUrl() + "?f=html") +
                                 "\">Browse the records</a></p>");
}

// The page holds the records to show and the number of all matches, the request holds the offset
// and limit behind them, and params holds the query parameters, from which the links are built so
// that a search survives paging.
std::string ItemsHtml(const Site& site, const Page& page, const ItemsRequest& request,
                      const Params& params) {
    std::string body = "<h1>Records</h1>" + Nav(site) + SearchForm(site, params);
    // Offsets count from 0 but people count from 1: offset 20 with ten records reads "showing 21
    // to 30", and the list is numbered from 21 as well. 0 marks an empty page, where the list
    // start falls back to 1.
    const std::size_t first = page.records.empty() ? 0 : request.offset + 1;
    body += "<p class=\"meta\" id=\"matched\">" + std::to_string(page.matched) + " records match; " +
            (page.records.empty() ? std::string("none shown")
                                  : "showing " + std::to_string(first) + " to " +
                                        std::to_string(request.offset + page.records.size())) +
            ".</p><ol class=\"records\" start=\"" + std::to_string(first ? first : 1) + "\">";
    for (const Record& record : page.records) {
        body += "<li data-id=\"" + E(record.id) + "\"><a href=\"" + E(site.ItemUrl(record.id) + "?f=html") +
                "\">" + E(record.Title()) + "</a> <span class=\"meta\">" + E(record.type);
        if (record.key.dataset) body += " · " + E(record.key.name);
        body += " · " + E(record.sourceIdentity) + "</span>";
        const std::string abstract = record.Abstract();
        // Shortened before it is escaped; the other way round, the cut could fall inside an escape
        // sequence and break the markup.
        if (!abstract.empty()) body += "<br>" + E(Shortened(abstract, 240));
        body += "</li>";
    }
    body += "</ol><nav class=\"paging\">";
    // Sets f=html so that the paging links stay on HTML pages even where params does not name the
    // format.
    Params page_params = With(params, "f", "html");
    if (request.offset > 0) {
        // Going back stops at 0: offset 10 with a limit of 20 leads to the first page rather than
        // below zero.
        const std::size_t previous = request.offset > request.limit ? request.offset - request.limit : 0;
        body += "<a rel=\"prev\" href=\"" +
                E(site.ItemsUrl() + QueryString(With(page_params, "offset", std::to_string(previous)))) +
                "\">Previous</a>";
    }
    // Compares the end of what is shown with the total, so an offset beyond the last match offers
    // no next page. The link itself moves on by the limit, not by the number of records shown.
    if (request.offset + page.records.size() < page.matched)
        body += "<a rel=\"next\" href=\"" +
                E(site.ItemsUrl() + QueryString(With(page_params, "offset",
                                                     std::to_string(request.offset + request.limit)))) +
                "\">Next</a>";
    // The other parameters stay, the offset included, so the link asks for the same page as JSON.
    Params json = params;
    json.erase("f");
    body += "<a href=\"" + E(site.ItemsUrl() + QueryString(With(json, "f", "json"))) +
            "\">As JSON</a></nav>";
    return Shell("Records", body);
}

std::string RecordHtml(const Site& site, const Record& record) {
    std::string rows;
    // Escapes both cells and leaves out a row whose value is empty, so the calls below need no
    // checks of their own. A count of 0 still shows, because its text is "0".
    auto row = [&](const std::string& name, const std::string& value) {
        if (!value.empty()) rows += "<tr><th>" + E(name) + "</th><td>" + E(value) + "</td></tr>";
    };
    row("Id", record.id);
    row("Type", record.type);
    row("Datasource", record.sourceIdentity);
    // The geometry type and record count appear only for datasets; a datasource shows its
    // description instead.
    if (record.key.dataset) {
        row("Dataset", record.key.name);
        row("Geometry type code", std::to_string(record.datasetType));
        row("Records", std::to_string(record.recordCount));
    } else {
        row("Description", record.describer);
    }
    row("Abstract", record.fields.abstract);
    std::string keywords;
    for (const std::string& keyword : record.fields.keywords)
        keywords += (keywords.empty() ? "" : ", ") + keyword;
    row("Keywords", keywords);
    row("Date", record.fields.date);
    row("Document identifier", record.fields.identifier);
    row("Document schema", SchemaName(record.fields.schema));
    if (record.extent) row("Extent (west, south, east, north)", ExtentText(*record.extent));
    std::string body = "<h1>" + E(record.Title()) + "</h1>" + Nav(site) + "<table>" + rows + "</table>";
    if (record.extent) body += "<h2>Extent</h2>" + ExtentSvg(*record.extent);
    body += "<h2>Metadata document</h2><p>";
    // Without a stored document there is nothing to link to, so the page gives the recorded reason
    // in that place.
    if (!record.document.empty())
        body += "<a id=\"document\" type=\"application/xml\" href=\"" +
                E(site.ItemUrl(record.id) + "?f=xml") + "\">The whole document (XML)</a> · ";
    else
        body += E(record.documentProblem) + " · ";
    body += "<a href=\"" + E(site.ItemUrl(record.id) + "?f=json") + "\">This record as JSON</a></p>";
    return Shell(record.Title(), body);
}

// The message is plain text and is escaped here. There is no Site to build links from, so an error
// page has no navigation.
std::string ErrorHtml(int status, const std::string& message) {
    return Shell("Error " + std::to_string(status),
                 "<h1>Error " + std::to_string(status) + "</h1><p>" + E(message) + "</p>");
}

}  // namespace zrmeta::serve
