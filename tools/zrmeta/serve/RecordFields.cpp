/*
 * Reads a parsed metadata tree into the flat DocumentFields that the rest of the server shows and
 * searches. ReadDocumentFields drives it: it names the schema from the root, looks for title and
 * abstract in the identification section before the whole document, then gathers extent, keywords
 * and texts. Lookups go by local element name through Walk, so among elements of one name the
 * first in document order wins. Nothing is kept between calls, and a field that is not found stays
 * empty.
 */
#include "RecordFields.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>

namespace zrmeta::serve {

namespace {

// Depth first, in document order; stops when visit returns true.
bool Walk(const XmlNode& node, const std::function<bool(const XmlNode&)>& visit) {
    if (visit(node)) return true;
    for (const XmlNode& child : node.children)
        if (Walk(child, visit)) return true;
    return false;
}

// One walk tests all the names at once, so document order decides between them, not their order in
// the list. The result points into root's tree and is valid only as long as that tree; null means
// no match.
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
    // Each visited node overwrites text, so it ends as the first non-empty one, or empty when the
    // whole subtree has none.
    Walk(*node, [&](const XmlNode& n) {
        text = n.text;
        return !text.empty();
    });
    // A code list value stands in for an empty code element.
    if (text.empty()) {
        Walk(*node, [&](const XmlNode& n) {
            text = n.Attribute("codeListValue");
            return !text.empty();
        });
    }
    return text;
}

// Here the order of names is a preference: each gets its own search, and the next is tried only
// when the first element of that name yields no text.
std::string FirstText(const XmlNode& root, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string text = TextOf(First(root, {name}));
        if (!text.empty()) return text;
    }
    return "";
}

std::string SchemaOf(const XmlNode& root) {
    const std::string local = root.LocalName();
    if (local == "MD_Metadata" || local == "MI_Metadata") {
        // Both ISO encodings use the same local root names, so the prefix or the namespace has to
        // tell them apart.
        const bool part3 = root.name.rfind("mdb:", 0) == 0 ||
                           root.Attribute("mdb").find("19115/-3") != std::string::npos;
        return part3 ? "iso19115-3" : "iso19139";
    }
    // "metadata" is too common a root name to mean FGDC by itself, so one of its typical sections
    // must be there too.
    if (local == "metadata" && (root.Child("idinfo") || root.Child("metainfo"))) return "fgdc";
    if (local == "Record" || local == "dc" || local == "RDF" || local == "record" ||
        local == "SummaryRecord" || local == "BriefRecord")
        return "dc";
    return "";
}

std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left over after the number, as in "12 m", fails the end test; "inf" and "nan" parse but
    // are not finite.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Extent> ExtentOf(const XmlNode& root) {
    const char* sets[2][4] = {
        {"westBoundLongitude", "southBoundLatitude", "eastBoundLongitude", "northBoundLatitude"},
        {"westbc", "southbc", "eastbc", "northbc"}};
    // The ISO names are tried before the FGDC ones. A set with a missing, unreadable or
    // out-of-range bound is passed over as a whole, so bounds of the two sets never mix.
    for (const auto& names : sets) {
        const auto west = Number(TextOf(First(root, {names[0]})));
        const auto south = Number(TextOf(First(root, {names[1]})));
        const auto east = Number(TextOf(First(root, {names[2]})));
        const auto north = Number(TextOf(First(root, {names[3]})));
        if (!west || !south || !east || !north) continue;
        // Testing south from below and north from above is enough, since south may not exceed
        // north. West may exceed east: 170 to -170 is kept.
        if (std::fabs(*west) > 180 || std::fabs(*east) > 180 || *south < -90 || *north > 90 ||
            *south > *north)
            continue;
        return Extent{*west, *south, *east, *north};
    }
    return std::nullopt;
}

}  // namespace

DocumentFields ReadDocumentFields(const XmlNode& document) {
    DocumentFields fields;
    fields.schema = SchemaOf(document);
    const XmlNode* identification = First(document, {"identificationInfo", "idinfo"});
    const XmlNode& described = identification ? *identification : document;
    // Searching the section first keeps a title that stands earlier in the document, outside the
    // section, from being taken.
    fields.title = FirstText(described, {"title"});
    if (fields.title.empty()) fields.title = FirstText(document, {"title"});
    fields.abstract = FirstText(described, {"abstract", "description"});
    if (fields.abstract.empty()) fields.abstract = FirstText(document, {"abstract", "description"});
    fields.identifier = FirstText(document, {"fileIdentifier", "metadataIdentifier", "datasetid",
                                             "identifier"});
    fields.date = FirstText(document, {"dateStamp", "dateInfo", "metd", "modified", "date",
                                       "pubdate"});
    // FGDC writes dates as YYYYMMDD.
    if (fields.date.size() == 8 && fields.date.find_first_not_of("0123456789") == std::string::npos)
        fields.date = fields.date.substr(0, 4) + "-" + fields.date.substr(4, 2) + "-" +
                      fields.date.substr(6, 2);
    fields.extent = ExtentOf(document);
    Walk(document, [&](const XmlNode& node) {
        const std::string local = node.LocalName();
        if (local == "keyword" || local == "themekey" || local == "placekey" ||
            local == "stratkey" || local == "tempkey" || local == "subject") {
            const std::string text = TextOf(&node);
            if (!text.empty()) fields.keywords.push_back(text);
        }
        // Only the node's own text is added, not TextOf, so a nested text enters the list once, at
        // the element that holds it.
        if (!node.text.empty()) fields.texts.push_back(node.text);
        // Returning false keeps the walk going through the whole tree.
        return false;
    });
    return fields;
}

}  // namespace zrmeta::serve
