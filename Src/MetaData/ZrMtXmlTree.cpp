/*
 * Parses XML text into a tree of XmlNode with expat, and writes such a tree back as text. ParseXml
 * hands a Builder to the expat callbacks, which add each element under the innermost open one and
 * gather its text until it closes. A document type declaration, an entity declaration or too deep
 * nesting stops the parse, and its reason becomes the error. The tree comes back only when the
 * whole text was parsed.
 */
#include "ZrMtXmlTree.h"

#include <expat.h>

#include <cstdint>
#include <memory>

namespace ZRK {

namespace {

// XML 1.0 does not allow this character in a document, so it cannot be mistaken for part of a
// namespace or a name.
constexpr char kNamespaceSeparator = '\x01';

// Holds the state the callbacks share. The open elements form a stack of pointers into the tree
// under root. Adding a child may move its earlier siblings, but those are closed and no longer on
// the stack, so the pointers stay valid. The Builder itself must not move during the parse, since
// the first pointer is to its root.
struct Builder {
    XML_Parser parser;
    bool resolve;
    int maxDepth;
    std::vector<XmlNode*> open;
    XmlNode root;
    bool haveRoot = false;
    std::size_t rootBegin = 0;
    std::size_t rootEnd = 0;
    std::string refusal;

    void Refuse(const std::string& why) {
        // The first reason is kept, because expat may still make some callbacks after it was told
        // to stop.
        if (refusal.empty()) refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // With resolve, expat joins the namespace and the local name by the separator, and they are
    // parted here. Without it the name keeps its prefix, as in gml:pos, and ns is empty.
    void Split(const char* raw, std::string& ns, std::string& name) const {
        const std::string text = raw;
        const std::size_t at = resolve ? text.find(kNamespaceSeparator) : std::string::npos;
        if (at == std::string::npos) {
            ns.clear();
            name = text;
        } else {
            ns = text.substr(0, at);
            name = text.substr(at + 1);
        }
    }
};

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* b = static_cast<Builder*>(data);
    // The stack holds the ancestors of the new element: with maxDepth 2 an element at the third
    // level finds two open and is refused. The limit also bounds the recursion of WriteXml over a
    // parsed tree.
    if (static_cast<int>(b->open.size()) >= b->maxDepth) {
        b->Refuse("elements nested deeper than " + std::to_string(b->maxDepth));
        return;
    }
    XmlNode node;
    b->Split(name, node.ns, node.name);
    // expat passes names and values in turn, ended by a null name. The namespace of an attribute
    // is not kept, so with resolve two attributes that differ only in it get the same name.
    for (int i = 0; attributes[i]; i += 2) {
        std::string ns, local;
        b->Split(attributes[i], ns, local);
        node.attributes.emplace_back(local, attributes[i + 1]);
    }
    XmlNode* placed;
    if (b->open.empty()) {
        b->root = std::move(node);
        b->haveRoot = true;
        b->rootBegin = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser));
        placed = &b->root;
    } else {
        b->open.back()->children.push_back(std::move(node));
        placed = &b->open.back()->children.back();
    }
    b->open.push_back(placed);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    // After a refusal in OnStart expat may still report the end of that same empty element, which
    // was never put on the stack.
    if (b->open.empty()) return;
    // Trimmed only now, because expat may deliver one text in several pieces and trimming each
    // would lose spaces between words. Text around children runs together: <p>one<b/>two</p>
    // leaves onetwo in p.
    b->open.back()->text = Trimmed(b->open.back()->text);
    b->open.pop_back();
    // An empty-element tag ends where it began: its bytes count at the end.
    if (b->open.empty())
        b->rootEnd = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser) +
                                              XML_GetCurrentByteCount(b->parser));
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* b = static_cast<Builder*>(data);
    if (!b->open.empty()) b->open.back()->text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(data)->Refuse("a document type declaration is not accepted");
}

void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    // Such a declaration stands inside a document type declaration, which OnDoctype refuses first;
    // its reason is then the one reported.
    static_cast<Builder*>(data)->Refuse("an entity declaration is not accepted");
}

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Appends the UTF-8 character at text[i], or nothing for one XML 1.0 cannot carry.
void AppendXmlCharacter(const std::string& text, std::size_t& i, std::string& out) {
    // Works byte by byte, so a character of several bytes passes through over several calls.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return;
    // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF; the mask 0xFE covers both last bytes.
    // The index moves by two here and by one more in the caller's loop.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
        i += 2;
        return;
    }
    out += static_cast<char>(c);
}

}  // namespace

// The view points into name, so it is good only while the node lives and its name is unchanged.
std::string_view XmlNode::LocalName() const {
    const std::string_view whole = name;
    const std::size_t colon = whole.find(':');
    return colon == std::string_view::npos ? whole : whole.substr(colon + 1);
}

// Looks at direct children only and gives the first match; the pointer is into children and does
// not outlast a change to that list.
const XmlNode* XmlNode::Child(const std::string& localName) const {
    for (const XmlNode& child : children)
        if (child.LocalName() == localName) return &child;
    return nullptr;
}

// A missing attribute and an empty one both give an empty text.
std::string XmlNode::Attribute(const std::string& localName) const {
    for (const auto& [name, value] : attributes) {
        const std::size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) == localName) return value;
    }
    return "";
}

XmlParse ParseXml(const std::string& text, bool resolveNamespaces, int maxDepth) {
    XmlParse result;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(
        resolveNamespaces ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                          : XML_ParserCreate(nullptr));
    if (!parser) {
        result.error = "out of memory";
        return result;
    }
    Builder builder{parser.get(), resolveNamespaces, maxDepth, {}, {}, false, 0, 0, {}};
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    XML_SetEntityDeclHandler(parser.get(), OnEntity);
    // External entities are never read: no handler, and no parameter entities.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_Parse takes the length as an int, so a larger size must be turned away before the cast.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        result.error = "document too large";
        return result;
    }
    const XML_Status status =
        XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Asked before the status: a stopped parse also fails, and expat's own message would hide the
    // reason for the refusal.
    if (!builder.refusal.empty()) {
        result.error = builder.refusal;
        return result;
    }
    if (status != XML_STATUS_OK || !builder.haveRoot) {
        result.error = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser.get()));
        return result;
    }
    result.ok = true;
    result.root = std::move(builder.root);
    result.rootBegin = builder.rootBegin;
    result.rootEnd = builder.rootEnd;
    return result;
}

std::string EscapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the source, so the "&" of an inserted entity is not escaped again: a<b & c
    // becomes a&lt;b &amp; c.
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: AppendXmlCharacter(text, i, out);
        }
    }
    return out;
}

// The extra attributes go on the outermost element only, as the recursion passes none. They are
// not compared with the node's own, so a name in both lists would be written twice. The ns field
// is not written, and the text of a node comes before all its children.
void WriteXml(const XmlNode& node, std::string& out,
              const std::vector<std::pair<std::string, std::string>>& extraAttributes) {
    out += '<' + node.name;
    for (const auto* list : {&extraAttributes, &node.attributes})
        for (const auto& [name, value] : *list) out += ' ' + name + "=\"" + EscapeXml(value) + '"';
    if (node.text.empty() && node.children.empty()) {
        out += "/>";
        return;
    }
    out += '>' + EscapeXml(node.text);
    for (const XmlNode& child : node.children) WriteXml(child, out);
    out += "</" + node.name + '>';
}

}  // namespace ZRK
