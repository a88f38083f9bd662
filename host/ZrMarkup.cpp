#include "ZrMarkup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <expat.h>
#include <pugixml.hpp>

#include "ZrTextCodec.h"

namespace ZRK {

namespace {

// Bytes are taken as they are (the library converts with iconv itself), the
// declaration, comments and processing instructions are kept so the document
// round-trips, as is whitespace that is all of an element's text (only
// whitespace between elements is layout), and an element's leading text is
// stored in the element: one node less for every text element.
// The document type declaration is kept as its text alone: the parser
// neither reads the DTD it names nor applies the entities it declares.
constexpr unsigned int kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                     pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                                     pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
// Every text read, for a document where an element that holds text also
// holds whitespace beside its other parts (around a CDATA section, between
// the elements of mixed content): only the layout between child elements is
// left out afterwards (DropLayoutWhitespace). The strict reading knows when
// a document has none, and then spares the nodes of all the indentation.
// Texts are nodes of their own there, so that layout can be removed.
constexpr unsigned int kAllTextFlags =
    (kParseFlags & ~(pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata)) |
    pugi::parse_ws_pcdata;

// Raw output keeps texts exactly as stored and stays linear in size however
// deep the document is nested (indenting costs depth squared).
constexpr unsigned int kSaveFlags = pugi::format_raw | pugi::format_no_declaration;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct PugiBufferFree {
    void operator()(void* buffer) const { pugi::get_memory_deallocation_function()(buffer); }
};
using PugiBuffer = std::unique_ptr<void, PugiBufferFree>;

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : out_(out) {}
    void write(const void* data, std::size_t size) override {
        out_.append(static_cast<const char*>(data), size);
    }

private:
    std::string& out_;
};

// Only a byte-order mark makes a document UTF-16 or UTF-32; everything else
// is passed through byte for byte.
pugi::xml_encoding EncodingOf(const char* data, std::size_t size) {
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return pugi::encoding_utf32_le;
    if (size >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return pugi::encoding_utf32_be;
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) return pugi::encoding_utf16_le;
    if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) return pugi::encoding_utf16_be;
    return pugi::encoding_utf8;
}

std::size_t LineAt(const char* data, std::size_t size, std::size_t offset) {
    const std::size_t end = std::min(offset, size);
    return 1 + static_cast<std::size_t>(std::count(data, data + end, '\n'));
}

// The parser rewrites its buffer in place, so a failed file is read again to
// find the line of the error.
std::size_t LineInFile(const char* path, std::size_t offset) {
    FileHandle file(std::fopen(path, "rb"));
    if (!file) return 1;
    std::size_t line = 1;
    std::vector<char> chunk(65536);
    while (offset > 0) {
        const std::size_t want = std::min(offset, chunk.size());
        const std::size_t got = std::fread(chunk.data(), 1, want, file.get());
        line += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
        if (got < want) break;
        offset -= got;
    }
    return line;
}

std::string LineMessage(std::size_t line, const char* what) {
    return "line " + std::to_string(line) + ": " + what;
}

// A NUL would end the parser's view of the text early and let a truncated
// document pass as well formed.
const char* FindNul(const char* data, std::size_t size, pugi::xml_encoding encoding) {
    if (encoding != pugi::encoding_utf8) return nullptr;
    return static_cast<const char*>(std::memchr(data, 0, size));
}

// The code units of a document as the parser reads it: bytes for UTF-8 (and
// for the sets the library hands over byte for byte), else 16- or 32-bit
// units. Markup is ASCII in every form, so a unit is all a scan needs.
class CodeUnits {
public:
    CodeUnits(const char* data, std::size_t size, pugi::xml_encoding encoding)
        : data_(reinterpret_cast<const unsigned char*>(data)) {
        switch (encoding) {
            case pugi::encoding_utf16_le: width_ = 2, bigEndian_ = false; break;
            case pugi::encoding_utf16_be: width_ = 2, bigEndian_ = true; break;
            case pugi::encoding_utf32_le: width_ = 4, bigEndian_ = false; break;
            case pugi::encoding_utf32_be: width_ = 4, bigEndian_ = true; break;
            default: width_ = 1, bigEndian_ = false; break;
        }
        size_ = size / width_;
    }

    std::size_t size() const { return size_; }

    // The unit at i; 0 past the end, which no scan looks for.
    std::uint32_t operator[](std::size_t i) const {
        if (i >= size_) return 0;
        if (width_ == 1) return data_[i];
        const unsigned char* at = data_ + i * width_;
        std::uint32_t unit = 0;
        for (std::size_t b = 0; b < width_; ++b)
            unit |= static_cast<std::uint32_t>(at[bigEndian_ ? width_ - 1 - b : b]) << (8 * b);
        return unit;
    }

    bool StartsWith(std::size_t i, const char* text) const {
        for (; *text; ++text, ++i)
            if ((*this)[i] != static_cast<unsigned char>(*text)) return false;
        return true;
    }

    // Just past the first `text` at or after from; npos when there is none.
    std::size_t Past(std::size_t from, const char* text) const {
        if (width_ == 1) {
            const std::string_view all(reinterpret_cast<const char*>(data_), size_);
            const std::size_t found = from < size_ ? all.find(text, from) : std::string_view::npos;
            return found == std::string_view::npos ? found : found + std::strlen(text);
        }
        for (std::size_t i = from; i < size_; ++i)
            if (StartsWith(i, text)) return i + std::strlen(text);
        return std::string::npos;
    }

    // The first unit at or after from that is one of the stops, or size().
    std::size_t Next(std::size_t from, char a, char b, char c = '\0') const {
        const auto stops = [&](std::uint32_t unit) {
            return unit == static_cast<unsigned char>(a) || unit == static_cast<unsigned char>(b) ||
                   (c && unit == static_cast<unsigned char>(c));
        };
        std::size_t i = std::min(from, size_);
        if (width_ == 1) {
            while (i < size_ && !stops(data_[i])) ++i;
            return i;
        }
        while (i < size_ && !stops((*this)[i])) ++i;
        return i;
    }

    std::size_t LineOf(std::size_t at) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < size_; ++i)
            if ((*this)[i] == '\n') ++line;
        return line;
    }

private:
    const unsigned char* data_;
    std::size_t size_ = 0;
    std::size_t width_ = 1;
    bool bigEndian_ = false;
};

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::uint32_t DigitValue(std::uint32_t unit, bool hex) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (hex && unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    if (hex && unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    return 16;
}

// A character reference the parser would put into a text or value as the
// bytes of its number, though XML has no such character: a NUL (which ends
// the text there), a control, a surrogate, U+FFFE or U+FFFF, or a number
// beyond U+10FFFF (which the parser writes as bytes that are no UTF-8, or
// takes modulo 2^32 for another character).
struct ForbiddenReference {
    std::size_t at = std::string::npos;  // unit of its "&"
    std::size_t end = 0;                 // just past its ";"
    std::uint32_t code = 0;              // 0x110000 for any number beyond U+10FFFF
    const char* where = "";
};

// The reference at `at` ("&#" digits ";" or "&#x" hex digits ";", the only
// forms the parser resolves) when it names no character XML allows.
bool IsForbiddenReference(const CodeUnits& units, std::size_t at, ForbiddenReference& found) {
    if (units[at] != '&' || units[at + 1] != '#') return false;
    std::size_t i = at + 2;
    const bool hex = units[i] == 'x';
    if (hex) ++i;
    const std::size_t digits = i;
    constexpr std::uint32_t kBeyond = 0x110000;
    std::uint32_t code = 0;
    for (std::uint32_t d; (d = DigitValue(units[i], hex)) < (hex ? 16u : 10u); ++i)
        code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + d, kBeyond);
    if (i == digits || units[i] != ';' || IsXmlChar(code)) return false;
    found.at = at;
    found.end = i + 1;
    found.code = code;
    return true;
}

// The first forbidden reference in the quoted literal opening at `quote`;
// `next` is set just past its closing quote (npos when it does not close).
bool ForbiddenInLiteral(const CodeUnits& units, std::size_t quote, std::size_t& next,
                        ForbiddenReference& found) {
    const char close = static_cast<char>(units[quote]);
    for (std::size_t i = units.Next(quote + 1, close, '&'); i < units.size();
         i = units.Next(i + 1, close, '&')) {
        if (units[i] == static_cast<unsigned char>(close)) {
            next = i + 1;
            return false;
        }
        if (IsForbiddenReference(units, i, found)) return true;
    }
    next = std::string::npos;
    return false;
}

bool IsLetter(std::uint32_t unit) { return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z'); }

// Through a document type declaration from its "<!": references resolve in
// the literal values of its entity and attribute-list declarations, not in
// system and public identifiers ("SYSTEM" one literal, "PUBLIC" two),
// comments or instructions.
bool ForbiddenInDoctype(const CodeUnits& units, std::size_t at, std::size_t& next,
                        ForbiddenReference& found) {
    int identifiers = 0;  // literals still to come that are identifiers
    int subset = 0;
    for (std::size_t i = at + 2; i < units.size();) {
        const std::uint32_t c = units[i];
        if (c == '"' || c == '\'') {
            if (identifiers > 0) {
                --identifiers;
                i = units.Past(i + 1, c == '"' ? "\"" : "'");
            } else if (ForbiddenInLiteral(units, i, i, found)) {
                found.where = "in the document type declaration";
                return true;
            }
        } else if (units.StartsWith(i, "<!--")) {
            i = units.Past(i + 4, "-->");
        } else if (units.StartsWith(i, "<?")) {
            i = units.Past(i + 2, "?>");
        } else if (IsLetter(c)) {
            const std::size_t word = i;
            while (IsLetter(units[i])) ++i;
            identifiers = units.StartsWith(word, "SYSTEM") && i - word == 6   ? 1
                          : units.StartsWith(word, "PUBLIC") && i - word == 6 ? 2
                                                                              : 0;
            continue;
        } else {
            if (c == '[') ++subset;
            if (c == ']') --subset;
            if (c == '>' && subset <= 0) {
                next = i + 1;
                return false;
            }
            if (c == '<' || c == '>') identifiers = 0;
            ++i;
        }
        if (i == std::string::npos) break;
    }
    next = std::string::npos;
    return false;
}

// Through a start or end tag from its "<": references resolve in its quoted
// attribute values.
bool ForbiddenInTag(const CodeUnits& units, std::size_t at, std::size_t& next,
                    ForbiddenReference& found) {
    for (std::size_t i = units.Next(at + 1, '>', '"', '\''); i < units.size();
         i = units.Next(i, '>', '"', '\'')) {
        if (units[i] == '>') {
            next = i + 1;
            return false;
        }
        if (ForbiddenInLiteral(units, i, i, found)) {
            found.where = "in an attribute value";
            return true;
        }
        if (i == std::string::npos) break;
    }
    next = std::string::npos;
    return false;
}

// The first forbidden reference where the parser resolves references: texts,
// attribute values and the declaration's literal values; comments,
// instructions and CDATA sections hold none. A construct that does not end
// stops the scan: the parser refuses the document anyway.
ForbiddenReference FirstForbiddenReference(const CodeUnits& units) {
    ForbiddenReference found;
    for (std::size_t i = 0; i < units.size();) {
        const std::uint32_t c = units[i];
        if (c == '&') {
            if (IsForbiddenReference(units, i, found)) {
                found.where = "in a text";
                return found;
            }
            ++i;
        } else if (c != '<') {
            i = units.Next(i, '<', '&');
        } else if (units.StartsWith(i, "<!--")) {
            i = units.Past(i + 4, "-->");
        } else if (units.StartsWith(i, "<![CDATA[")) {
            i = units.Past(i + 9, "]]>");
        } else if (units.StartsWith(i, "<?")) {
            i = units.Past(i + 2, "?>");
        } else if (units.StartsWith(i, "<!") ? ForbiddenInDoctype(units, i, i, found)
                                             : ForbiddenInTag(units, i, i, found)) {
            return found;
        }
        if (i == std::string::npos) break;
    }
    return ForbiddenReference();
}

std::string CodePointName(std::uint32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

// "the character reference &#x1; in a text names U+0001, a character XML
// does not allow", of the reference found.
std::string ReferenceProblem(const CodeUnits& units, const ForbiddenReference& found) {
    constexpr std::size_t kShown = 24;
    std::string reference;
    for (std::size_t i = found.at; i < found.end && reference.size() < kShown; ++i)
        reference += static_cast<char>(units[i]);
    if (found.end - found.at > kShown) reference += "...";
    const std::string named = found.code > 0x10FFFF
                                  ? "names no character (the last is U+10FFFF)"
                                  : "names " + CodePointName(found.code) +
                                        ", a character XML does not allow";
    return "the character reference " + reference + " " + found.where + " " + named;
}

// "line 3: " and the problem of the document's first forbidden reference;
// empty when it has none.
std::string ForbiddenReferenceProblem(const char* data, std::size_t size,
                                      pugi::xml_encoding encoding) {
    const CodeUnits units(data, size, encoding);
    const ForbiddenReference found = FirstForbiddenReference(units);
    if (found.at == std::string::npos) return std::string();
    return LineMessage(units.LineOf(found.at), ReferenceProblem(units, found).c_str());
}

// Why the parser must not be given a document: a NUL byte, or a character
// reference to a character XML does not allow (see ForbiddenReference).
// Empty when neither.
std::string UnfitForParsing(const char* data, std::size_t size, pugi::xml_encoding encoding) {
    if (const char* nul = FindNul(data, size, encoding))
        return LineMessage(LineAt(data, size, static_cast<std::size_t>(nul - data)),
                           "NUL byte in document");
    return ForbiddenReferenceProblem(data, size, encoding);
}

bool IsElement(pugi::xml_node node) { return node.type() == pugi::node_element; }

bool IsNameStart(std::uint32_t c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Length of the UTF-8 sequence at text, its code point in code; 0 when the
// bytes are no such sequence.
std::size_t DecodeUtf8(const unsigned char* text, std::uint32_t& code) {
    std::size_t length;
    if (text[0] < 0x80) return code = text[0], 1;
    if ((text[0] & 0xE0) == 0xC0) length = 2, code = text[0] & 0x1F;
    else if ((text[0] & 0xF0) == 0xE0) length = 3, code = text[0] & 0x0F;
    else if ((text[0] & 0xF8) == 0xF0) length = 4, code = text[0] & 0x07;
    else return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    return length;
}

// Whether a name is an XML name. The parser takes any byte up to a
// delimiter for a name, so a document could get through it with a name that
// no XML parser reads; and the writer does not escape names.
// Bytes that are no UTF-8 sequence are left alone: the library converts a
// document's set itself and may hand over its bytes as they are.
bool IsXmlName(const char* name) {
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    if (!at || !*at) return false;
    for (bool first = true; *at; first = false) {
        // Names are nearly always ASCII: a letter or "_" / ":" goes anywhere,
        // a digit, "-" or "." anywhere but first.
        const unsigned char c = *at;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') {
            ++at;
            continue;
        }
        if (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.')) {
            ++at;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(at, code);
        if (length == 0) {
            ++at;
            continue;
        }
        if (!(first ? IsNameStart(code) : IsNameChar(code))) return false;
        at += length;
    }
    return true;
}

// Whether an XML name is also a qualified name, as namespaces read names:
// a local name, or a prefix and a local name around one colon, each a name
// of its own (so no digit, "-" or "." after the colon).
bool IsQualifiedName(const char* name) {
    const char* colon = std::strchr(name, ':');
    if (!colon) return true;
    if (colon == name || !colon[1] || std::strchr(colon + 1, ':')) return false;
    std::uint32_t code = 0;
    const auto* local = reinterpret_cast<const unsigned char*>(colon + 1);
    return DecodeUtf8(local, code) == 0 || IsNameStart(code);
}

constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

std::string Shown(const char* name) {
    return "'" + std::string(name, std::min<std::size_t>(std::strlen(name), 64)) + "'";
}

// Why a name cannot stand in a document that namespaces read: not an XML
// name, not a qualified name, or the reserved prefix "xmlns" on an element.
std::string NameProblem(const char* name, bool element) {
    if (!IsXmlName(name)) return Shown(name) + " is not an XML name";
    if (!IsQualifiedName(name))
        return Shown(name) + " is not a qualified name (at most one colon, between a prefix "
                             "and a local name)";
    if (element && std::strncmp(name, "xmlns:", 6) == 0)
        return Shown(name) + ": the prefix xmlns names no element";
    return std::string();
}

// Why a namespace declaration breaks the rules for the two reserved
// prefixes: "xml" is bound to its namespace and nothing else to it, and
// "xmlns" and its namespace are never declared.
std::string DeclarationProblem(const char* name, const char* uri) {
    const bool prefixed = std::strncmp(name, "xmlns:", 6) == 0;
    if (!prefixed && std::strcmp(name, "xmlns") != 0) return std::string();
    const char* prefix = prefixed ? name + 6 : "";
    const bool xmlPrefix = std::strcmp(prefix, "xml") == 0;
    const bool xmlUri = std::strcmp(uri, kXmlNamespace) == 0;
    if (std::strcmp(prefix, "xmlns") == 0 || std::strcmp(uri, kXmlnsNamespace) == 0 ||
        xmlPrefix != xmlUri)
        return Shown(name) + " = '" + std::string(uri, std::min<std::size_t>(std::strlen(uri), 64)) +
               "' breaks the rules of the reserved prefixes xml and xmlns";
    return std::string();
}

bool NameLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }
bool SameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The attribute name an element gives twice, or null: compared pair by pair
// when there are a few, sorted when there are many, so that an element with
// very many attributes costs no more than sorting them.
const char* RepeatedAttribute(pugi::xml_node element, std::vector<const char*>& names) {
    names.clear();
    for (pugi::xml_attribute attribute : element.attributes()) names.push_back(attribute.name());
    constexpr std::size_t kFew = 8;
    if (names.size() <= kFew) {
        for (std::size_t i = 0; i < names.size(); ++i)
            for (std::size_t j = i + 1; j < names.size(); ++j)
                if (SameName(names[i], names[j])) return names[i];
        return nullptr;
    }
    std::sort(names.begin(), names.end(), NameLess);
    const auto twice = std::adjacent_find(names.begin(), names.end(), SameName);
    return twice == names.end() ? nullptr : *twice;
}

// What the walk needs to know of an element's attributes beyond their names.
struct AttributeKinds {
    std::size_t all = 0;
    std::size_t declarations = 0;  // xmlns:p
    std::size_t prefixed = 0;      // p:a, declarations not counted
};

// Why the element's name or an attribute's cannot stand, in one pass over
// the attributes, which counts them by kind on the way.
std::string ElementProblem(pugi::xml_node element, AttributeKinds& kinds) {
    kinds = AttributeKinds();
    std::string problem = NameProblem(element.name(), true);
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (!problem.empty()) return problem;
        const char* name = attribute.name();
        problem = NameProblem(name, false);
        ++kinds.all;
        if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == ':' || name[5] == '\0')) {
            if (problem.empty()) problem = DeclarationProblem(name, attribute.value());
            if (name[5] == ':') ++kinds.declarations;
        } else if (std::strchr(name, ':')) {
            ++kinds.prefixed;
        }
    }
    return problem;
}

// The attribute defaults of one element's list declaration in the internal
// subset (name, value), and every element's by its name: a parser that reads
// namespaces gives each element the defaults it does not specify, among
// them declarations.
using AttributeDefaultList = std::vector<std::pair<std::string, std::string>>;
using AttributeDefaults = std::unordered_map<std::string, AttributeDefaultList>;

// The namespace declarations in scope while the tree is walked: each
// prefix's bindings, innermost last ("" for the default namespace).
class NamespaceScope {
public:
    // The element's declarations, and those its defaults add (null: none).
    void Enter(pugi::xml_node element, const AttributeDefaultList* defaults) {
        std::vector<std::string> added;
        for (pugi::xml_attribute attribute : element.attributes()) {
            if (std::strncmp(attribute.name(), "xmlns:", 6) != 0) continue;
            bindings_[attribute.name() + 6].push_back(attribute.value());
            added.push_back(attribute.name() + 6);
        }
        for (const auto& [name, value] : defaults ? *defaults : AttributeDefaultList()) {
            if (name.compare(0, 6, "xmlns:") != 0 || element.attribute(name.c_str())) continue;
            bindings_[name.substr(6)].push_back(value.c_str());
            added.push_back(name.substr(6));
        }
        if (!added.empty()) declared_.emplace_back(element.internal_object(), std::move(added));
    }

    void Leave(pugi::xml_node element) {
        if (declared_.empty() || declared_.back().first != element.internal_object()) return;
        for (const std::string& prefix : declared_.back().second) bindings_[prefix].pop_back();
        declared_.pop_back();
    }

    // The namespace of a prefix, or null where none is declared (the export
    // declares one for it of its own).
    const char* UriOf(const std::string& prefix) const {
        if (prefix == "xml") return kXmlNamespace;
        const auto found = bindings_.find(prefix);
        return found == bindings_.end() || found->second.empty() ? nullptr
                                                                  : found->second.back();
    }

private:
    std::unordered_map<std::string, std::vector<const char*>> bindings_;
    std::vector<std::pair<pugi::xml_node_struct*, std::vector<std::string>>> declared_;
};

// Two prefixed attributes of the element whose prefixes name one namespace
// and whose local names are the same ("p:a" and "q:a" with p and q bound
// alike): one attribute to a parser that reads namespaces. Empty when none.
std::string SameExpandedName(pugi::xml_node element, const NamespaceScope& scope) {
    std::vector<std::pair<std::string, const char*>> expanded;  // namespace, local name; name
    for (pugi::xml_attribute attribute : element.attributes()) {
        const char* name = attribute.name();
        const char* colon = std::strchr(name, ':');
        if (!colon || std::strncmp(name, "xmlns:", 6) == 0) continue;
        const char* uri = scope.UriOf(std::string(name, colon));
        if (uri) expanded.emplace_back(std::string(uri) + '\n' + (colon + 1), name);
    }
    if (expanded.size() < 2) return std::string();
    std::sort(expanded.begin(), expanded.end());
    for (std::size_t i = 1; i < expanded.size(); ++i)
        if (expanded[i].first == expanded[i - 1].first)
            return "element " + Shown(element.name()) + " has the attributes " +
                   Shown(expanded[i - 1].second) + " and " + Shown(expanded[i].second) +
                   ", one name in one namespace";
    return std::string();
}

// Why a default the element does not specify cannot stand where it is
// applied: no qualified name, a declaration of no namespace or against the
// reserved prefixes, or a prefix no declaration in scope binds (the export
// declares missing prefixes only for the names it writes).
std::string DefaultsProblem(pugi::xml_node element, const AttributeDefaultList& defaults,
                            const NamespaceScope& scope) {
    for (const auto& [name, value] : defaults) {
        if (element.attribute(name.c_str())) continue;
        const std::string where = "the default of " + Shown(name.c_str()) + " on element " +
                                  Shown(element.name());
        if (!IsQualifiedName(name.c_str())) return where + " is not a qualified name";
        const bool declaration = name.compare(0, 6, "xmlns:") == 0;
        if (declaration && value.empty()) return where + " declares no namespace";
        if (std::string problem = DeclarationProblem(name.c_str(), value.c_str()); !problem.empty())
            return problem;
        const std::size_t colon = name.find(':');
        if (!declaration && colon != std::string::npos && !scope.UriOf(name.substr(0, colon)))
            return where + " has a prefix no declaration binds";
    }
    return std::string();
}

// What in the tree's names no parser that reads namespaces takes, walked
// without recursion so that any depth is fine: a name that is no XML name
// (the parser takes any byte up to a delimiter for a name, and the writer
// does not escape names) or no qualified name, an attribute given twice
// (which the parser does not check: only the last would come back), by its
// name or by its namespace and local name, a declaration against the
// reserved prefixes. Empty when there is nothing.
std::string FirstNameProblem(const pugi::xml_document& doc, const AttributeDefaults& defaults) {
    std::vector<const char*> names;
    NamespaceScope scope;
    AttributeKinds kinds;
    for (pugi::xml_node node = doc.first_child(); node;) {
        if (node.type() == pugi::node_element) {
            std::string problem = ElementProblem(node, kinds);
            if (!problem.empty()) return problem;
            if (kinds.all > 1) {
                if (const char* repeated = RepeatedAttribute(node, names))
                    return "element " + Shown(node.name()) + " has the attribute " +
                           Shown(repeated) + " twice";
            }
            const auto defaulted = defaults.empty() ? defaults.end() : defaults.find(node.name());
            const AttributeDefaultList* given =
                defaulted == defaults.end() ? nullptr : &defaulted->second;
            if (kinds.declarations > 0 || given) scope.Enter(node, given);
            if (given) problem = DefaultsProblem(node, *given, scope);
            if (problem.empty() && kinds.prefixed > 1) problem = SameExpandedName(node, scope);
            if (!problem.empty()) return problem;
        } else if (node.type() == pugi::node_pi && !IsXmlName(node.name())) {
            return Shown(node.name()) + " is not an XML name";
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Leave elements until one has a next sibling.
        while (node && !node.next_sibling()) {
            scope.Leave(node);
            node = node.parent();
        }
        if (node) {
            scope.Leave(node);
            node = node.next_sibling();
        }
    }
    return std::string();
}

struct ExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Notes a default an attribute-list declaration gives (none for #IMPLIED
// or #REQUIRED).
void XMLCALL NoteAttributeDefault(void* defaults, const XML_Char* element, const XML_Char* name,
                                  const XML_Char*, const XML_Char* value, int) {
    if (value) (*static_cast<AttributeDefaults*>(defaults))[element].emplace_back(name, value);
}

// Why a strict parser refuses the document type declaration, read in full
// as a parser reads it before the elements (every declaration of the
// internal subset, its literal values, references and parameter entities);
// empty when it takes it. The navigator keeps the declaration as its text,
// and the export writes it back as it is: one that is not well formed would
// make the export no XML. An element of a name of its own follows it, so
// that only the declaration is judged; nothing beyond the text is read (the
// parser opens no external subset or entity). Bytes that are no UTF-8 are
// left alone, as in names. The attribute defaults it declares go to
// defaults.
std::string DoctypeProblem(const char* value, AttributeDefaults& defaults) {
    const std::string document = std::string("<!DOCTYPE ") + value + "><x/>";
    if (ZrTextCodec::FirstInvalidUtf8(document.data(), document.size()) != document.size())
        return std::string();
    if (document.size() > static_cast<std::size_t>(INT_MAX))
        return "the document type declaration is too long";
    // Read as namespaces read it: its names must be qualified names too.
    const std::unique_ptr<XML_ParserStruct, ExpatFree> parser(XML_ParserCreateNS("UTF-8", '\n'));
    if (!parser) return "not enough memory to read the document type declaration";
    XML_SetUserData(parser.get(), &defaults);
    XML_SetAttlistDeclHandler(parser.get(), NoteAttributeDefault);
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) ==
        XML_STATUS_OK)
        return std::string();
    return std::string("the document type declaration is not well formed: ") +
           XML_ErrorString(XML_GetErrorCode(parser.get())) + " (at its line " +
           std::to_string(XML_GetCurrentLineNumber(parser.get())) + ")";
}

// The document type declaration's problem, when the document has one, and
// the attribute defaults it declares.
std::string DocumentTypeProblem(const pugi::xml_document& doc, AttributeDefaults& defaults) {
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype) return DoctypeProblem(node.value(), defaults);
    return std::string();
}

// The strict reading. Every document from outside is read once by expat,
// namespace-aware, before the tree is built: what it refuses is no XML
// (two top elements, text after the top one, a second declaration, a raw
// control character, an undeclared prefix, ...), and whatever expat takes
// the navigator's parser takes too. On the way it notes whether some
// element keeps whitespace that the usual parse leaves out (see
// ContentWatch), so that only such documents pay for keeping it.

// What the reading found: where it stopped, if it refused the text.
struct StrictReading {
    bool wellFormed = false;
    XML_Error error = XML_ERROR_NONE;
    unsigned long line = 1;
    unsigned long column = 1;  // from 1, in characters
    std::size_t offset = 0;    // byte of the fault; the text's size at its end
    bool whitespaceToKeep = false;
};

// One open element's content so far, as the usual parse would see it.
struct ContentSeen {
    bool text = false;          // a CDATA section, or a text that is not all whitespace
    bool childElement = false;
    int blankTexts = 0;         // texts between two pieces of markup, all whitespace
    int otherParts = 0;         // child elements, comments, instructions, CDATA sections
};

// Follows the texts expat reports. A text of an element runs from one piece
// of markup to the next, references included, as the tree holds it. The
// usual parse drops every whitespace-only text but an element's only child;
// an element that holds text, or no child element, keeps all its texts
// (only whitespace between child elements is layout), so a document where
// both meet has whitespace to keep.
class ContentWatch {
public:
    bool WhitespaceToKeep() const { return whitespaceToKeep_; }

    void Start() {
        EndText();
        if (!open_.empty()) {
            open_.back().childElement = true;
            ++open_.back().otherParts;
        }
        open_.emplace_back();
    }
    void End() {
        EndText();
        const ContentSeen& seen = open_.back();
        const bool keepsAll = seen.text || !seen.childElement;
        const bool usualParseDrops =
            seen.blankTexts > 1 || (seen.blankTexts == 1 && seen.otherParts > 0);
        if (keepsAll && usualParseDrops) whitespaceToKeep_ = true;
        open_.pop_back();
    }
    void Other() {
        EndText();
        if (!open_.empty()) ++open_.back().otherParts;
    }
    void CdataStart() {
        Other();
        if (!open_.empty()) open_.back().text = true;
        inCdata_ = true;
    }
    void CdataEnd() { inCdata_ = false; }
    void Characters(const XML_Char* data, int length) {
        if (inCdata_ || open_.empty()) return;
        inText_ = true;
        for (int i = 0; i < length && blank_; ++i)
            blank_ = data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r';
    }

private:
    void EndText() {
        if (!inText_) return;
        if (blank_) ++open_.back().blankTexts;
        else open_.back().text = true;
        inText_ = false;
        blank_ = true;
    }

    std::vector<ContentSeen> open_;
    bool inText_ = false;
    bool blank_ = true;
    bool inCdata_ = false;
    bool whitespaceToKeep_ = false;
};

ContentWatch& WatchOf(void* data) { return *static_cast<ContentWatch*>(data); }

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**) { WatchOf(data).Start(); }
void XMLCALL OnEnd(void* data, const XML_Char*) { WatchOf(data).End(); }
void XMLCALL OnCharacters(void* data, const XML_Char* text, int length) {
    WatchOf(data).Characters(text, length);
}
void XMLCALL OnComment(void* data, const XML_Char*) { WatchOf(data).Other(); }
void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) { WatchOf(data).Other(); }
void XMLCALL OnCdataStart(void* data) { WatchOf(data).CdataStart(); }
void XMLCALL OnCdataEnd(void* data) { WatchOf(data).CdataEnd(); }

// Reads the UTF-8 text with expat, whatever its declaration names (the
// library has converted it already), in pieces an int can count. Expat
// reads no external subset or entity: it is given no handler for them.
StrictReading ReadStrictly(const std::string& text) {
    StrictReading reading;
    const std::unique_ptr<XML_ParserStruct, ExpatFree> parser(XML_ParserCreateNS("UTF-8", '\n'));
    if (!parser) {
        reading.error = XML_ERROR_NO_MEMORY;
        return reading;
    }
    ContentWatch watch;
    XML_Parser p = parser.get();
    XML_SetUserData(p, &watch);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnCharacters);
    XML_SetCommentHandler(p, OnComment);
    XML_SetProcessingInstructionHandler(p, OnInstruction);
    XML_SetCdataSectionHandler(p, OnCdataStart, OnCdataEnd);
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    bool parsed = true;
    do {
        const std::size_t piece = std::min(kPiece, text.size() - done);
        const bool last = done + piece == text.size();
        parsed = XML_Parse(p, text.data() + done, static_cast<int>(piece), last) == XML_STATUS_OK;
        done += piece;
    } while (parsed && done < text.size());
    reading.wellFormed = parsed;
    reading.whitespaceToKeep = watch.WhitespaceToKeep();
    if (parsed) return reading;
    reading.error = XML_GetErrorCode(p);
    reading.line = XML_GetCurrentLineNumber(p);
    reading.column = XML_GetCurrentColumnNumber(p) + 1;
    const XML_Index at = XML_GetCurrentByteIndex(p);
    reading.offset = at < 0 ? text.size() : std::min(static_cast<std::size_t>(at), text.size());
    return reading;
}

std::string PlaceOf(unsigned long line, unsigned long column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Characters from 1 of the unit at `at` on its line.
std::size_t ColumnOf(const std::string& text, std::size_t at) {
    const std::size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1);
    std::size_t column = 1;
    for (std::size_t i = lineStart == std::string::npos ? 0 : lineStart + 1; i < at; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return column;
}

// What stands after the top element, at offset.
std::string AfterTopProblem(const std::string& text, std::size_t offset) {
    if (text.compare(offset, 5, "<?xml") == 0 &&
        (offset + 5 >= text.size() || std::strchr(" \t\r\n?", text[offset + 5])))
        return "a second XML declaration, after the top element";
    if (offset < text.size() && text[offset] == '<' && offset + 1 < text.size() &&
        text[offset + 1] != '!' && text[offset + 1] != '?')
        return "a second top element: a document has one";
    return "text after the top element";
}

// A character written as itself at offset that XML does not allow anywhere;
// empty when the bytes there are another fault.
std::string RawCharacterProblem(const std::string& text, std::size_t offset) {
    if (offset >= text.size()) return std::string();
    std::uint32_t code = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data() + offset);
    if (text.size() - offset < 4) {
        unsigned char tail[5] = {};
        std::memcpy(tail, at, text.size() - offset);
        if (DecodeUtf8(tail, code) == 0) return std::string();
    } else if (DecodeUtf8(at, code) == 0) {
        return std::string();
    }
    if (code == 0) return "NUL byte in document";
    if (IsXmlChar(code)) return std::string();
    return "the character " + CodePointName(code) +
           " stands in the document as itself, and XML does not allow it";
}

// The reason the tree tells, for a document the navigator's parser reads
// (a name that is no qualified name, an attribute given twice, ...), which
// names what expat finds at its place; empty when the tree tells nothing.
std::string TreeProblem(const std::string& text) {
    if (std::memchr(text.data(), 0, text.size())) return std::string();
    pugi::xml_document probe;
    if (!probe.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8))
        return std::string();
    AttributeDefaults defaults;
    std::string problem = DocumentTypeProblem(probe, defaults);
    return problem.empty() ? FirstNameProblem(probe, defaults) : problem;
}

// "line 3, column 7: <reason>": expat's place, with the most telling
// reason there is for what stands there.
std::string RefusalOf(const std::string& text, const StrictReading& reading) {
    if (reading.error == XML_ERROR_NO_MEMORY) return "not enough memory to read the document";
    std::string place = PlaceOf(reading.line, reading.column);
    std::string reason;
    switch (reading.error) {
        case XML_ERROR_BAD_CHAR_REF: {
            const CodeUnits units(text.data(), text.size(), pugi::encoding_utf8);
            const ForbiddenReference found = FirstForbiddenReference(units);
            if (found.at != std::string::npos) {
                place = PlaceOf(units.LineOf(found.at), ColumnOf(text, found.at));
                reason = ReferenceProblem(units, found);
            }
            break;
        }
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
            reason = AfterTopProblem(text, reading.offset);
            break;
        case XML_ERROR_MISPLACED_XML_PI:
            reason = "an XML declaration where only the start of the document may have one";
            break;
        case XML_ERROR_INVALID_TOKEN:
            reason = RawCharacterProblem(text, reading.offset);
            break;
        default:
            break;
    }
    if (reason.empty() && reading.error != XML_ERROR_NO_ELEMENTS) reason = TreeProblem(text);
    if (reason.empty()) reason = XML_ErrorString(reading.error);
    return place + ": " + reason;
}

bool IsText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool IsBlank(const char* text) { return *text && text[std::strspn(text, " \t\r\n")] == '\0'; }

// Whether all of an element's texts are its content: it holds a CDATA
// section or a text that is not all whitespace, or no child element.
// Otherwise its whitespace-only texts are layout between child elements.
bool KeepsAllItsText(pugi::xml_node element) {
    bool childElement = false;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_cdata) return true;
        if (child.type() == pugi::node_pcdata && !IsBlank(child.value())) return true;
        if (IsElement(child)) childElement = true;
    }
    return !childElement;
}

void DropBlankTexts(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata && IsBlank(child.value())) element.remove_child(child);
        child = next;
    }
}

// Leaves the layout out of a tree read with all its texts (kAllTextFlags),
// so that it holds what the usual reading holds, and the texts it keeps
// besides. Without recursion, for any depth.
void DropLayoutWhitespace(pugi::xml_document& doc) {
    for (pugi::xml_node node = doc.first_child(); node;) {
        if (IsElement(node) && !KeepsAllItsText(node)) DropBlankTexts(node);
        if (IsElement(node) && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
}

// "--" cannot stand inside a comment, nor "-" at its end.
bool CommentAllowed(const std::string& text) {
    return text.find("--") == std::string::npos && (text.empty() || text.back() != '-');
}

// A target is a name other than "xml" in any case, and "?>" would end the
// instruction early.
bool InstructionAllowed(const std::string& target, const std::string& data) {
    if (!IsXmlName(target.c_str()) || target.find(':') != std::string::npos) return false;
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l')
        return false;
    return data.find("?>") == std::string::npos;
}

ZrMarkupPart PartOf(pugi::xml_node node) {
    ZrMarkupPart part;
    switch (node.type()) {
        case pugi::node_doctype:
            part.kind = ZrMarkupPart::Doctype;
            part.value = node.value();
            break;
        case pugi::node_comment:
            part.kind = ZrMarkupPart::Comment;
            part.value = node.value();
            break;
        case pugi::node_pi:
            part.kind = ZrMarkupPart::Instruction;
            part.target = node.name();
            part.value = node.value();
            break;
        case pugi::node_element:
            part.kind = ZrMarkupPart::Element;
            break;
        default:
            part.value = node.value();
            break;
    }
    return part;
}

// Where the markup construct starting with "<" at `at` ends (just after
// it), as the writer puts it: a tag with its quoted attribute values, a
// comment, an instruction, a CDATA section or a document type declaration
// with its internal subset. npos when it does not end.
std::size_t EndOfMarkup(const std::string& doc, std::size_t at) {
    constexpr std::size_t none = std::string::npos;
    const auto past = [&doc](std::size_t from, const char* end) {
        const std::size_t found = doc.find(end, from);
        return found == none ? none : found + std::strlen(end);
    };
    if (doc.compare(at, 4, "<!--") == 0) return past(at + 4, "-->");
    if (doc.compare(at, 2, "<?") == 0) return past(at + 2, "?>");
    if (doc.compare(at, 9, "<![CDATA[") == 0) return past(at + 9, "]]>");
    const bool doctype = doc.compare(at, 2, "<!") == 0;
    int subset = 0;
    for (std::size_t i = at + 1; i < doc.size(); ++i) {
        const char c = doc[i];
        if (c == '"' || c == '\'') {
            i = doc.find(c, i + 1);   // on the closing quote
        } else if (doctype && doc.compare(i, 4, "<!--") == 0) {
            i = past(i + 4, "-->");
            if (i != none) --i;       // on the comment's last character
        } else if (doctype && doc.compare(i, 2, "<?") == 0) {
            i = past(i + 2, "?>");
            if (i != none) --i;
        } else if (doctype && c == '[') {
            ++subset;
        } else if (doctype && c == ']' && --subset < 0) {
            return none;
        } else if (c == '>' && subset == 0) {
            return i + 1;
        }
        if (i == none) return none;
    }
    return none;
}

// The writer puts a declaration's text between "<!DOCTYPE " and ">" as it
// is, so only a text that reads back as one whole declaration is taken.
bool DoctypeAllowed(const std::string& text) {
    if (text.empty()) return false;
    pugi::xml_document probe;
    const std::string declaration = "<!DOCTYPE " + text + ">";
    // The parser takes some declarations no strict parser would.
    if (EndOfMarkup(declaration, 0) != declaration.size()) return false;
    const std::string document = declaration + "<x/>";
    if (!probe.load_buffer(document.data(), document.size(), pugi::parse_doctype)) return false;
    const pugi::xml_node first = probe.first_child();
    return first.type() == pugi::node_doctype && text == first.value() &&
           IsElement(first.next_sibling()) && !first.next_sibling().next_sibling();
}

// Before the top element, where a document has at most one.
bool DoctypeFits(pugi::xml_node parent, pugi::xml_node before, const std::string& text) {
    if (parent.type() != pugi::node_document || !IsElement(before)) return false;
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype) return false;
    return DoctypeAllowed(text);
}

// Adds the comment, instruction or document type part before `before` (or at
// the end of parent); false for a part XML cannot carry there.
bool InsertPart(pugi::xml_node parent, pugi::xml_node before, const ZrMarkupPart& part) {
    pugi::xml_node_type type = pugi::node_pcdata;
    if (part.kind == ZrMarkupPart::Doctype) {
        if (!DoctypeFits(parent, before, part.value)) return false;
        type = pugi::node_doctype;
    } else if (part.kind == ZrMarkupPart::Comment) {
        if (!CommentAllowed(part.value)) return false;
        type = pugi::node_comment;
    } else if (part.kind == ZrMarkupPart::Instruction) {
        if (!InstructionAllowed(part.target, part.value)) return false;
        type = pugi::node_pi;
    } else if (part.kind != ZrMarkupPart::Text || part.value.empty()) {
        return false;
    }
    pugi::xml_node added = before ? parent.insert_child_before(type, before) : parent.append_child(type);
    if (!added) return false;
    if (type == pugi::node_pi) added.set_name(part.target.c_str());
    return added.set_value(part.value.c_str());
}

// The writer leaves a carriage return in a text as it is, which every
// parser reads as a line feed: written as a character reference, it reads
// back as itself. (Attribute values come out escaped already; in a comment
// or instruction XML has no way to keep one.)
void EscapeCarriageReturnsInTexts(std::string& doc) {
    if (doc.find('\r') == std::string::npos) return;
    std::string out;
    out.reserve(doc.size() + 64);
    for (std::size_t at = 0; at < doc.size();) {
        const char c = doc[at];
        if (c == '<') {
            const std::size_t found = EndOfMarkup(doc, at);
            const std::size_t end = found == std::string::npos ? doc.size() : found;
            out.append(doc, at, end - at);
            at = end;
            continue;
        }
        if (c == '\r') out += "&#13;";
        else out += c;
        ++at;
    }
    doc = std::move(out);
}

pugi::xml_node NextElement(pugi::xml_node from) {
    while (from && !IsElement(from)) from = from.next_sibling();
    return from;
}

pugi::xml_node Node(ZrMarkup::Position pos) { return pugi::xml_node(pos); }

// Indices from the document down to node, so a copy can find its twin.
std::vector<std::size_t> PathOf(pugi::xml_node node) {
    std::vector<std::size_t> path;
    for (; node && node.parent(); node = node.parent()) {
        std::size_t index = 0;
        for (pugi::xml_node s = node.previous_sibling(); s; s = s.previous_sibling()) ++index;
        path.push_back(index);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

pugi::xml_node Follow(pugi::xml_node root, const std::vector<std::size_t>& path) {
    pugi::xml_node node = root;
    for (std::size_t index : path) {
        node = node.first_child();
        for (std::size_t i = 0; i < index && node; ++i) node = node.next_sibling();
        if (!node) return pugi::xml_node();
    }
    return node;
}

}  // namespace

struct ZrMarkup::Impl {
    // The text a document parsed in place lives in; declared first, so the
    // document that points into it goes before it.
    std::string source;
    pugi::xml_document doc;
    std::string error;
    bool wellFormed = false;
};

ZrMarkup::ZrMarkup() : impl_(std::make_unique<Impl>()) {}

ZrMarkup::ZrMarkup(const ZrMarkup& other) : impl_(std::make_unique<Impl>()) { CopyFrom(other); }

ZrMarkup& ZrMarkup::operator=(const ZrMarkup& other) {
    if (this != &other) {
        ZrMarkup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZrMarkup::ZrMarkup(ZrMarkup&& other) noexcept
    : impl_(std::move(other.impl_)),
      parentPos(other.parentPos),
      currentPos(other.currentPos),
      childPos(other.childPos) {
    other.ResetPositions();
}

ZrMarkup& ZrMarkup::operator=(ZrMarkup&& other) noexcept {
    if (this != &other) {
        impl_ = std::move(other.impl_);
        parentPos = other.parentPos;
        currentPos = other.currentPos;
        childPos = other.childPos;
        other.ResetPositions();
    }
    return *this;
}

ZrMarkup::~ZrMarkup() = default;

void ZrMarkup::CopyFrom(const ZrMarkup& other) {
    if (!other.impl_) return;
    impl_->doc.reset(other.impl_->doc);
    impl_->error = other.impl_->error;
    impl_->wellFormed = other.impl_->wellFormed;
    const pugi::xml_node root = impl_->doc;
    auto twin = [&root](Position pos) {
        return pos ? Follow(root, PathOf(Node(pos))).internal_object() : nullptr;
    };
    parentPos = twin(other.parentPos);
    currentPos = twin(other.currentPos);
    childPos = twin(other.childPos);
}

ZrMarkup::Impl& ZrMarkup::Writable() {
    if (!impl_) impl_ = std::make_unique<Impl>();
    return *impl_;
}

void ZrMarkup::ResetPositions() { parentPos = currentPos = childPos = nullptr; }

unsigned char ZrMarkup::Fail(std::string message) {
    Impl& impl = Writable();
    impl.doc.reset();
    impl.source = std::string();
    impl.error = std::move(message);
    impl.wellFormed = false;
    ResetPositions();
    return 0;
}

unsigned char ZrMarkup::Parsed() {
    Impl& impl = *impl_;
    DropLayoutWhitespace(impl.doc);
    AttributeDefaults defaults;
    if (std::string problem = DocumentTypeProblem(impl.doc, defaults); !problem.empty())
        return Fail(std::move(problem));
    if (std::string problem = FirstNameProblem(impl.doc, defaults); !problem.empty())
        return Fail(std::move(problem));
    return Taken();
}

unsigned char ZrMarkup::Taken() {
    Impl& impl = *impl_;
    impl.error.clear();
    impl.wellFormed = true;
    ResetPositions();
    for (pugi::xml_node node = impl.doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_declaration || IsElement(node)) {
            currentPos = node.internal_object();
            break;
        }
    }
    return 1;
}

unsigned char ZrMarkup::Load(const char* path) {
    // The old tree goes before the new file is read, so two never coexist.
    Writable().doc.reset();
    impl_->source = std::string();
    ResetPositions();
    if (!path || !*path) return Fail("no file given");
    // Opened without waiting: a FIFO would otherwise block until a writer came.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FileHandle file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (fd >= 0 && !file) ::close(fd);
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0)
        return Fail(std::string("cannot open ") + path);
    if (!S_ISREG(info.st_mode)) return Fail(std::string("not a regular file: ") + path);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return SetDoc(std::string());

    PugiBuffer buffer(pugi::get_memory_allocation_function()(size));
    if (!buffer) return Fail(std::string("not enough memory to load ") + path);
    char* data = static_cast<char*>(buffer.get());
    if (std::fread(data, 1, size, file.get()) != size)
        return Fail(std::string("cannot read ") + path);
    file.reset();

    const pugi::xml_encoding encoding = EncodingOf(data, size);
    if (std::string unfit = UnfitForParsing(data, size, encoding); !unfit.empty())
        return Fail(std::move(unfit));
    // The document owns the buffer from here on, parsed or not.
    const pugi::xml_parse_result result =
        impl_->doc.load_buffer_inplace_own(buffer.release(), size, kAllTextFlags, encoding);
    if (!result) {
        const std::size_t offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
        return Fail(LineMessage(LineInFile(path, offset), result.description()));
    }
    return Parsed();
}

unsigned char ZrMarkup::SetDoc(const std::string& text) {
    Writable();
    const pugi::xml_encoding encoding = EncodingOf(text.data(), text.size());
    if (std::string unfit = UnfitForParsing(text.data(), text.size(), encoding); !unfit.empty())
        return Fail(std::move(unfit));
    const pugi::xml_parse_result result =
        impl_->doc.load_buffer(text.data(), text.size(), kAllTextFlags, encoding);
    if (!result) {
        const std::size_t offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
        return Fail(LineMessage(LineAt(text.data(), text.size(), offset), result.description()));
    }
    return Parsed();
}

unsigned char ZrMarkup::SetDoc(std::string&& text) {
    Impl& impl = Writable();
    impl.doc.reset();
    impl.source = std::move(text);
    std::string& source = impl.source;
    if (std::string unfit = UnfitForParsing(source.data(), source.size(), pugi::encoding_utf8);
        !unfit.empty())
        return Fail(std::move(unfit));
    // The parser rewrites the text before the place of an error, so the line
    // ends are noted first (a few bytes a line) to number that place.
    std::vector<std::size_t> lineEnds;
    for (const char* at = source.data(), *end = at + source.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at)
        lineEnds.push_back(static_cast<std::size_t>(at - source.data()));
    const pugi::xml_parse_result result = impl.doc.load_buffer_inplace(
        &source[0], source.size(), kAllTextFlags, pugi::encoding_utf8);
    if (!result) {
        const std::size_t offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
        const std::size_t line = 1 + static_cast<std::size_t>(
            std::lower_bound(lineEnds.begin(), lineEnds.end(), offset) - lineEnds.begin());
        return Fail(LineMessage(line, result.description()));
    }
    return Parsed();
}

unsigned char ZrMarkup::ReadDocument(std::string&& text) {
    Impl& impl = Writable();
    impl.doc.reset();
    impl.source = std::string();
    ResetPositions();
    const StrictReading reading = ReadStrictly(text);
    if (!reading.wellFormed) return Fail(RefusalOf(text, reading));
    // What expat takes holds no NUL, no forbidden reference and no name or
    // declaration the tree checks would refuse: the tree is taken as read.
    impl.source = std::move(text);
    std::string& source = impl.source;
    const unsigned int flags = reading.whitespaceToKeep ? kAllTextFlags : kParseFlags;
    const pugi::xml_parse_result result =
        impl.doc.load_buffer_inplace(&source[0], source.size(), flags, pugi::encoding_utf8);
    if (!result) return Fail(std::string("the document could not be read: ") + result.description());
    if (reading.whitespaceToKeep) DropLayoutWhitespace(impl.doc);
    return Taken();
}

unsigned char ZrMarkup::IsWellFormed() const { return impl_ && impl_->wellFormed ? 1 : 0; }

const std::string& ZrMarkup::GetError() const {
    static const std::string none;
    return impl_ ? impl_->error : none;
}

std::string ZrMarkup::GetDoc() const {
    std::string out;
    if (!impl_) return out;
    StringWriter writer(out);
    impl_->doc.save(writer, "", kSaveFlags, pugi::encoding_utf8);
    EscapeCarriageReturnsInTexts(out);
    return out;
}

std::string ZrMarkup::GetXMLFileHeader() const {
    std::string out;
    if (!impl_) return out;
    for (pugi::xml_node node = impl_->doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_declaration) {
            StringWriter writer(out);
            node.print(writer, "", kSaveFlags, pugi::encoding_utf8);
            break;
        }
    }
    return out;
}

unsigned char ZrMarkup::FindChildElem(const char* name) {
    const pugi::xml_node current = Node(currentPos);
    if (!IsElement(current)) return 0;
    const pugi::xml_node child = Node(childPos);
    pugi::xml_node next = child && child.parent() == current ? child.next_sibling()
                                                             : current.first_child();
    for (next = NextElement(next); next; next = NextElement(next.next_sibling())) {
        if (!name || !*name || std::strcmp(next.name(), name) == 0) {
            childPos = next.internal_object();
            return 1;
        }
    }
    return 0;
}

unsigned char ZrMarkup::IntoElem() {
    // Goes in even without a current child, so that every IntoElem is undone
    // by exactly one OutOfElem.
    if (!IsElement(Node(currentPos))) return 0;
    parentPos = currentPos;
    currentPos = childPos;
    childPos = nullptr;
    return currentPos ? 1 : 0;
}

unsigned char ZrMarkup::OutOfElem() {
    if (!parentPos) return 0;
    childPos = currentPos;
    currentPos = parentPos;
    const pugi::xml_node above = Node(currentPos).parent();
    parentPos = IsElement(above) ? above.internal_object() : nullptr;
    return 1;
}

unsigned char ZrMarkup::MoveNextElem() {
    pugi::xml_node next;
    if (currentPos) {
        next = NextElement(Node(currentPos).next_sibling());
    } else {
        const pugi::xml_node parent = parentPos ? Node(parentPos)
                                                : (impl_ ? impl_->doc : pugi::xml_node());
        next = NextElement(parent.first_child());
    }
    if (!next) return 0;
    currentPos = next.internal_object();
    childPos = nullptr;
    return 1;
}

std::string ZrMarkup::GetTagName() const { return CurrentTagName(); }

const char* ZrMarkup::CurrentTagName() const {
    const pugi::xml_node node = Node(currentPos);
    return IsElement(node) ? node.name() : "";
}

std::string ZrMarkup::GetChildTagName() const {
    const pugi::xml_node node = Node(childPos);
    return IsElement(node) ? node.name() : std::string();
}

std::string ZrMarkup::GetData() const {
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node)) return std::string();
    std::string text = node.value();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return text;
}

int ZrMarkup::GetAttribCount() const {
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node)) return 0;
    int count = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++count;
    return count;
}

std::string ZrMarkup::GetAttribName(int index) const {
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node) || index < 0) return std::string();
    pugi::xml_attribute a = node.first_attribute();
    for (int i = 0; i < index && a; ++i) a = a.next_attribute();
    return a ? a.name() : std::string();
}

std::string ZrMarkup::GetAttrib(const char* name) const {
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node) || !name) return std::string();
    return node.attribute(name).value();
}

ZrMarkupAttributes ZrMarkup::GetAttributes() const {
    ZrMarkupAttributes attributes;
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node)) return attributes;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        attributes.emplace_back(a.name(), a.value());
    return attributes;
}

ZrMarkupParts ZrMarkup::GetContent() const {
    ZrMarkupParts parts;
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node)) return parts;
    // An element's leading text may be held in the element itself.
    if (*node.value()) parts.push_back(ZrMarkupPart{ZrMarkupPart::Text, std::string(), node.value()});
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (IsText(child) && !parts.empty() && parts.back().kind == ZrMarkupPart::Text) {
            parts.back().value += child.value();
            continue;
        }
        if (IsText(child) || IsElement(child) || child.type() == pugi::node_comment ||
            child.type() == pugi::node_pi)
            parts.push_back(PartOf(child));
    }
    return parts;
}

unsigned char ZrMarkup::HasPlainContent() const {
    const pugi::xml_node node = Node(currentPos);
    if (!IsElement(node)) return 1;
    bool childSeen = false;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (IsElement(child)) childSeen = true;
        else if (!IsText(child) || childSeen) return 0;
    }
    return 1;
}

void ZrMarkup::GetDocumentParts(ZrMarkupParts& before, ZrMarkupParts& after) const {
    before.clear();
    after.clear();
    if (!impl_) return;
    bool seenTop = false;
    for (pugi::xml_node node = impl_->doc.first_child(); node; node = node.next_sibling()) {
        if (IsElement(node)) {
            seenTop = true;
        } else if (node.type() == pugi::node_comment || node.type() == pugi::node_pi) {
            (seenTop ? after : before).push_back(PartOf(node));
        } else if (node.type() == pugi::node_doctype && !seenTop) {
            before.push_back(PartOf(node));
        }
    }
}

unsigned char ZrMarkup::x_SetContent(Position pos, const ZrMarkupParts& parts) {
    if (!Owns(pos)) return 0;
    pugi::xml_node node = Node(pos);
    if (!IsElement(node)) return 0;
    node.set_value("");
    for (pugi::xml_node child = node.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (IsText(child)) node.remove_child(child);
        child = next;
    }
    pugi::xml_node nextChild = NextElement(node.first_child());
    for (const ZrMarkupPart& part : parts) {
        if (part.kind == ZrMarkupPart::Element) {
            if (nextChild) nextChild = NextElement(nextChild.next_sibling());
            continue;
        }
        InsertPart(node, nextChild, part);
    }
    return 1;
}

unsigned char ZrMarkup::x_SetDocumentParts(const ZrMarkupParts& before,
                                           const ZrMarkupParts& after) {
    if (!impl_) return 0;
    pugi::xml_node document = impl_->doc;
    const pugi::xml_node top = NextElement(document.first_child());
    if (!top) return 0;
    for (const ZrMarkupPart& part : before)
        if (part.kind != ZrMarkupPart::Text) InsertPart(document, top, part);
    for (const ZrMarkupPart& part : after)
        if (part.kind != ZrMarkupPart::Text) InsertPart(document, pugi::xml_node(), part);
    return 1;
}

namespace {

// The length of the prefix of a qualified name "p:local"; 0 for an
// unprefixed name and for one that is no qualified name at all (two colons,
// an empty part).
std::size_t PrefixLength(const char* name) {
    const char* colon = std::strchr(name, ':');
    if (!colon || colon == name || !colon[1] || std::strchr(colon + 1, ':')) return 0;
    return static_cast<std::size_t>(colon - name);
}

bool IsDeclaration(const char* name) { return std::strncmp(name, "xmlns:", 6) == 0; }

}  // namespace

int ZrMarkup::x_DeclareMissingPrefixes(
    const std::function<std::string(const std::string&)>& uriOf) {
    if (!impl_) return 0;
    pugi::xml_node top = NextElement(impl_->doc.first_child());
    if (!top) return 0;
    // How many declarations of each prefix are in scope, and what each open
    // element added, so that leaving it takes them back.
    std::unordered_map<std::string, int> inScope;
    std::vector<std::vector<std::string>> added;
    int declared = 0;
    // Names mostly share a few prefixes: those found in scope stay so until
    // the scope next changes (an element declaring prefixes, entered or left).
    std::vector<std::string> found;
    const auto foundBefore = [&found](const char* name, std::size_t length) {
        for (const std::string& prefix : found)
            if (prefix.size() == length && prefix.compare(0, length, name, length) == 0) return true;
        return false;
    };
    const auto require = [&](const char* name) {
        const std::size_t length = PrefixLength(name);
        if (length == 0 || foundBefore(name, length)) return;
        const std::string prefix(name, length);
        if (prefix == "xml" || prefix == "xmlns" || inScope[prefix] > 0) {
            found.push_back(prefix);
            return;
        }
        const std::string attribute = "xmlns:" + prefix;
        top.append_attribute(attribute.c_str()).set_value(uriOf(prefix).c_str());
        ++inScope[prefix];   // declared on the top element: in scope everywhere after
        ++declared;
    };
    // Pre-order without recursion; an element is entered, then its children.
    std::vector<pugi::xml_node> open;
    for (pugi::xml_node node = top; node;) {
        added.emplace_back();
        for (pugi::xml_attribute a = node.first_attribute(); a;) {
            const pugi::xml_attribute next = a.next_attribute();
            if (IsDeclaration(a.name())) {
                found.clear();
                if (!*a.value()) {
                    node.remove_attribute(a);
                } else {
                    added.back().push_back(a.name() + 6);
                    ++inScope[a.name() + 6];
                }
            }
            a = next;
        }
        require(node.name());
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            if (!IsDeclaration(a.name())) require(a.name());

        pugi::xml_node child = NextElement(node.first_child());
        if (child) {
            open.push_back(node);
            node = child;
            continue;
        }
        // Leave elements until one has a next sibling element.
        for (;;) {
            if (!added.back().empty()) found.clear();
            for (const std::string& prefix : added.back()) --inScope[prefix];
            added.pop_back();
            const pugi::xml_node sibling = NextElement(node.next_sibling());
            if (sibling && !open.empty()) {
                node = sibling;
                break;
            }
            if (open.empty()) {
                node = pugi::xml_node();
                break;
            }
            node = open.back();
            open.pop_back();
        }
    }
    return declared;
}

unsigned char ZrMarkup::x_AddElem(const char* name, const char* text, bool flagNoData,
                                  bool asChild) {
    if (!IsXmlName(name)) return 0;
    Impl& impl = Writable();
    pugi::xml_node added;
    if (asChild) {
        pugi::xml_node current = Node(currentPos);
        if (!IsElement(current)) return 0;
        const pugi::xml_node child = Node(childPos);
        added = child && child.parent() == current ? current.insert_child_after(name, child)
                                                   : current.append_child(name);
    } else {
        const pugi::xml_node current = Node(currentPos);
        if (current) {
            added = current.parent().insert_child_after(name, current);
        } else {
            pugi::xml_node parent = parentPos ? Node(parentPos) : impl.doc;
            added = parent.append_child(name);
        }
    }
    if (!added) return 0;
    if (!flagNoData && text && *text) added.append_child(pugi::node_pcdata).set_value(text);
    if (asChild) {
        childPos = added.internal_object();
    } else {
        currentPos = added.internal_object();
        childPos = nullptr;
        const pugi::xml_node parent = added.parent();
        parentPos = IsElement(parent) ? parent.internal_object() : nullptr;
    }
    return 1;
}

bool ZrMarkup::Owns(Position pos) const {
    if (!pos || !impl_) return false;
    if (pos == currentPos || pos == childPos || pos == parentPos) return true;
    pugi::xml_node node = Node(pos);
    while (node.parent()) node = node.parent();
    return node == impl_->doc;
}

unsigned char ZrMarkup::x_SetAttrib(Position pos, const char* name, const char* value) {
    if (!Owns(pos) || !IsXmlName(name)) return 0;
    pugi::xml_node node = Node(pos);
    if (!IsElement(node)) return 0;
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) attribute = node.append_attribute(name);
    return attribute && attribute.set_value(value ? value : "") ? 1 : 0;
}

namespace {

// As the writer escapes: markup characters, and the C0 controls as
// two-digit references (in a text all but tab, line feed and carriage
// return, which a later pass writes as a reference).
void AppendEscaped(std::string& out, const std::string& text, bool attribute) {
    // The bytes that may need a reference, in a text or an attribute value.
    static const std::array<bool, 256> mayEscape = [] {
        std::array<bool, 256> bytes{};
        for (unsigned char c : {'&', '<', '>', '"'}) bytes[c] = true;
        for (unsigned char c = 0; c < 0x20; ++c) bytes[c] = true;
        return bytes;
    }();
    std::size_t plain = 0;
    const auto flush = [&](std::size_t at) {
        out.append(text, plain, at - plain);
        plain = at + 1;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!mayEscape[c]) continue;
        if (c == '&') flush(at), out += "&amp;";
        else if (c == '<') flush(at), out += "&lt;";
        else if (c == '>' && !attribute) flush(at), out += "&gt;";
        else if (c == '"' && attribute) flush(at), out += "&quot;";
        else if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
            flush(at);
            const char reference[] = {'&', '#', static_cast<char>('0' + c / 10),
                                      static_cast<char>('0' + c % 10), ';'};
            out.append(reference, sizeof reference);
        }
    }
    out.append(text, plain, std::string::npos);
}

bool HoldsDoctype(const ZrMarkupParts& parts) {
    for (const ZrMarkupPart& part : parts)
        if (part.kind == ZrMarkupPart::Doctype) return true;
    return false;
}

}  // namespace

bool ZrMarkupWriter::SetDocumentParts(const ZrMarkupParts& before, ZrMarkupParts after) {
    if (topWritten_ || HoldsDoctype(before) || HoldsDoctype(after)) return false;
    for (const ZrMarkupPart& part : before)
        if (part.kind != ZrMarkupPart::Text) WritePart(nullptr, part);
    after_ = std::move(after);
    return true;
}

void ZrMarkupWriter::EndStartTag(Element& element) {
    if (!element.startTagOpen) return;
    out_ += '>';
    element.startTagOpen = false;
}

// A part XML cannot carry is left out, as x_SetContent leaves it out; so is
// a document type declaration inside an element.
void ZrMarkupWriter::WritePart(Element* element, const ZrMarkupPart& part) {
    switch (part.kind) {
        case ZrMarkupPart::Text:
            if (part.value.empty() || !element) return;
            EndStartTag(*element);
            AppendEscaped(out_, part.value, false);
            return;
        case ZrMarkupPart::Comment:
            if (!CommentAllowed(part.value)) return;
            if (element) EndStartTag(*element);
            out_ += "<!--";
            out_ += part.value;
            out_ += "-->";
            return;
        case ZrMarkupPart::Instruction:
            if (!InstructionAllowed(part.target, part.value)) return;
            if (element) EndStartTag(*element);
            out_ += "<?";
            out_ += part.target;
            if (!part.value.empty()) {
                out_ += ' ';
                out_ += part.value;
            }
            out_ += "?>";
            return;
        case ZrMarkupPart::Element:
        case ZrMarkupPart::Doctype:
            return;
    }
}

// The parts that stand before the element's next child: up to the next
// Element part, or all that are left when none is.
void ZrMarkupWriter::WritePartsBeforeChild(Element& element) {
    while (element.nextPart < element.parts.size()) {
        const ZrMarkupPart& part = element.parts[element.nextPart++];
        if (part.kind == ZrMarkupPart::Element) return;
        WritePart(&element, part);
    }
}

bool ZrMarkupWriter::PrefixInScope(const char* name) {
    const std::size_t length = PrefixLength(name);
    if (length == 0) return true;
    for (const std::string& prefix : found_)
        if (prefix.size() == length && prefix.compare(0, length, name, length) == 0) return true;
    const std::string prefix(name, length);
    if (prefix != "xml" && prefix != "xmlns" &&
        std::find(scope_.begin(), scope_.end(), prefix) == scope_.end())
        return false;
    found_.push_back(prefix);
    return true;
}

bool ZrMarkupWriter::Open(const char* name, const ZrMarkupAttributes& attributes,
                          const char* text, bool laid, ZrMarkupParts parts) {
    if (!IsXmlName(name) || (open_.empty() && topWritten_)) return false;
    // x_SetAttrib one after the other: names that are no XML names left out,
    // a name set again taking the later value in its first place.
    ZrMarkupAttributes set;
    for (const auto& attribute : attributes) {
        if (!IsXmlName(attribute.first.c_str())) continue;
        auto same = std::find_if(set.begin(), set.end(),
                                 [&](const auto& s) { return s.first == attribute.first; });
        if (same != set.end()) same->second = attribute.second;
        else set.push_back(attribute);
    }
    Element element;
    for (const auto& attribute : set) {
        if (!IsDeclaration(attribute.first.c_str())) continue;
        // The navigator would remove an empty declaration.
        if (attribute.second.empty()) return false;
        scope_.push_back(attribute.first.substr(6));
        ++element.declared;
    }
    if (element.declared > 0) found_.clear();
    const auto undo = [&] {
        scope_.resize(scope_.size() - element.declared);
        found_.clear();
        return false;
    };
    if (!PrefixInScope(name)) return undo();
    for (const auto& attribute : set)
        if (!IsDeclaration(attribute.first.c_str()) && !PrefixInScope(attribute.first.c_str()))
            return undo();

    if (!open_.empty()) {
        Element& parent = open_.back();
        EndStartTag(parent);
        WritePartsBeforeChild(parent);
    }
    topWritten_ = true;
    out_ += '<';
    out_ += name;
    for (const auto& attribute : set) {
        out_ += ' ';
        out_ += attribute.first;
        out_ += "=\"";
        AppendEscaped(out_, attribute.second, true);
        out_ += '"';
    }
    element.name = name;
    if (laid) {
        element.parts = std::move(parts);
    } else if (text && *text) {
        out_ += '>';
        element.startTagOpen = false;
        AppendEscaped(out_, text, false);
    }
    open_.push_back(std::move(element));
    return true;
}

void ZrMarkupWriter::Close() {
    if (open_.empty()) return;
    Element& element = open_.back();
    while (element.nextPart < element.parts.size())
        WritePart(&element, element.parts[element.nextPart++]);
    if (element.startTagOpen) {
        out_ += "/>";
    } else {
        out_ += "</";
        out_ += element.name;
        out_ += '>';
    }
    if (element.declared > 0) {
        scope_.resize(scope_.size() - element.declared);
        found_.clear();
    }
    open_.pop_back();
}

std::string ZrMarkupWriter::Finish() {
    while (!open_.empty()) Close();
    for (const ZrMarkupPart& part : after_)
        if (part.kind != ZrMarkupPart::Text) WritePart(nullptr, part);
    after_.clear();
    EscapeCarriageReturnsInTexts(out_);
    return std::move(out_);
}

}  // namespace ZRK
