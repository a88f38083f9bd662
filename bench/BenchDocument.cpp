/*
 * Makes synthetic ISO 19139 metadata documents and works out the table rows that a walk over them
 * should yield. A Document is a flat list of elements that name their children by index, with the
 * root at 0. The two Make functions set up the root and let an IsoBuilder append blocks, whose
 * texts come from a seeded Words generator. ToXml and ExpectedRows then each walk the same tree,
 * one for the file and one for the rows to compare with. The blocks share one generator, so
 * adding, dropping or moving a draw changes the texts after it.
 */
#include "BenchDocument.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>

namespace zrbench {

namespace {

constexpr const char* kCodeLists = "http://standards.iso.org/iso/19139/resources/gmxCodelists.xml#";

// Deterministic texts: the same seed gives the same document on every machine.
class Words {
public:
    // Unsigned arithmetic wraps by definition, here and in Next, and the generator relies on it.
    explicit Words(unsigned seed) : state_(seed * 2654435761u + 12345u) {}

    // A linear congruential step giving 0 to bound - 1; bound must not be 0. The low eight bits
    // are shifted out because they repeat after short cycles in such a generator.
    unsigned Next(unsigned bound) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % bound;
    }
    template <std::size_t N>
    const char* Pick(const std::array<const char*, N>& list) {
        return list[Next(static_cast<unsigned>(N))];
    }
    std::string Sentence(std::size_t maxBytes);
    std::string Number(unsigned digits);

private:
    unsigned state_;
};

const std::array<const char*, 12> kPlaces = {
    "Aberdeen", "Lyon", "Tromsø", "Kraków", "Valencia", "Utrecht",
    "Galway", "Graz", "Tampere", "Porto", "Bremen", "Cluj-Napoca"};
const std::array<const char*, 10> kOrganisations = {
    "National Mapping Agency", "Coastal Survey Office", "Hydrographic Service",
    "Environment Agency", "Institute of Geodesy", "Forestry Commission",
    "Land Registry & Cadastre", "Geological Survey", "Meteorological Office",
    "Regional Planning Authority"};
const std::array<const char*, 10> kPeople = {
    "A. Lindqvist", "M. Okafor", "J. Moreau", "K. Nowak", "S. Fernández",
    "P. van Dijk", "E. O'Connor", "L. Huber", "R. Virtanen", "T. Costa"};
const std::array<const char*, 16> kTopics = {
    "elevation", "bathymetry", "land cover", "hydrography", "transport network",
    "administrative units", "soil", "protected sites", "buildings", "geology",
    "population density", "orthoimagery", "tidal gauges", "coastline",
    "flood zones", "vegetation"};
const std::array<const char*, 14> kFiller = {
    "survey", "derived from", "aerial", "lidar", "points", "at", "resolution",
    "updated", "quarterly", "validated", "against", "ground control", "and", "field checks"};
const std::array<const char*, 5> kRoles = {
    "pointOfContact", "custodian", "owner", "distributor", "originator"};
const std::array<const char*, 4> kProtocols = {
    "OGC:WMS", "OGC:WFS", "WWW:DOWNLOAD-1.0-http--download", "OGC:WCS"};

// The opening, a topic and a place, is not measured against maxBytes. At its longest,
// "Administrative units of Cluj-Napoca.", it takes 36 bytes, so maxBytes should be no smaller than
// that.
std::string Words::Sentence(std::size_t maxBytes) {
    std::string text = Pick(kTopics);
    // Works only for a lowercase ASCII first letter, which each entry of kTopics has; a new topic
    // needs one as well.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    text += " of ";
    text += Pick(kPlaces);
    for (;;) {
        const char* word = Next(3) == 0 ? Pick(kTopics) : Pick(kFiller);
        // Counts the blank before the word and the closing full stop, so the words added here
        // never push the sentence past maxBytes. The word has been drawn by then, so dropping it
        // still moves the generator on.
        if (text.size() + 1 + std::char_traits<char>::length(word) + 1 > maxBytes) break;
        text += ' ';
        text += word;
        // One chance in five to stop after each added word, so most sentences end well before the
        // limit.
        if (Next(5) == 0) break;
    }
    return text + ".";
}

// Returns text and not a number, so leading zeros stay and the length is exactly digits.
std::string Words::Number(unsigned digits) {
    std::string text;
    for (unsigned i = 0; i < digits; ++i) text += static_cast<char>('0' + Next(10));
    return text;
}

// Builds the blocks a real ISO record is made of, each under a given parent.
class IsoBuilder {
public:
    IsoBuilder(Document& doc, unsigned seed) : doc_(doc), words_(seed) {}

    // Adds two elements, the wrapper and inside it the typed element with the text. The block
    // sizes in MakeIsoDocument count on this.
    void Text(std::size_t parent, const char* wrapper, const std::string& text,
              const char* type = "gco:CharacterString") {
        doc_.Add(doc_.Add(parent, wrapper), type, text);
    }
    // Adds two elements, like Text.
    void Code(std::size_t parent, const char* wrapper, const char* code, const char* value) {
        const std::size_t element = doc_.Add(doc_.Add(parent, wrapper), code, value);
        // substr(4) drops the "gmd:" prefix, so "gmd:CI_RoleCode" refers to the list
        // "CI_RoleCode". code therefore has to start with a prefix of exactly four characters.
        doc_.SetAttribute(element, "codeList", std::string(kCodeLists) + std::string(code).substr(4));
        doc_.SetAttribute(element, "codeListValue", value);
    }

    // Six pairs make 12 elements, which kHeaderSize in MakeIsoDocument has to match. The root must
    // exist already.
    void Header() {
        const std::size_t root = 0;
        Text(root, "gmd:fileIdentifier", Uuid());
        Code(root, "gmd:language", "gmd:LanguageCode", "eng");
        Code(root, "gmd:characterSet", "gmd:MD_CharacterSetCode", "utf8");
        Code(root, "gmd:hierarchyLevel", "gmd:MD_ScopeCode", "dataset");
        Text(root, "gmd:dateStamp", Date() + "T09:30:00", "gco:DateTime");
        Text(root, "gmd:metadataStandardName", "ISO 19115:2003/19139");
    }

    void Contact(std::size_t parent) {
        const std::size_t party = doc_.Add(doc_.Add(parent, "gmd:contact"), "gmd:CI_ResponsibleParty");
        Text(party, "gmd:individualName", words_.Pick(kPeople));
        Text(party, "gmd:organisationName", words_.Pick(kOrganisations));
        Text(party, "gmd:positionName", "Metadata officer");
        const std::size_t contact = doc_.Add(doc_.Add(party, "gmd:contactInfo"), "gmd:CI_Contact");
        const std::size_t phone = doc_.Add(doc_.Add(contact, "gmd:phone"), "gmd:CI_Telephone");
        Text(phone, "gmd:voice", "+44 " + words_.Number(4) + " " + words_.Number(6));
        const std::size_t address = doc_.Add(doc_.Add(contact, "gmd:address"), "gmd:CI_Address");
        // Drawn once and kept, so that the city and the mail address name the same place.
        const std::string place = words_.Pick(kPlaces);
        Text(address, "gmd:deliveryPoint", words_.Number(2) + " Harbour Road");
        Text(address, "gmd:city", place);
        Text(address, "gmd:postalCode", words_.Number(5));
        Text(address, "gmd:country", "Europe");
        Text(address, "gmd:electronicMailAddress", "metadata@" + Lower(place) + ".example.org");
        Code(party, "gmd:role", "gmd:CI_RoleCode", words_.Pick(kRoles));
    }

    void Keywords(std::size_t parent) {
        const std::size_t keywords =
            doc_.Add(doc_.Add(parent, "gmd:descriptiveKeywords"), "gmd:MD_Keywords");
        for (int i = 0; i < 4; ++i) Text(keywords, "gmd:keyword", words_.Pick(kTopics));
        Code(keywords, "gmd:type", "gmd:MD_KeywordTypeCode", "theme");
        const std::size_t citation =
            doc_.Add(doc_.Add(keywords, "gmd:thesaurusName"), "gmd:CI_Citation");
        Text(citation, "gmd:title", "GEMET - INSPIRE themes, version 1.0");
        const std::size_t date = doc_.Add(doc_.Add(citation, "gmd:date"), "gmd:CI_Date");
        Text(date, "gmd:date", Date(), "gco:Date");
        Code(date, "gmd:dateType", "gmd:CI_DateTypeCode", "publication");
    }

    void OnlineResource(std::size_t parent) {
        const std::size_t options =
            doc_.Add(doc_.Add(parent, "gmd:transferOptions"), "gmd:MD_DigitalTransferOptions");
        const std::size_t resource = doc_.Add(doc_.Add(options, "gmd:onLine"), "gmd:CI_OnlineResource");
        Text(resource, "gmd:linkage", "https://maps.example.org/ows/" + words_.Number(6), "gmd:URL");
        Text(resource, "gmd:protocol", words_.Pick(kProtocols));
        Text(resource, "gmd:name", std::string(words_.Pick(kTopics)) + " service");
        Text(resource, "gmd:description", words_.Sentence(110));
        Code(resource, "gmd:function", "gmd:CI_OnLineFunctionCode", "download");
    }

    // What real records hold beyond a row's 128 bytes: an abstract of one to
    // three kilobytes, a purpose of a few hundred bytes.
    void Identification(std::size_t parent) {
        const std::size_t identification =
            doc_.Add(doc_.Add(parent, "gmd:identificationInfo"), "gmd:MD_DataIdentification");
        const std::size_t citation =
            doc_.Add(doc_.Add(identification, "gmd:citation"), "gmd:CI_Citation");
        Text(citation, "gmd:title", std::string(words_.Pick(kTopics)) + " of " +
                                        words_.Pick(kPlaces) + ", " + Date());
        // Asks for 1000 to 2999 bytes here and 200 to 499 for the purpose; Paragraph may run up to
        // 200 bytes over.
        Text(identification, "gmd:abstract", Paragraph(1000 + words_.Next(2000)));
        Text(identification, "gmd:purpose", Paragraph(200 + words_.Next(300)));
        Code(identification, "gmd:status", "gmd:MD_ProgressCode", "onGoing");
    }

    void Lineage(std::size_t parent) {
        const std::size_t quality = doc_.Add(doc_.Add(parent, "gmd:dataQualityInfo"), "gmd:DQ_DataQuality");
        const std::size_t scope = doc_.Add(doc_.Add(quality, "gmd:scope"), "gmd:DQ_Scope");
        Code(scope, "gmd:level", "gmd:MD_ScopeCode", "dataset");
        const std::size_t lineage = doc_.Add(doc_.Add(quality, "gmd:lineage"), "gmd:LI_Lineage");
        Text(lineage, "gmd:statement", words_.Sentence(120));
        const std::size_t step = doc_.Add(doc_.Add(lineage, "gmd:processStep"), "gmd:LI_ProcessStep");
        Text(step, "gmd:description", words_.Sentence(100));
        Text(step, "gmd:dateTime", Date() + "T12:00:00", "gco:DateTime");
    }

    // The arguments run west, east, south, north, in the order the elements are written.
    void Extent(std::size_t parent, double west, double east, double south, double north) {
        const std::size_t box = doc_.Add(
            doc_.Add(doc_.Add(doc_.Add(parent, "gmd:extent"), "gmd:EX_Extent"), "gmd:geographicElement"),
            "gmd:EX_GeographicBoundingBox");
        Text(box, "gmd:westBoundLongitude", Decimal(west), "gco:Decimal");
        Text(box, "gmd:eastBoundLongitude", Decimal(east), "gco:Decimal");
        Text(box, "gmd:southBoundLatitude", Decimal(south), "gco:Decimal");
        Text(box, "gmd:northBoundLatitude", Decimal(north), "gco:Decimal");
    }

    void RandomExtent(std::size_t parent) {
        // West falls between -10.0 and 19.9 and south between 35.0 and 64.9, so with the added 1.5
        // and 1.0 degrees the box stays within valid longitudes and latitudes.
        const double west = -10.0 + words_.Next(300) / 10.0;
        const double south = 35.0 + words_.Next(300) / 10.0;
        Extent(parent, west, west + 1.5, south, south + 1.0);
    }

    // Has the 8-4-4-4-12 layout of a UUID, with the version digit 4 and the variant digit a fixed.
    // The other places hold decimal digits only.
    std::string Uuid() {
        return words_.Number(8) + "-" + words_.Number(4) + "-4" + words_.Number(3) + "-a" +
               words_.Number(3) + "-" + words_.Number(12);
    }
    std::string Date() {
        char text[16];
        // Years run from 2010 to 2024. Days stop at 28, so that the date exists in each month,
        // February included.
        std::snprintf(text, sizeof text, "20%02u-%02u-%02u", 10 + words_.Next(15),
                      1 + words_.Next(12), 1 + words_.Next(28));
        return text;
    }
    Words& Texts() { return words_; }

    // Sentences up to about `bytes` bytes.
    std::string Paragraph(std::size_t bytes) {
        // Adds whole sentences until the length is reached, so the result is never shorter than
        // bytes. The last one can add a blank and 200 bytes, which makes the excess 200 at most.
        std::string text = words_.Sentence(200);
        while (text.size() < bytes) text += " " + words_.Sentence(200);
        return text;
    }

private:
    // Changes ASCII letters only, so the bytes of a character such as the "ø" in "Tromsø" pass
    // through whole.
    static std::string Lower(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    static std::string Decimal(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", value);
        return text;
    }

    // Held by reference: the document must outlive the builder, and callers see its size grow as
    // blocks are added.
    Document& doc_;
    Words words_;
};

// The declarations of a harvested INSPIRE record: more than the row's
// 128 bytes of attribute names hold.
void AddRootNamespaces(Document& doc) {
    const std::array<std::pair<const char*, const char*>, 14> namespaces = {{
        {"xmlns:gmd", "http://www.isotc211.org/2005/gmd"},
        {"xmlns:gco", "http://www.isotc211.org/2005/gco"},
        {"xmlns:gml", "http://www.opengis.net/gml"},
        {"xmlns:gmx", "http://www.isotc211.org/2005/gmx"},
        {"xmlns:gts", "http://www.isotc211.org/2005/gts"},
        {"xmlns:srv", "http://www.isotc211.org/2005/srv"},
        {"xmlns:gsr", "http://www.isotc211.org/2005/gsr"},
        {"xmlns:gss", "http://www.isotc211.org/2005/gss"},
        {"xmlns:xlink", "http://www.w3.org/1999/xlink"},
        {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"xmlns:geonet", "http://www.fao.org/geonetwork"},
        {"xmlns:inspire_common", "http://inspire.ec.europa.eu/schemas/common/1.0"},
        {"xmlns:inspire_vs", "http://inspire.ec.europa.eu/schemas/inspire_vs/1.0"},
        {"xsi:schemaLocation",
         "http://www.isotc211.org/2005/gmd http://schemas.opengis.net/csw/2.0.2/profiles/apiso/"
         "1.0.0/apiso.xsd"},
    }};
    // Writes to element 0, so AddRoot has to come first.
    for (const auto& declaration : namespaces)
        doc.SetAttribute(0, declaration.first, declaration.second);
}

// Quotation marks need escaping only inside attributes, which AppendElement encloses in them.
// Going byte by byte does not harm UTF-8, since the escaped characters are ASCII and do not occur
// inside longer sequences.
void AppendEscaped(std::string& out, const std::string& text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                out += c;
                break;
            default: out += c;
        }
    }
}

// Writes an element and, by recursion, all below it, indented two blanks per level.
void AppendElement(const Document& doc, std::size_t index, int depth, std::string& out) {
    const Element& element = doc.At(index);
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += '<';
    out += element.name;
    for (const auto& attribute : element.attributes) {
        out += ' ';
        out += attribute.first;
        out += "=\"";
        AppendEscaped(out, attribute.second, true);
        out += '"';
    }
    if (element.children.empty() && element.text.empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    AppendEscaped(out, element.text, false);
    // Line breaks are added only around child elements. A leaf keeps its text and closing tag on
    // one line, so that no whitespace gets into its value.
    if (!element.children.empty()) {
        out += '\n';
        for (std::size_t child : element.children) AppendElement(doc, child, depth + 1, out);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    out += "</";
    out += element.name;
    out += ">\n";
}

}  // namespace

// Discards a tree built earlier, so indexes from before the call no longer hold.
std::size_t Document::AddRoot(std::string name) {
    elements_.clear();
    elements_.push_back(Element{std::move(name), {}, {}, {}});
    return 0;
}

std::size_t Document::Add(std::size_t parent, std::string name, std::string text) {
    elements_.push_back(Element{std::move(name), std::move(text), {}, {}});
    const std::size_t index = elements_.size() - 1;
    // The parent is looked up after push_back, which may move the elements; a reference taken
    // earlier could dangle. Indexes stay good because elements are only appended. parent is not
    // checked and must be one returned before.
    elements_[parent].children.push_back(index);
    return index;
}

// Appends without looking for the name, so setting the same one twice writes the attribute twice.
void Document::SetAttribute(std::size_t element, std::string name, std::string value) {
    elements_[element].attributes.emplace_back(std::move(name), std::move(value));
}

std::string Document::ToXml() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // A rough size that saves reallocations; a longer text simply grows the string.
    out.reserve(elements_.size() * 80);
    if (!elements_.empty()) AppendElement(*this, 0, 0, out);
    return out;
}

// Gives exactly the number of elements asked for, root included, though never fewer than one. For
// 10 there is room for neither the header nor a block, so four pairs bring the root's 1 to 9 and a
// single element makes 10.
Document MakeIsoDocument(std::size_t elements, unsigned seed) {
    Document doc;
    doc.AddRoot("gmd:MD_Metadata");
    AddRootNamespaces(doc);
    IsoBuilder builder(doc, seed);

    // Block sizes in elements, measured once so that the loop can stop short
    // of the target and fill the rest exactly.
    const std::array<std::function<void(std::size_t)>, 6> blocks = {
        [&](std::size_t p) { builder.Contact(p); },
        [&](std::size_t p) { builder.Keywords(p); },
        [&](std::size_t p) { builder.OnlineResource(p); },
        [&](std::size_t p) { builder.Lineage(p); },
        [&](std::size_t p) { builder.RandomExtent(p); },
        [&](std::size_t p) { builder.Identification(p); }};
    // No entry may be less than what its block adds, or the check in the loop would let the
    // document pass the target. An entry has to be raised when its block grows, and the order must
    // be that of blocks.
    constexpr std::array<std::size_t, 6> kBlockSizes = {29, 24, 14, 16, 12, 12};
    constexpr std::size_t kHeaderSize = 12;

    if (elements >= 1 + kHeaderSize) builder.Header();
    for (std::size_t next = 0; doc.Size() < elements; next = (next + 1) % blocks.size()) {
        // The first block that does not fit ends the loop, even if a smaller one later in the
        // round would.
        if (doc.Size() + kBlockSizes[next] > elements) break;
        blocks[next](0);
    }
    while (doc.Size() + 2 <= elements)
        builder.Text(0, "gmd:hierarchyLevelName", builder.Texts().Sentence(60));
    // An odd remainder is one element, which a wrapper and its text cannot fill, so this one
    // carries its text directly.
    if (doc.Size() < elements) doc.Add(0, "gmd:parentIdentifier", builder.Uuid());
    return doc;
}

// The caller fixes the title and the keyword, the texts a search can look for; the seed decides
// only the identifier, the abstract and the extent. The result has 27 elements whatever the
// arguments.
Document MakeCatalogueDocument(const std::string& title, const std::string& keyword,
                               unsigned seed) {
    Document doc;
    doc.AddRoot("gmd:MD_Metadata");
    AddRootNamespaces(doc);
    IsoBuilder builder(doc, seed);
    builder.Text(0, "gmd:fileIdentifier", builder.Uuid());
    const std::size_t identification =
        doc.Add(doc.Add(0, "gmd:identificationInfo"), "gmd:MD_DataIdentification");
    const std::size_t citation = doc.Add(doc.Add(identification, "gmd:citation"), "gmd:CI_Citation");
    builder.Text(citation, "gmd:title", title);
    builder.Text(identification, "gmd:abstract", builder.Texts().Sentence(120));
    const std::size_t keywords =
        doc.Add(doc.Add(identification, "gmd:descriptiveKeywords"), "gmd:MD_Keywords");
    builder.Text(keywords, "gmd:keyword", keyword);
    builder.RandomExtent(identification);
    return doc;
}

namespace {

// The longest prefix of at most width bytes that ends between UTF-8 characters,
// as the rows keep their texts.
std::string Cut(const std::string& text, std::size_t width) {
    if (text.size() <= width) return text;
    // text[keep] is the first byte left out. While it is a continuation byte, the cut would split
    // a character, so it moves back. "Tromsø" has 7 bytes; at width 6 the cut falls inside "ø" and
    // moves back to "Troms".
    std::size_t keep = width;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

}  // namespace

std::vector<Row> ExpectedRows(const Document& doc) {
    std::vector<Row> rows;
    rows.reserve(doc.Size());
    if (doc.Size() == 0) return rows;

    // Mirrors the walk's counters exactly: numbering restarts at the first
    // child of every element and grows when an element's walk ends.
    int walkLevel = 1;
    int walkItemNo = 1;
    // One record serves the whole walk, so on entering an element it still holds the row visited
    // just before. The level test and the parent's name below depend on that.
    Row record;
    std::function<void(std::size_t)> walk = [&](std::size_t index) {
        const Element& element = doc.At(index);
        // A deeper level than the last row's means this is the first child of that row, so the
        // last name is the parent's.
        if (walkLevel > record.level) {
            walkItemNo = 1;
            record.parentName = record.name;
        }
        const std::string parent = record.parentName;
        record.name = element.name;
        record.value = element.text;
        record.level = walkLevel;
        // A sibling carries on from the numbering of the subtree before it. In A holding B and D,
        // with C inside B, the numbers are A 1, B 1, C 1 and D 3, because the ends of C and B each
        // add one.
        record.itemNo = walkItemNo;
        record.attribNames.clear();
        record.attribValues.clear();
        for (const auto& attribute : element.attributes) {
            record.attribNames += attribute.first + "_";
            record.attribValues += attribute.second + "_";
        }
        // Takes off the joining underscore, and with it any others at the end: the values "1" and
        // an empty one join to "1__" and end as "1".
        while (!record.attribNames.empty() && record.attribNames.back() == '_')
            record.attribNames.pop_back();
        while (!record.attribValues.empty() && record.attribValues.back() == '_')
            record.attribValues.pop_back();
        // Cut only after the joined texts are trimmed, so a shortened list may still end in an
        // underscore.
        record.value = Cut(record.value, kValueWidth);
        record.attribNames = Cut(record.attribNames, kAttribNameWidth);
        record.attribValues = Cut(record.attribValues, kAttribValueWidth);
        record.childName = element.children.empty() ? std::string() : doc.At(element.children[0]).name;
        record.rid = static_cast<int>(rows.size()) + 1;
        // The row is copied before the children are walked, because they overwrite record. This
        // makes rid count from 1 in document order, parents before children.
        rows.push_back(record);
        for (std::size_t child : element.children) {
            ++walkLevel;
            walk(child);
            --walkLevel;
        }
        // The children have changed parentName. Putting it back gives the next sibling, which does
        // not pass the level test, the right parent.
        record.parentName = parent;
        ++walkItemNo;
    };
    walk(0);
    return rows;
}

bool WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends as they are, so the file has the same bytes on each platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first brings out errors that buffering would hide, such as a full disk. A file that
    // could not be opened also ends up here as false.
    return static_cast<bool>(out.flush());
}

}  // namespace zrbench
