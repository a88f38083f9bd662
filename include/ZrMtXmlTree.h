#ifndef ZR_MT_XML_TREE_H
#define ZR_MT_XML_TREE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZrMetaDataExport.h"

namespace ZRK {

// An element of a parsed document. With namespaces resolved, ns holds the
// namespace and name the local name; otherwise name is the name as written
// ("gmd:title") and ns is empty.
struct ZRMETADATA_EXPORT XmlNode {
    std::string ns;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own character data, trimmed
    std::vector<XmlNode> children;

    // The name without its prefix (a view into name).
    std::string_view LocalName() const;
    // The first child of that local name; nullptr when there is none.
    const XmlNode* Child(const std::string& localName) const;
    // The value of the attribute of that local name; empty when absent.
    std::string Attribute(const std::string& localName) const;
};

struct XmlParse {
    bool ok = false;
    std::string error;  // "line 3: mismatched tag"
    XmlNode root;
    // Where the top element stands in the text: its start tag's first byte
    // and one past its end tag's last, so that it can be given out as written.
    std::size_t rootBegin = 0;
    std::size_t rootEnd = 0;
};

// Parses text with expat. A document type declaration (and with it any
// entity declaration) is refused, so no entity is expanded or fetched;
// elements nested deeper than maxDepth are refused too.
ZRMETADATA_EXPORT XmlParse ParseXml(const std::string& text, bool resolveNamespaces, int maxDepth);

// Text with &, <, > and quotes written as references; characters XML cannot
// carry dropped.
ZRMETADATA_EXPORT std::string EscapeXml(const std::string& text);

// The element and what it holds as XML text (names as stored). extraAttributes
// are written on this element only, before its own.
ZRMETADATA_EXPORT void WriteXml(const XmlNode& node, std::string& out,
              const std::vector<std::pair<std::string, std::string>>& extraAttributes = {});

}  // namespace ZRK

#endif
