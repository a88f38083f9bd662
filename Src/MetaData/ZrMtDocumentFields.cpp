/*
 * Turns a parsed metadata document into a flat set of fields: schema code, title, abstract,
 * identifier, date, extent, keywords and texts. ReadDocumentFields drives it, and nearly every
 * lookup rests on one depth-first walk whose visitor stops it by returning true. Lookups take
 * lists of element names, so one path serves ISO, FGDC and Dublin Core documents alike. Dates and
 * numbers are checked strictly, and what does not parse counts as absent, so the search moves on
 * to the next candidate. Nothing here reports an error: a field that is not found stays empty.
 */
#include "ZrMtDocumentFields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "ZrMtDatasourceExtent.h"

namespace ZRK {

namespace {

// Depth first, in document order; stops when visit returns true.
template <typename Visit>
bool Walk(const XmlNode& node, Visit&& visit) {
    if (visit(node)) return true;
    for (const XmlNode& child : node.children)
        if (Walk(child, visit)) return true;
    return false;
}

// The names are a set, not a ranking: the element that comes first in the document wins, whichever
// name it has. The pointer returned points into root's tree and is null when nothing matches.
const XmlNode* First(const XmlNode& root, std::initializer_list<const char*> names) {
    const XmlNode* found = nullptr;
    Walk(root, [&](const XmlNode& node) {
        for (const char* name : names)
            if (node.LocalName() == name) {
                found = &node;
                return true;
            }
        return false;
    });
    return found;
}

// The element's text, or that of its first descendant with one: ISO 19139
// writes a title's text in a gco:CharacterString inside it.
std::string TextOf(const XmlNode* node) {
    if (!node) return "";
    std::string text;
    Walk(*node, [&](const XmlNode& n) {
        text = n.text;
        return !text.empty();
    });
    // A code list value stands in for an empty code element.
    if (text.empty()) {
        // A second walk, so that real text anywhere below the node wins over a code list value
        // nearer the top.
        Walk(*node, [&](const XmlNode& n) {
            text = n.Attribute("codeListValue");
            return !text.empty();
        });
    }
    return text;
}

// Here the order of names is a ranking, unlike in First. Only the first element of each name is
// looked at: with "abstract" and "description", an empty first abstract leads to the description,
// even if a second abstract has text.
std::string FirstText(const XmlNode& root, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string text = TextOf(First(root, {name}));
        if (!text.empty()) return text;
    }
    return "";
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The root's name alone cannot tell ISO 19139 from ISO 19115-3, as both use MD_Metadata, so the
// namespace decides. FGDC's plain "metadata" root must have no namespace and a known child; the
// Dublin Core roots go by name only.
std::string SchemaOf(const XmlNode& root) {
    const std::string& ns = root.ns;
    if (root.name == "MD_Metadata" && ns == "http://www.isotc211.org/2005/gmd") return "iso19139";
    if (root.name == "MI_Metadata" &&
        (ns == "http://www.isotc211.org/2005/gmi" || StartsWith(ns, "http://standards.iso.org/iso/19115/-2/")))
        return "iso19115-2";
    if (root.name == "MD_Metadata" && StartsWith(ns, "http://standards.iso.org/iso/19115/-3/"))
        return "iso19115-3";
    if (root.name == "metadata" && ns.empty() && (root.Child("idinfo") || root.Child("metainfo")))
        return "fgdc";
    if (root.name == "Record" || root.name == "dc" || root.name == "RDF" || root.name == "record" ||
        root.name == "SummaryRecord" || root.name == "BriefRecord")
        return "dc";
    return "";
}

// ---- dates ----

bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    // Checked before any character is read, so callers may pass positions past the end. On failure
    // value may be left untouched or partly built, so use it only after true.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The month must already be 1 to 12, as it indexes the table. 1900 divides by 100 but not by 400,
// so its February has 28 days; that of 2000 has 29.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "hh:mm[:ss[.fff]]" then "Z", "+hh:mm", "-hh:mm" or nothing, from at; the
// normalised text, or empty when it is no time of day.
std::string ReadTime(const std::string& text, std::size_t at) {
    int hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 2, hour) || at + 2 >= text.size() || text[at + 2] != ':' ||
        !Digits(text, at + 3, 2, minute) || hour > 23 || minute > 59)
        return "";
    std::size_t i = at + 5;
    if (i < text.size() && text[i] == ':') {
        if (!Digits(text, i + 1, 2, second) || second > 59) return "";
        i += 3;
    }
    // Seconds are always written: "09:30" becomes "09:30:00". The padding restores the zero lost
    // in the number, so 5 gives "05".
    std::string time = text.substr(at, 5) + ":" + (second < 10 ? "0" : "") + std::to_string(second);
    if (i < text.size() && text[i] == '.') {
        const std::size_t digits = text.find_first_not_of("0123456789", i + 1);
        const std::size_t end = digits == std::string::npos ? text.size() : digits;
        // A point with no digit after it is refused; the fraction is otherwise kept at its full
        // length.
        if (end == i + 1) return "";
        time += text.substr(i, end - i);
        i = end;
    }
    if (i == text.size()) return time;
    if (text[i] == 'Z' && i + 1 == text.size()) return time + "Z";
    int zoneHour = 0, zoneMinute = 0;
    // The length is compared before text[i + 3] is read, which keeps that index inside the text.
    // The offset is kept as written, not converted to UTC.
    if ((text[i] == '+' || text[i] == '-') && i + 6 == text.size() && Digits(text, i + 1, 2, zoneHour) &&
        text[i + 3] == ':' && Digits(text, i + 4, 2, zoneMinute) && zoneHour <= 23 && zoneMinute <= 59)
        return time + text.substr(i);
    return "";
}

// The text of a date element: ISO writes it in a gco:Date or gco:DateTime
// inside, FGDC and Dublin Core as the element's own text.
std::string DateTextOf(const XmlNode& node) {
    for (const XmlNode& child : node.children)
        if (child.name == "Date" || child.name == "DateTime") return child.text;
    return node.text;
}

// The first real date among the elements of that name, in document order;
// for a CI_Date the one its date element holds.
std::string FirstDate(const XmlNode& root, const char* name) {
    std::string date;
    Walk(root, [&](const XmlNode& node) {
        if (node.name != name) return false;
        const XmlNode* holder = node.name == "CI_Date" ? node.Child("date") : &node;
        // An unreadable date leaves this empty and the walk goes on. That also passes over an ISO
        // citation's outer date element, which wraps a CI_Date, to reach the inner one with the
        // gco:Date.
        if (holder) date = ReadDate(DateTextOf(*holder));
        return !date.empty();
    });
    return date;
}

}  // namespace

// The metadata's own date first (ISO 19139 dateStamp, ISO 19115-3 dateInfo,
// FGDC metd, Dublin Core), else the resource's (ISO citation dates, whose
// date elements hold a gco:Date; FGDC publication and calendar dates).
std::string ReadDocumentDate(const XmlNode& root) {
    // The order is the ranking: a later name counts only when no element of any earlier name held
    // a real date.
    for (const char* name : {"dateStamp", "dateInfo", "metd", "modified", "date", "pubdate",
                             "caldate"}) {
        std::string date;
        if (std::string(name) == "dateInfo") {
            Walk(root, [&](const XmlNode& node) {
                // CI_Date is searched only below a dateInfo, since from the root it would also
                // find the citation dates of the resource.
                if (node.name == "dateInfo") date = FirstDate(node, "CI_Date");
                return !date.empty();
            });
        } else {
            date = FirstDate(root, name);
        }
        if (!date.empty()) return date;
    }
    return "";
}

namespace {

// The whole text must be one finite number: "12.5E" gives nothing, nor do "nan" and "inf", which
// strtod itself accepts.
std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The union of the document's geographic bounding boxes, each read from the
// edge elements in document order (an edge given again starts the next box),
// as the library places a datasource by its document when it searches.
std::optional<Extent> ExtentOf(const XmlNode& root) {
    // West, south, east, north: the position is both the index into edges and the bit in given,
    // and close fills the Extent in the same order.
    static const char* const sets[2][4] = {
        {"westBoundLongitude", "southBoundLatitude", "eastBoundLongitude", "northBoundLatitude"},
        {"westbc", "southbc", "eastbc", "northbc"}};
    std::vector<Extent> boxes;
    double edges[4] = {0, 0, 0, 0};
    int given = 0;
    // Drops an incomplete or out-of-range box, but clears the mask either way, so old values left
    // in edges are never used.
    const auto close = [&] {
        const Extent box{edges[0], edges[1], edges[2], edges[3]};
        if (given == 0xF && mt::InRange(box)) boxes.push_back(box);
        given = 0;
    };
    Walk(root, [&](const XmlNode& node) {
        for (const auto& names : sets)
            for (int edge = 0; edge < 4; ++edge) {
                if (node.LocalName() != names[edge]) continue;
                const auto value = Number(TextOf(&node));
                if (!value) return false;
                // After west, south and east the mask is 7; another west closes that box, which is
                // dropped for not being 15, and starts a new one with mask 1.
                if (given & (1 << edge)) close();
                edges[edge] = *value;
                given |= 1 << edge;
                if (given == 0xF) close();
                return false;
            }
        return false;
    });
    Extent all;
    if (!mt::UnionOf(boxes, all)) return std::nullopt;
    return all;
}

}  // namespace

DocumentFields ReadDocumentFields(const XmlNode& document) {
    DocumentFields fields;
    fields.schema = SchemaOf(document);
    // Looked up first so that a title or abstract elsewhere, ahead of the identification section,
    // does not win; the whole document is only the fallback.
    const XmlNode* identification = First(document, {"identificationInfo", "idinfo"});
    const XmlNode& described = identification ? *identification : document;
    fields.title = FirstText(described, {"title"});
    if (fields.title.empty()) fields.title = FirstText(document, {"title"});
    fields.abstract = FirstText(described, {"abstract", "description"});
    if (fields.abstract.empty()) fields.abstract = FirstText(document, {"abstract", "description"});
    fields.identifier = FirstText(document, {"fileIdentifier", "metadataIdentifier", "datasetid",
                                             "identifier"});
    fields.date = ReadDocumentDate(document);
    fields.extent = ExtentOf(document);
    Walk(document, [&](const XmlNode& node) {
        const std::string_view local = node.LocalName();
        if (local == "keyword" || local == "themekey" || local == "placekey" ||
            local == "stratkey" || local == "tempkey" || local == "subject") {
            const std::string text = TextOf(&node);
            if (!text.empty()) fields.keywords.push_back(text);
        }
        // Only the element's own text, so a parent does not repeat its children's. Keyword texts
        // land here too, and duplicates are kept in both lists.
        if (!node.text.empty()) fields.texts.push_back(node.text);
        return false;
    });
    return fields;
}

// An unknown code, the empty one included, comes back unchanged.
std::string SchemaName(const std::string& schema) {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"iso19139", "ISO 19139"},   {"iso19115-2", "ISO 19115-2"}, {"iso19115-3", "ISO 19115-3"},
        {"fgdc", "FGDC CSDGM"},      {"dc", "Dublin Core"}};
    for (const auto& [code, name] : names)
        if (code == schema) return name;
    return schema;
}

// Returns the date in its dashed form at the precision given, or empty when it is not a real date.
// "20240229" gives "2024-02-29", while "20230229" gives nothing, as that February has 28 days.
std::string ReadDate(const std::string& text) {
    int year = 0, month = 0, day = 0;
    if (!Digits(text, 0, 4, year) || year == 0) return "";
    const std::string yyyy = text.substr(0, 4);
    if (text.size() == 4) return yyyy;
    // FGDC: YYYYMM and YYYYMMDD.
    if (text.size() == 6 || text.size() == 8) {
        if (!Digits(text, 4, 2, month) || month < 1 || month > 12) return "";
        if (text.size() == 6) return yyyy + "-" + text.substr(4, 2);
        if (!Digits(text, 6, 2, day) || day < 1 || day > DaysInMonth(year, month)) return "";
        return yyyy + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
    }
    // The text is longer than four characters by now, so text[4] exists; the length tests below do
    // the same for text[7] and text[10].
    if (text[4] != '-' || !Digits(text, 5, 2, month) || month < 1 || month > 12) return "";
    if (text.size() == 7) return text;
    if (text[7] != '-' || !Digits(text, 8, 2, day) || day < 1 || day > DaysInMonth(year, month))
        return "";
    if (text.size() == 10) return text;
    if (text[10] != 'T') return "";
    const std::string time = ReadTime(text, 11);
    // The first eleven characters include the "T": "2024-05-01T09:30Z" becomes
    // "2024-05-01T09:30:00Z". A bad time voids the whole text rather than leaving the day alone.
    return time.empty() ? "" : text.substr(0, 11) + time;
}

}  // namespace ZRK
