// CSW 2.0.2 requests, by key-value pairs and by XML, into CswRequest.

#include <cctype>
#include <sstream>

#include "Csw.h"
#include "ZrMtXmlTree.h"

namespace zrmeta::serve {

using ZRK::XmlNode;
using ZRK::XmlParse;
using ZRK::ParseXml;

namespace {

// Turns a CSW request into a CswRequest, from key-value pairs in ParseCswGet or from an XML body
// in ParseCswPost. Both settle the operation first, since the service and version rules depend on
// it, and then pass each value to the same small setters, which check it and write it into the
// request. A filter arrives as an XML tree that FilterOf walks recursively into a Filter, with
// BoxFilter handling the spatial operator. A fault ends the parse at once by way of Refuse, so a
// caller gets either a complete request or a BadRequest.
constexpr const char* kCswNs = "http://www.opengis.net/cat/csw/2.0.2";
constexpr const char* kOgcNs = "http://www.opengis.net/ogc";
constexpr const char* kGmlNs = "http://www.opengis.net/gml";
constexpr const char* kOwsNs = "http://www.opengis.net/ows";
// Passed to ParseXml for request bodies and for constraint filters alike. FilterOf calls itself
// once for each nested element, so its stack use follows the depth of the tree the parser hands
// back.
constexpr int kRequestDepth = 64;

// Throws and so never returns. The noreturn mark matters to callers such as CheckedOperation,
// Queryable and FilterOf, which end on a call to it with no return statement after it. The locator
// names the parameter or element at fault.
[[noreturn]] void Refuse(const std::string& code, const std::string& locator,
                         const std::string& text) {
    throw BadRequest(code, locator, text);
}

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each char goes through
    // unsigned char first; a byte of a UTF-8 sequence may be negative as a plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits on runs of white space and yields no empty words: " 10  20 " gives "10" and "20", and
// blank text gives an empty list.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Accepts any case but returns the spelling in the list, so "getrecords" becomes "GetRecords". The
// parsers and AnswerCsw compare the operation exactly and rely on that. The list is static, so the
// returned reference stays valid after the call.
const std::string& CheckedOperation(const std::string& name) {
    static const std::vector<std::string> known = {"GetCapabilities", "DescribeRecord",
                                                   "GetRecords", "GetRecordById"};
    for (const std::string& operation : known)
        if (Lower(operation) == Lower(name)) return operation;
    Refuse("OperationNotSupported", "request", "the operation '" + name + "' is not offered");
}

// An absent value and a wrong one get different exception codes, which is why both come as
// optionals. With capabilities set the version may be missing, but one that is given must still be
// 2.0.2.
void CheckService(const std::optional<std::string>& service, const std::optional<std::string>& version,
                  bool capabilities) {
    if (!service) Refuse("MissingParameterValue", "service", "service=CSW is required");
    if (*service != "CSW") Refuse("InvalidParameterValue", "service", "service must be CSW");
    // GetCapabilities negotiates with AcceptVersions instead.
    if (!capabilities && !version)
        Refuse("MissingParameterValue", "version", "version=2.0.2 is required");
    if (version && *version != "2.0.2")
        Refuse("VersionNegotiationFailed", "version", "only version 2.0.2 is offered");
}

void SetElementSet(CswRequest& request, const std::string& name) {
    // The name is stored in lower case, since DublinCore compares it with "brief" and "summary"
    // exactly and the answer repeats it as its elementSet attribute.
    const std::string set = Lower(name);
    if (set != "brief" && set != "summary" && set != "full")
        Refuse("InvalidParameterValue", "ElementSetName",
               "ElementSetName is brief, summary or full, not '" + name + "'");
    request.elementSet = set;
}

void SetOutputSchema(CswRequest& request, const std::string& uri) {
    // An empty URI keeps the default, DublinCore. ParseCswPost depends on this, as it passes the
    // attribute on without testing it first.
    if (uri.empty()) return;
    const auto schema = OutputSchemaNamed(uri);
    if (!schema)
        Refuse("InvalidParameterValue", "outputSchema",
               std::string("outputSchema is ") + kCswRecordSchema + ", " + kIso19139Schema + " or " +
                   kIso19115Part3Schema);
    request.schema = *schema;
}

// GetCapabilities: the versions a client speaks, best first; the server
// speaks 2.0.2 alone.
void NegotiateVersion(const std::vector<std::string>& accepted) {
    // An empty list states no preference and passes. The order of the list plays no part, since
    // one version is on offer: "3.0.0,2.0.2" passes, "3.0.0" alone is refused.
    if (accepted.empty()) return;
    for (const std::string& version : accepted)
        if (version == "2.0.2") return;
    Refuse("VersionNegotiationFailed", "AcceptVersions",
           "only version 2.0.2 is offered, and AcceptVersions does not name it");
}

// Drops empty items but keeps spaces: "a,,b" gives "a" and "b", while "a, b" gives "a" and " b".
std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

// DescribeRecord: the type names asked for, as the schemas they stand for.
void AddDescribedType(CswRequest& request, const std::string& name) {
    // The prefixes are compared as literal text, not resolved to namespaces. The names are those
    // TypeName advertises in the capabilities, so the two must change together. Naming a type
    // twice has no further effect, because described is a set.
    if (name == "csw:Record") request.described.insert(RecordSchema::DublinCore);
    else if (name == "gmd:MD_Metadata") request.described.insert(RecordSchema::Iso19139);
    else if (name == "mdb:MD_Metadata") request.described.insert(RecordSchema::Iso19115Part3);
    else
        Refuse("InvalidParameterValue", "TypeName",
               "TypeName is csw:Record, gmd:MD_Metadata or mdb:MD_Metadata, not '" + name + "'");
}

void SetResultType(CswRequest& request, const std::string& type) {
    const std::string t = Lower(type);
    if (t != "hits" && t != "results")
        Refuse("InvalidParameterValue", "resultType", "resultType is hits or results");
    // Without a resultType this is never reached and hitsOnly stays false, so records are returned
    // by default.
    request.hitsOnly = t == "hits";
}

void SetOutputFormat(const std::string& format) {
    if (format != "application/xml" && format != "text/xml")
        Refuse("InvalidParameterValue", "outputFormat", "outputFormat is application/xml");
}

// An absent value leaves the default of CswRequest in place. The lower bound of startPosition is 1
// because GetRecords subtracts 1 from it to get an offset, and that unsigned subtraction would
// wrap round at 0. maxRecords may be 0, which asks for the count alone.
void SetPaging(CswRequest& request, const std::optional<std::string>& start,
               const std::optional<std::string>& max) {
    if (start) request.startPosition = ParseCount(*start, "startPosition", 1, kMaxOffset);
    if (max) request.maxRecords = ParseCount(*max, "maxRecords", 0, kMaxLimit);
}

// Only checks the names; nothing is stored, and the schema of the answer comes from outputSchema.
// The prefix up to the first colon is ignored, so "gmd:MD_Metadata" is tested as "MD_Metadata".
// Text without words passes, so a csw:Query with empty typeNames is accepted.
void CheckTypeNames(const std::string& names) {
    for (const std::string& name : Words(names)) {
        const std::size_t colon = name.find(':');
        const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
        if (local != "Record" && local != "MD_Metadata")
            Refuse("InvalidParameterValue", "typeNames",
                   "typeNames are csw:Record and gmd:MD_Metadata, not '" + name + "'");
    }
}

// ---- OGC filter ----

// The queryable a property name stands for: csw:AnyText, dc:title,
// apiso:Title and the like; prefixes and case do not matter.
std::string Queryable(const XmlNode* name) {
    // OgcChild gives null when the element is absent, so a missing and an empty PropertyName end
    // in the same exception.
    if (!name || name->text.empty())
        Refuse("MissingParameterValue", "PropertyName", "a comparison needs its ogc:PropertyName");
    std::string local = name->text;
    const std::size_t colon = local.rfind(':');
    // Everything up to the last colon goes, then case: "apiso:Title" becomes "title". What is
    // returned is one of the known names, and "description" is taken as another word for
    // "abstract".
    if (colon != std::string::npos) local = local.substr(colon + 1);
    local = Lower(local);
    static const std::vector<std::string> known = {"anytext", "title", "abstract", "subject",
                                                   "identifier", "type"};
    for (const std::string& k : known)
        if (local == k) return k;
    if (local == "description") return "abstract";
    Refuse("InvalidParameterValue", "PropertyName",
           "'" + name->text + "' cannot be searched; csw:AnyText, dc:title, dct:abstract, "
           "dc:subject, dc:identifier and dc:type can");
}

// Looks at direct children only and returns the first match, or null. The pointer leads into the
// tree of node and is valid only as long as that tree is.
const XmlNode* OgcChild(const XmlNode& node, const std::string& local) {
    for (const XmlNode& child : node.children)
        if (child.name == local && child.ns == kOgcNs) return &child;
    return nullptr;
}

// Reads an attribute that must hold one byte, since size counts bytes: a character that takes
// several in UTF-8 is refused. An absent or empty attribute gives the fallback. The escape
// character may be written as escapeChar or as escape, and escapeChar wins.
char SingleCharacter(const XmlNode& node, const std::string& name, char fallback) {
    std::string value = node.Attribute(name);
    if (value.empty() && name == "escapeChar") value = node.Attribute("escape");
    if (value.empty()) return fallback;
    if (value.size() != 1) Refuse("InvalidParameterValue", name, name + " is one character");
    return value[0];
}

// Returns exactly two numbers or throws, so BoxFilter can index the result without checking its
// size. A null corner is reported as missing; BoxFilter uses this to report a corner it did not
// find.
std::vector<double> Corner(const XmlNode* corner, const std::string& name) {
    if (!corner) Refuse("MissingParameterValue", name, "gml:Envelope needs gml:" + name);
    std::vector<double> values;
    for (const std::string& word : Words(corner->text)) {
        try {
            std::size_t used = 0;
            const double value = std::stod(word, &used);
            // std::stod stops at the first character it cannot use, so "12abc" would pass as 12.
            // Comparing used (2) with the word's length (5) rejects it, and the throw joins stod's
            // own failures in the handler below, which turns them into a BadRequest.
            if (used != word.size()) throw std::invalid_argument(word);
            values.push_back(value);
        } catch (const std::exception&) {
            Refuse("InvalidParameterValue", name, "gml:" + name + ": '" + word + "' is not a number");
        }
    }
    if (values.size() != 2)
        Refuse("InvalidParameterValue", name, "gml:" + name + " holds two numbers");
    return values;
}

// Whether the reference system writes latitude first, as the EPSG definition
// of 4326 does; the legacy "EPSG:4326" and CRS84 write longitude first.
bool LatitudeFirst(const std::string& srs) {
    // An Envelope without srsName is read as longitude first, like the short "EPSG:4326".
    if (srs.empty() || srs == "EPSG:4326" || srs == "epsg:4326" ||
        srs == "urn:ogc:def:crs:OGC:1.3:CRS84" ||
        srs == "http://www.opengis.net/def/crs/OGC/1.3/CRS84")
        return false;
    if (srs == "urn:ogc:def:crs:EPSG::4326" || srs == "urn:ogc:def:crs:EPSG:6.6:4326" ||
        srs == "urn:x-ogc:def:crs:EPSG:4326" || srs == "http://www.opengis.net/def/crs/EPSG/0/4326" ||
        srs == "http://www.opengis.net/gml/srs/epsg.xml#4326")
        return true;
    Refuse("InvalidParameterValue", "srsName",
           "only EPSG:4326 (urn:ogc:def:crs:EPSG::4326) and CRS84 are supported, not '" + srs + "'");
}

// Rewrites the Envelope as the text form ParseBbox takes, so boxes from a filter pass through that
// same parser. The text is longitude first: with the urn of EPSG 4326, corners "40 -10" and "50 5"
// become "-10,40,5,50"; with CRS84 the same box arrives as "-10 40" and "5 50" and keeps its
// order.
Filter BoxFilter(const XmlNode& node) {
    const XmlNode* envelope = nullptr;
    for (const XmlNode& child : node.children)
        if (child.ns == kGmlNs && child.name == "Envelope") envelope = &child;
    if (!envelope) Refuse("MissingParameterValue", "BBOX", "ogc:BBOX needs a gml:Envelope");
    std::vector<double> lower, upper;
    for (const XmlNode& child : envelope->children) {
        if (child.ns != kGmlNs) continue;
        if (child.name == "lowerCorner") lower = Corner(&child, "lowerCorner");
        if (child.name == "upperCorner") upper = Corner(&child, "upperCorner");
    }
    // Corner returns two values whenever it returns, so an empty vector can only mean that the
    // element was absent. The call with null throws the exception for it.
    if (lower.empty()) Corner(nullptr, "lowerCorner");
    if (upper.empty()) Corner(nullptr, "upperCorner");
    const bool swap = LatitudeFirst(envelope->Attribute("srsName"));
    std::ostringstream box;
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged; the stream's default of six would move the box.
    box.precision(17);
    if (swap) box << lower[1] << ',' << lower[0] << ',' << upper[1] << ',' << upper[0];
    else box << lower[0] << ',' << lower[1] << ',' << upper[0] << ',' << upper[1];
    Filter f = Filter::Of(Filter::Kind::Intersects);
    f.box = ParseBbox(box.str(), "BBOX");
    return f;
}

// Converts one operator and, by recursion, those below it. The namespace test runs at every level,
// so a foreign element anywhere among the operators is refused instead of being skipped, which
// would change what the filter matches.
Filter FilterOf(const XmlNode& node) {
    if (node.ns != kOgcNs)
        Refuse("InvalidParameterValue", "Filter", "'" + node.name + "' is not an OGC filter operator");
    const std::string& op = node.name;
    // ogc:Filter is only a wrapper and leaves no trace in the result. This is also why a bare
    // operator without the wrapper is accepted.
    if (op == "Filter") {
        if (node.children.size() != 1)
            Refuse("InvalidParameterValue", "Filter", "ogc:Filter holds one operator");
        return FilterOf(node.children.front());
    }
    if (op == "And" || op == "Or") {
        if (node.children.size() < 2)
            Refuse("InvalidParameterValue", op, "ogc:" + op + " holds two operators or more");
        Filter f = Filter::Of(op == "And" ? Filter::Kind::And : Filter::Kind::Or);
        for (const XmlNode& child : node.children) f.children.push_back(FilterOf(child));
        return f;
    }
    if (op == "Not") {
        if (node.children.size() != 1)
            Refuse("InvalidParameterValue", "Not", "ogc:Not holds one operator");
        Filter f = Filter::Of(Filter::Kind::Not);
        f.children.push_back(FilterOf(node.children.front()));
        return f;
    }
    if (op == "BBOX") return BoxFilter(node);
    if (op == "PropertyIsLike" || op == "PropertyIsEqualTo") {
        // Both comparisons share the property, literal and matchCase handling and differ in kind;
        // the pattern characters below are read for Like alone.
        Filter f = Filter::Of(op == "PropertyIsLike" ? Filter::Kind::Like : Filter::Kind::Equal);
        f.property = Queryable(OgcChild(node, "PropertyName"));
        const XmlNode* literal = OgcChild(node, "Literal");
        if (!literal) Refuse("MissingParameterValue", "Literal", "ogc:" + op + " needs ogc:Literal");
        f.value = literal->text;
        // The limit counts bytes, not characters: 256 pass and 257 are refused. An empty literal
        // is accepted.
        if (f.value.size() > 256)
            Refuse("InvalidParameterValue", "Literal", "ogc:Literal is longer than 256 bytes");
        // Without matchCase="true", letters compare as the store compares
        // them: what a search for "ocean" finds is then what q=ocean finds.
        const std::string matchCase = Lower(node.Attribute("matchCase"));
        f.matchCase = matchCase == "true" || matchCase == "1";
        if (f.kind == Filter::Kind::Like) {
            f.wildCard = SingleCharacter(node, "wildCard", '*');
            f.singleChar = SingleCharacter(node, "singleChar", '?');
            f.escapeChar = SingleCharacter(node, "escapeChar", '\\');
        }
        return f;
    }
    Refuse("InvalidParameterValue", "Filter", "the operator ogc:" + op + " is not supported");
}

// The argument what serves twice, as the exception's locator and as the start of its text:
// "constraint" for a filter, "the request" for a posted body.
XmlNode ParseBody(const std::string& body, const std::string& what) {
    XmlParse parsed = ParseXml(body, true, kRequestDepth);
    if (!parsed.ok) Refuse("NoApplicableCode", what, what + " is not well-formed XML: " + parsed.error);
    return std::move(parsed.root);
}

// Reads the parts of a csw:Query that bear on the answer. Children outside the CSW namespace are
// passed over, and without a Constraint the filter keeps its default value.
void ReadQuery(CswRequest& request, const XmlNode& query) {
    CheckTypeNames(query.Attribute("typeNames"));
    for (const XmlNode& child : query.children) {
        if (child.ns != kCswNs) continue;
        if (child.name == "ElementSetName") SetElementSet(request, child.text);
        if (child.name == "ElementName")
            Refuse("InvalidParameterValue", "ElementName", "ElementName is not supported; use ElementSetName");
        if (child.name == "Constraint") {
            for (const XmlNode& part : child.children) {
                // Refused, not ignored: if it were skipped, the search would run without the
                // client's condition and return records that do not meet it.
                if (part.ns == kCswNs && part.name == "CqlText")
                    Refuse("InvalidParameterValue", "CqlText", "CQL constraints are not supported; use an OGC filter");
                if (part.ns == kOgcNs) request.filter = FilterOf(part);
            }
        }
    }
}

}  // namespace

// The parsed tree is a temporary that lives until FilterOf has returned. The Filter copies the
// text it needs, so nothing in it points back into the tree.
Filter ParseOgcFilter(const std::string& xml) { return FilterOf(ParseBody(xml, "constraint")); }

CswRequest ParseCswGet(const Params& params) {
    CswRequest request;
    const auto operation = Single(params, "request");
    // The operation comes before the service and version, because CheckService must know whether
    // this is GetCapabilities before it can demand a version.
    if (!operation) Refuse("MissingParameterValue", "request", "request= names the operation");
    request.operation = CheckedOperation(*operation);
    CheckService(Single(params, "service"), Single(params, "version"),
                 request.operation == "GetCapabilities");
    if (request.operation == "GetCapabilities")
        if (auto versions = Single(params, "acceptVersions")) NegotiateVersion(CommaList(*versions));
    if (request.operation == "DescribeRecord")
        if (auto names = Single(params, "typeName"))
            for (const std::string& name : CommaList(*names)) AddDescribedType(request, name);
    // These values are checked whatever the operation is, so a bad resultType is refused on a
    // GetRecordById too, although only GetRecords uses it.
    if (auto set = Single(params, "elementSetName")) SetElementSet(request, *set);
    if (auto schema = Single(params, "outputSchema")) SetOutputSchema(request, *schema);
    if (auto format = Single(params, "outputFormat")) SetOutputFormat(*format);
    if (auto type = Single(params, "resultType")) SetResultType(request, *type);
    if (auto names = Single(params, "typeNames")) CheckTypeNames(*names);
    SetPaging(request, Single(params, "startPosition"), Single(params, "maxRecords"));
    if (request.operation == "GetRecordById") {
        const auto ids = Single(params, "id");
        if (!ids || ids->empty()) Refuse("MissingParameterValue", "id", "GetRecordById needs id=");
        request.ids = CommaList(*ids);
        if (!Single(params, "elementSetName")) request.elementSet = "summary";
    }
    // In a GET the constraint is the filter's XML carried as a parameter value. constraintLanguage
    // has to come with it, in any case of letters; a constraint without it is refused.
    if (auto constraint = Single(params, "constraint")) {
        const auto language = Single(params, "constraintLanguage");
        if (!language || Lower(*language) != "filter")
            Refuse("InvalidParameterValue", "constraintLanguage",
                   "constraintLanguage=FILTER is the one supported");
        request.filter = ParseOgcFilter(*constraint);
    }
    // typeNames says what is queried: without it there is no query, and a
    // request for every record is not one.
    if (request.operation == "GetRecords" && !Single(params, "typeNames"))
        Refuse("MissingParameterValue", "typeNames", "GetRecords needs typeNames (csw:Record)");
    return request;
}

// The XML counterpart of ParseCswGet: the root element's name is the operation, its attributes
// carry most parameters and its children the rest. Since any prefix may be bound to the CSW
// namespace, elements are told apart by namespace and local name.
CswRequest ParseCswPost(const std::string& body) {
    const XmlNode root = ParseBody(body, "the request");
    CswRequest request;
    if (root.ns != kCswNs)
        Refuse("OperationNotSupported", "request", "the body is no CSW 2.0.2 request");
    request.operation = CheckedOperation(root.name);
    const std::string version = root.Attribute("version");
    // An empty attribute is turned into an absent one, so service="" is reported as a missing
    // parameter and not as an invalid one.
    CheckService(root.Attribute("service").empty() ? std::nullopt
                                                   : std::optional<std::string>(root.Attribute("service")),
                 version.empty() ? std::nullopt : std::optional<std::string>(version),
                 request.operation == "GetCapabilities");
    SetOutputSchema(request, root.Attribute("outputSchema"));
    if (!root.Attribute("outputFormat").empty()) SetOutputFormat(root.Attribute("outputFormat"));
    if (!root.Attribute("resultType").empty()) SetResultType(request, root.Attribute("resultType"));
    // SetPaging takes optionals, where an empty optional means that the default stays. Passing an
    // empty string would have it parsed as a number.
    auto attribute = [&](const char* name) -> std::optional<std::string> {
        const std::string value = root.Attribute(name);
        if (value.empty()) return std::nullopt;
        return value;
    };
    SetPaging(request, attribute("startPosition"), attribute("maxRecords"));
    bool queried = false;
    for (const XmlNode& child : root.children) {
        // Must come before the namespace test below, which skips everything outside the CSW
        // namespace, as AcceptVersions belongs to OWS.
        if (child.ns == kOwsNs && child.name == "AcceptVersions" &&
            request.operation == "GetCapabilities") {
            std::vector<std::string> versions;
            for (const XmlNode& version : child.children)
                if (version.ns == kOwsNs && version.name == "Version") versions.push_back(version.text);
            NegotiateVersion(versions);
        }
        if (child.ns != kCswNs) continue;
        if (child.name == "TypeName" && request.operation == "DescribeRecord")
            AddDescribedType(request, child.text);
        if (child.name == "Query") {
            ReadQuery(request, child);
            // Tells a Query without a Constraint, which is allowed and searches with the default
            // filter, from a GetRecords with no Query at all, which is refused after the loop.
            queried = true;
        }
        // Empty Ids are dropped here, so a GetRecordById holding nothing else reaches the check
        // after the loop with no ids and is refused.
        if (child.name == "Id" && !child.text.empty()) request.ids.push_back(child.text);
        if (child.name == "ElementSetName") SetElementSet(request, child.text);
        if (child.name == "DistributedSearch")
            Refuse("InvalidParameterValue", "DistributedSearch", "distributed search is not offered");
    }
    if (request.operation == "GetRecordById" && request.ids.empty())
        Refuse("MissingParameterValue", "Id", "GetRecordById needs csw:Id");
    if (request.operation == "GetRecords" && !queried)
        Refuse("MissingParameterValue", "Query", "GetRecords needs a csw:Query");
    return request;
}

}  // namespace zrmeta::serve
