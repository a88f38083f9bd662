// CSW 2.0.2 answers: capabilities, record descriptions, records in Dublin
// Core or as their stored documents, exception reports.

#include <ctime>

#include "Catalogue.h"
#include "Csw.h"
#include "DocumentXml.h"
#include "ZrMtDocumentFields.h"
#include "ZrMtXmlTree.h"

namespace zrmeta::serve {

using ZRK::Extent;
using ZRK::EscapeXml;

namespace {

// Builds the XML answers to CSW requests as strings. AnswerCsw parses the request, and then
// Capabilities and DescribeRecord answer from fixed text and the list of schemas, while GetRecords
// and GetRecordById read a Catalogue and pass each record to WriteRecord. That writes Dublin Core
// itself and takes the ISO forms from IsoRecordXml. What the capabilities advertise is written out
// by hand, so it has to be kept in step with what the request parser accepts.
constexpr const char* kXml = "application/xml";
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kCswNamespaces =
    " xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:dct=\"http://purl.org/dc/terms/\""
    " xmlns:ows=\"http://www.opengis.net/ows\""
    " xmlns:ogc=\"http://www.opengis.net/ogc\""
    " xmlns:gml=\"http://www.opengis.net/gml\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Escapes the text but not the name, so the name must be a literal from the code and never a value
// from a record or a request.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + EscapeXml(text) + "</" + name + ">";
}

std::string Number(double value) {
    char text[64];
    // Ten significant digits without trailing zeros: 12.50 is written as 12.5 and 179.123456789 as
    // 179.1234568.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Latitude first, as the urn of EPSG 4326 orders its axes.
std::string BoundingBox(const Extent& e) {
    // An extent with west -10, south 40, east 5 and north 50 gives the corners "40 -10" and "50
    // 5".
    return "<ows:BoundingBox crs=\"urn:ogc:def:crs:EPSG::4326\"><ows:LowerCorner>" + Number(e.south) +
           " " + Number(e.west) + "</ows:LowerCorner><ows:UpperCorner>" + Number(e.north) + " " +
           Number(e.east) + "</ows:UpperCorner></ows:BoundingBox>";
}

// Each set contains the one below it: brief, then summary, then full. Any set other than brief or
// summary is written as a full csw:Record. The namespaces argument goes straight after the element
// name and so must begin with a space; it stays empty when an enclosing response declares the
// prefixes already.
std::string DublinCore(const Site& site, const Record& record, const std::string& set,
                       const char* namespaces = "") {
    const std::string element =
        set == "brief" ? "csw:BriefRecord" : set == "summary" ? "csw:SummaryRecord" : "csw:Record";
    std::string out = "<" + element + namespaces + ">";
    out += Element("dc:identifier", record.id);
    out += Element("dc:title", record.Title());
    out += Element("dc:type", record.type);
    if (set != "brief") {
        for (const std::string& keyword : record.fields.keywords) out += Element("dc:subject", keyword);
        if (!record.fields.schema.empty()) out += Element("dc:format", record.fields.schema);
        if (!record.fields.date.empty()) out += Element("dct:modified", record.fields.date);
        if (!record.Abstract().empty()) out += Element("dct:abstract", record.Abstract());
    }
    if (set == "full") {
        // In a full record the same date appears twice, as dct:modified from the summary part and
        // as dc:date here.
        if (!record.fields.date.empty()) out += Element("dc:date", record.fields.date);
        out += Element("dc:source", record.sourceIdentity);
        if (!record.fields.identifier.empty())
            out += Element("dc:relation", record.fields.identifier);
        // The link is given only when there is a stored document to fetch. It is escaped, because
        // an item URL may hold characters such as an ampersand.
        if (!record.document.empty())
            out += "<dct:references scheme=\"application/xml\">" +
                   EscapeXml(site.ItemUrl(record.id) + "?f=xml") + "</dct:references>";
    }
    // Written for all three sets and last, since the CSW record schema places the bounding box
    // after the Dublin Core elements.
    if (record.extent) out += BoundingBox(*record.extent);
    return out + "</" + element + ">";
}

// A record in the schema asked for; nothing for a record that has no form in
// that schema.
bool WriteRecord(const Site& site, const Record& record, const CswRequest& request,
                 std::string& out) {
    if (request.schema == RecordSchema::DublinCore) {
        out += DublinCore(site, record, request.elementSet);
        return true;
    }
    // The element set has no effect on the ISO forms: they are the same for brief, summary and
    // full. When there is no such form, out is left untouched, so a caller may go on appending to
    // it.
    const auto iso = IsoRecordXml(site, record, request.schema);
    if (!iso) return false;
    out += *iso;
    return true;
}

// The one list that both the capabilities and DescribeRecord run through. A schema added here also
// needs its cases in TypeName and PublishedSchema, whose defaults would otherwise present it as
// csw:Record, and its name in AddDescribedType.
const std::vector<RecordSchema>& EverySchema() {
    static const std::vector<RecordSchema> every = {
        RecordSchema::DublinCore, RecordSchema::Iso19139, RecordSchema::Iso19115Part3};
    return every;
}

// The type name of a schema's records, and where its definition is published.
std::string TypeName(RecordSchema schema) {
    switch (schema) {
        case RecordSchema::Iso19139: return "gmd:MD_Metadata";
        case RecordSchema::Iso19115Part3: return "mdb:MD_Metadata";
        default: return "csw:Record";
    }
}

std::string PublishedSchema(RecordSchema schema) {
    // DescribeRecord pulls this document in with xs:include, which requires it to have the same
    // target namespace as the including schema. Each address must therefore fit the URI that
    // OutputSchemaUri gives for the same schema.
    switch (schema) {
        case RecordSchema::Iso19139: return "http://schemas.opengis.net/iso/19139/20070417/gmd/gmd.xsd";
        case RecordSchema::Iso19115Part3: return "http://standards.iso.org/iso/19115/-3/mdb/2.0/mdb.xsd";
        default: return "http://schemas.opengis.net/csw/2.0.2/record.xsd";
    }
}

std::string Timestamp() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills a local struct; plain gmtime returns a shared buffer that answers written on
    // other threads could overwrite. The time is UTC, as the Z in the format says.
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The parameters are inserted as finished markup, so they must come from Parameter or be escaped
// already. The GET address ends in "?" so that a client can append its key-value pairs; the POST
// address stands without it.
std::string Operation(const Site& site, const std::string& name, const std::string& parameters) {
    const std::string url = EscapeXml(site.CswUrl());
    return "<ows:Operation name=\"" + name + "\"><ows:DCP><ows:HTTP><ows:Get xlink:type=\"simple\" xlink:href=\"" +
           url + "?\"/><ows:Post xlink:type=\"simple\" xlink:href=\"" + url +
           "\"><ows:Constraint name=\"PostEncoding\"><ows:Value>XML</ows:Value></ows:Constraint></ows:Post>"
           "</ows:HTTP></ows:DCP>" +
           parameters + "</ows:Operation>";
}

std::string Parameter(const std::string& name, const std::vector<std::string>& values) {
    std::string out = "<ows:Parameter name=\"" + name + "\">";
    for (const std::string& value : values) out += Element("ows:Value", value);
    return out + "</ows:Parameter>";
}

std::string Capabilities(const Site& site) {
    std::vector<std::string> schemas, typeNames;
    // One loop fills both lists, so every schema offered as an outputSchema has its type name
    // offered as well.
    for (RecordSchema schema : EverySchema()) {
        schemas.push_back(OutputSchemaUri(schema));
        typeNames.push_back(TypeName(schema));
    }
    const std::string common = Parameter("outputFormat", {"application/xml"}) +
                               Parameter("outputSchema", schemas);
    std::string out = kDeclaration;
    // The std::string is needed: a literal and a const char pointer cannot be joined with +.
    out += "<csw:Capabilities version=\"2.0.2\"" + std::string(kCswNamespaces) + ">";
    out += "<ows:ServiceIdentification>" + Element("ows:Title", site.title) +
           Element("ows:Abstract", "The datasources and datasets of a metadata store.") +
           Element("ows:ServiceType", "CSW") + Element("ows:ServiceTypeVersion", "2.0.2") +
           Element("ows:Fees", "none") + Element("ows:AccessConstraints", "none") +
           "</ows:ServiceIdentification>";
    out += "<ows:ServiceProvider>" + Element("ows:ProviderName", "zrmeta") +
           "<ows:ServiceContact/></ows:ServiceProvider>";
    out += "<ows:OperationsMetadata>";
    out += Operation(site, "GetCapabilities", Parameter("sections", {"ServiceIdentification",
                                                                    "ServiceProvider",
                                                                    "OperationsMetadata",
                                                                    "Filter_Capabilities"}));
    out += Operation(site, "DescribeRecord",
                     Parameter("typeName", typeNames) + Parameter("outputFormat", {"application/xml"}) +
                         Parameter("schemaLanguage", {"http://www.w3.org/XML/Schema"}));
    // The queryables listed here must match the names Queryable accepts. ows:BoundingBox is the
    // exception: it is searched with the BBOX operator, and Queryable refuses it as a property
    // name.
    out += Operation(site, "GetRecords",
                     Parameter("typeNames", typeNames) + common +
                         Parameter("resultType", {"hits", "results"}) +
                         Parameter("ElementSetName", {"brief", "summary", "full"}) +
                         Parameter("CONSTRAINTLANGUAGE", {"FILTER"}) +
                         "<ows:Constraint name=\"SupportedDublinCoreQueryables\">" +
                         Element("ows:Value", "csw:AnyText") + Element("ows:Value", "dc:title") +
                         Element("ows:Value", "dct:abstract") + Element("ows:Value", "dc:subject") +
                         Element("ows:Value", "dc:identifier") + Element("ows:Value", "dc:type") +
                         Element("ows:Value", "ows:BoundingBox") + "</ows:Constraint>");
    out += Operation(site, "GetRecordById",
                     common + Parameter("ElementSetName", {"brief", "summary", "full"}));
    out += Parameter("service", {"CSW"}) + Parameter("version", {"2.0.2"});
    out += "</ows:OperationsMetadata>";
    // States what FilterOf can handle: BBOX with an Envelope, the logical operators, Like and
    // EqualTo. An operator added there stays unknown to clients until it is named here.
    out += "<ogc:Filter_Capabilities><ogc:Spatial_Capabilities><ogc:GeometryOperands>"
           "<ogc:GeometryOperand>gml:Envelope</ogc:GeometryOperand></ogc:GeometryOperands>"
           "<ogc:SpatialOperators><ogc:SpatialOperator name=\"BBOX\"/></ogc:SpatialOperators>"
           "</ogc:Spatial_Capabilities><ogc:Scalar_Capabilities><ogc:LogicalOperators/>"
           "<ogc:ComparisonOperators><ogc:ComparisonOperator>Like</ogc:ComparisonOperator>"
           "<ogc:ComparisonOperator>EqualTo</ogc:ComparisonOperator></ogc:ComparisonOperators>"
           "</ogc:Scalar_Capabilities><ogc:Id_Capabilities><ogc:EID/><ogc:FID/></ogc:Id_Capabilities>"
           "</ogc:Filter_Capabilities>";
    return out + "</csw:Capabilities>";
}

// A schema component for each schema asked for (every one when none is):
// the published definition of its records.
std::string DescribeRecord(const CswRequest& request) {
    std::string out = kDeclaration;
    out += "<csw:DescribeRecordResponse" + std::string(kCswNamespaces) + ">";
    for (RecordSchema schema : EverySchema()) {
        // The schemas are walked in the order of EverySchema, not of the request, and each appears
        // at most once. Asking for gmd:MD_Metadata alone gives a single component.
        if (!request.described.empty() && !request.described.count(schema)) continue;
        const std::string ns = OutputSchemaUri(schema);
        out += "<csw:SchemaComponent targetNamespace=\"" + ns +
               "\" schemaLanguage=\"http://www.w3.org/XML/Schema\">"
               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + ns +
               "\" elementFormDefault=\"qualified\"><xs:include schemaLocation=\"" +
               PublishedSchema(schema) + "\"/></xs:schema></csw:SchemaComponent>";
    }
    return out + "</csw:DescribeRecordResponse>";
}

std::string GetRecords(const Site& site, Catalogue& catalogue, const CswRequest& request) {
    // For hits no records are asked for, but the search still runs, because the number matched is
    // the answer.
    const std::size_t wanted = request.hitsOnly ? 0 : request.maxRecords;
    // startPosition counts from 1 and the search offset from 0, so position 11 skips ten records.
    const Page page = catalogue.Search(request.filter, request.startPosition - 1, wanted);
    // The records are written to a string of their own first, because the opening tag of
    // SearchResults already states how many there are.
    std::string records;
    std::size_t written = 0;
    for (const Record& record : page.records)
        if (WriteRecord(site, record, request, records)) ++written;
    // Counts the records the page held, not those written, so that records without a form in the
    // schema are stepped over. With 40 matches, a first page of 10 and 8 written, the answer says
    // 8 returned and nextRecord 11; counting from the 8 would give 9 and repeat two positions.
    const std::size_t last = request.startPosition - 1 + page.records.size();
    // Zero means there is nothing more. With 35 matches, a page of 10 from position 11 ends at 20
    // and gives 21; a page from 31 holds 5, ends at 35 and gives 0.
    const std::size_t next = last < page.matched ? last + 1 : 0;
    std::string out = kDeclaration;
    out += "<csw:GetRecordsResponse version=\"2.0.2\"" + std::string(kCswNamespaces) + ">";
    out += "<csw:SearchStatus timestamp=\"" + Timestamp() + "\"/>";
    out += "<csw:SearchResults numberOfRecordsMatched=\"" + std::to_string(page.matched) +
           "\" numberOfRecordsReturned=\"" + std::to_string(written) + "\" nextRecord=\"" +
           std::to_string(next) + "\" recordSchema=\"" +
           OutputSchemaUri(request.schema) +
           "\" elementSet=\"" + request.elementSet + "\">";
    out += records;
    return out + "</csw:SearchResults></csw:GetRecordsResponse>";
}

std::string GetRecordById(const Site& site, Catalogue& catalogue, const CswRequest& request) {
    std::string out = kDeclaration;
    out += "<csw:GetRecordByIdResponse" + std::string(kCswNamespaces) + ">";
    // An id that cannot be parsed, is not found or has no form in the schema adds nothing and
    // raises no exception, so the response may be empty. Records follow the order of the ids, and
    // an id given twice is written twice.
    for (const std::string& id : request.ids) {
        const auto key = ParseRecordId(id);
        const auto record = key ? catalogue.Find(*key) : std::nullopt;
        if (record) WriteRecord(site, *record, request, out);
    }
    return out + "</csw:GetRecordByIdResponse>";
}

}  // namespace

std::string CswRecordXml(const Site& site, const Record& record) {
    // No response element surrounds this record, so it has to declare the prefixes itself.
    return DublinCore(site, record, "full", kCswNamespaces);
}

// All three values are escaped, since they may repeat what the client sent, such as the name of an
// unknown operation. An empty locator leaves the attribute out.
std::string CswException(const std::string& code, const std::string& locator,
                         const std::string& text) {
    std::string out = kDeclaration;
    out += "<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows\" version=\"1.2.0\">";
    out += "<ows:Exception exceptionCode=\"" + EscapeXml(code) + "\"";
    if (!locator.empty()) out += " locator=\"" + EscapeXml(locator) + "\"";
    out += ">" + Element("ows:ExceptionText", text) + "</ows:Exception>";
    return out + "</ows:ExceptionReport>";
}

// Every fault in the request leaves here as a BadRequest, so the caller has to catch it and build
// the exception report. The method is compared exactly, and anything but GET and POST is refused.
HttpResponse AnswerCsw(const std::string& method, const Params& params, const std::string& body,
                       const Site& site, ZRK::ZrMetaDatabase& store) {
    CswRequest request;
    if (method == "POST") request = ParseCswPost(body);
    else if (method == "GET") request = ParseCswGet(params);
    else throw BadRequest("OperationNotSupported", "method", "CSW takes GET and POST");
    if (request.operation == "GetCapabilities") return {200, kXml, Capabilities(site)};
    if (request.operation == "DescribeRecord") return {200, kXml, DescribeRecord(request)};
    // Made only now, so that GetCapabilities and DescribeRecord are answered without touching the
    // store.
    Catalogue catalogue(store);
    if (request.operation == "GetRecords") return {200, kXml, GetRecords(site, catalogue, request)};
    // CheckedOperation lets just four names through and three are handled above, so what remains
    // is GetRecordById. A fifth operation would need its own branch before this line.
    return {200, kXml, GetRecordById(site, catalogue, request)};
}

}  // namespace zrmeta::serve
