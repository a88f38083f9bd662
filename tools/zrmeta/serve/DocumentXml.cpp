// Records in the ISO schemas: stored documents as the export writes them,
// and ISO 19139 made from a record's fields where its document is written
// in another schema.

#include "DocumentXml.h"
#include "ZrMtDocumentFields.h"
#include "ZrMtXmlTree.h"

#include <cstdio>


namespace zrmeta::serve {

using ZRK::Extent;
using ZRK::DocumentFields;
using ZRK::SchemaName;
using ZRK::XmlParse;
using ZRK::EscapeXml;

namespace {

constexpr const char* kCodeLists = "http://standards.iso.org/iso/19139/resources/gmxCodelists.xml#";

// The export's own text of the top element: its namespace declarations,
// prefixes and content exactly as stored. What stands around it (a document
// type declaration, comments) cannot stand inside an answer.
std::string StoredTopElement(const Record& record) {
    // The parser gives the element's bounds as offsets into the document text. An empty result
    // means that there is no usable top element, and IsoRecordXml tests for that rather than for
    // an error.
    const XmlParse& parsed = record.parsed;
    // The bounds are checked before they are subtracted: an end at or before the beginning would
    // wrap the unsigned length, and an end past the document would quietly give a shorter, broken
    // element.
    if (!parsed.ok || parsed.rootEnd <= parsed.rootBegin || parsed.rootEnd > record.document.size())
        return "";
    return record.document.substr(parsed.rootBegin, parsed.rootEnd - parsed.rootBegin);
}

// Only text is escaped. The element names go in as they are, so callers must pass valid prefixed
// XML names.
std::string Text(const std::string& name, const std::string& type, const std::string& text) {
    return "<" + name + "><" + type + ">" + EscapeXml(text) + "</" + type + "></" + name + ">";
}

std::string CharacterString(const std::string& name, const std::string& text) {
    // An empty text gives an element without content that carries a nilReason, since an empty
    // gco:CharacterString would claim that a value is there.
    if (text.empty()) return "<" + name + " gco:nilReason=\"missing\"/>";
    return Text(name, "gco:CharacterString", text);
}

std::string Code(const std::string& name, const std::string& list, const std::string& value) {
    // The code list address takes the name without its prefix: "gmd:MD_ScopeCode" ends as
    // "#MD_ScopeCode". For a name without a colon, find gives npos, npos + 1 wraps to 0, and the
    // whole name is used.
    return "<" + name + "><" + list + " codeList=\"" + kCodeLists + list.substr(list.find(':') + 1) +
           "\" codeListValue=\"" + EscapeXml(value) + "\">" + EscapeXml(value) + "</" + list + "></" +
           name + ">";
}

// As xs:decimal writes numbers: digits and a point, never an exponent.
std::string Decimal(const std::string& name, double value) {
    char text[64];
    // Fixed notation with ten decimals keeps exponents out, which xs:decimal does not allow.
    std::snprintf(text, sizeof text, "%.10f", value);
    std::string digits = text;
    // A finite number printed this way has a point, so the erasing stops there at the latest:
    // "10.0000000000" becomes "10." and then "10", while "9.5000000000" becomes "9.5".
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.back() == '.') digits.pop_back();
    // A tiny negative value such as -0.00000000001 rounds to "-0.0000000000" and would be left as
    // "-0".
    if (digits == "-0") digits = "0";
    return Text(name, "gco:Decimal", digits);
}

// A date as gco:Date (a year, a month or a day) or gco:DateTime.
std::string DateStamp(const std::string& date) {
    if (date.empty()) return "<gmd:dateStamp gco:nilReason=\"missing\"/>";
    // The letter T alone decides the type; the date itself is not checked here.
    const bool withTime = date.find('T') != std::string::npos;
    return Text("gmd:dateStamp", withTime ? "gco:DateTime" : "gco:Date", date);
}

std::string BoundingBox(const Extent& e) {
    // The schema fixes the order west, east, south, north. A west greater than east is written as
    // it stands, not reordered.
    return "<gmd:extent><gmd:EX_Extent><gmd:geographicElement><gmd:EX_GeographicBoundingBox>" +
           Decimal("gmd:westBoundLongitude", e.west) + Decimal("gmd:eastBoundLongitude", e.east) +
           Decimal("gmd:southBoundLatitude", e.south) + Decimal("gmd:northBoundLatitude", e.north) +
           "</gmd:EX_GeographicBoundingBox></gmd:geographicElement></gmd:EX_Extent></gmd:extent>";
}

std::string OnlineDocument(const Site& site, const Record& record) {
    // The query is joined to the item's URL before the whole is escaped.
    return "<gmd:distributionInfo><gmd:MD_Distribution><gmd:transferOptions>"
           "<gmd:MD_DigitalTransferOptions><gmd:onLine><gmd:CI_OnlineResource>"
           "<gmd:linkage><gmd:URL>" + EscapeXml(site.ItemUrl(record.id) + "?f=xml") +
           "</gmd:URL></gmd:linkage>" + CharacterString("gmd:protocol", "WWW:LINK") +
           CharacterString("gmd:name", "The stored metadata document") +
           CharacterString("gmd:description",
                           "The record's whole metadata document (" + SchemaName(record.fields.schema) +
                               ")") +
           "</gmd:CI_OnlineResource></gmd:onLine></gmd:MD_DigitalTransferOptions>"
           "</gmd:transferOptions></gmd:MD_Distribution></gmd:distributionInfo>";
}

// What ISO 19139 asks of every record, filled from the fields the record
// has; what it lacks is marked missing rather than made up.
std::string MadeFromFields(const Site& site, const Record& record) {
    // The ISO schema defines these elements as sequences, so the order of the appends below is
    // part of the format. A new element must go in at its place in the sequence, not simply at the
    // end.
    const DocumentFields& f = record.fields;
    std::string out = "<gmd:MD_Metadata xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
                      "xmlns:gco=\"http://www.isotc211.org/2005/gco\">";
    out += CharacterString("gmd:fileIdentifier", f.identifier.empty() ? record.id : f.identifier);
    out += Code("gmd:hierarchyLevel", "gmd:MD_ScopeCode", record.type);
    out += "<gmd:contact gco:nilReason=\"missing\"/>";
    out += DateStamp(f.date);
    out += "<gmd:identificationInfo><gmd:MD_DataIdentification><gmd:citation><gmd:CI_Citation>";
    out += CharacterString("gmd:title", record.Title());
    out += "<gmd:date gco:nilReason=\"unknown\"/>";
    out += "</gmd:CI_Citation></gmd:citation>";
    out += CharacterString("gmd:abstract", record.Abstract());
    // gmd:MD_Keywords requires at least one keyword, so the whole group is left out when there is
    // none.
    if (!f.keywords.empty()) {
        out += "<gmd:descriptiveKeywords><gmd:MD_Keywords>";
        for (const std::string& keyword : f.keywords) out += CharacterString("gmd:keyword", keyword);
        out += "</gmd:MD_Keywords></gmd:descriptiveKeywords>";
    }
    out += "<gmd:language gco:nilReason=\"unknown\"/>";
    if (record.extent) out += BoundingBox(*record.extent);
    out += "</gmd:MD_DataIdentification></gmd:identificationInfo>";
    if (!record.document.empty()) out += OnlineDocument(site, record);
    return out + "</gmd:MD_Metadata>";
}

}  // namespace

// The URI must match exactly, letter case included. Comparing through OutputSchemaUri keeps both
// directions in agreement; a new schema needs an entry in this list and a case there.
std::optional<RecordSchema> OutputSchemaNamed(const std::string& uri) {
    for (RecordSchema schema :
         {RecordSchema::DublinCore, RecordSchema::Iso19139, RecordSchema::Iso19115Part3})
        if (uri == OutputSchemaUri(schema)) return schema;
    return std::nullopt;
}

const char* OutputSchemaUri(RecordSchema schema) {
    switch (schema) {
        case RecordSchema::Iso19139: return kIso19139Schema;
        case RecordSchema::Iso19115Part3: return kIso19115Part3Schema;
        default: return kCswRecordSchema;
    }
}

std::optional<std::string> IsoRecordXml(const Site& site, const Record& record, RecordSchema schema) {
    const std::string& stored = record.fields.schema;
    const std::string top = StoredTopElement(record);
    if (schema == RecordSchema::Iso19115Part3) {
        // There is no fallback for ISO 19115-3: a record in another schema, or one whose top
        // element could not be taken, has no such form.
        if (stored != "iso19115-3" || top.empty()) return std::nullopt;
        return top;
    }
    if (schema != RecordSchema::Iso19139) return std::nullopt;
    // A stored ISO 19139 document without a usable top element is not refused; it falls through to
    // the version made from the fields.
    if ((stored == "iso19139" || stored == "iso19115-2") && !top.empty()) return top;
    return MadeFromFields(site, record);
}

}  // namespace zrmeta::serve
