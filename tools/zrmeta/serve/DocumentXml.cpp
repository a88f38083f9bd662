#include "DocumentXml.h"

#include <set>
#include <utility>
#include <vector>

namespace zrmeta::serve {

namespace {

const std::vector<std::pair<std::string, std::string>>& KnownPrefixes() {
    static const std::vector<std::pair<std::string, std::string>> known = {
        {"gmd", "http://www.isotc211.org/2005/gmd"},
        {"gco", "http://www.isotc211.org/2005/gco"},
        {"gml", "http://www.opengis.net/gml"},
        {"gmi", "http://www.isotc211.org/2005/gmi"},
        {"gmx", "http://www.isotc211.org/2005/gmx"},
        {"gts", "http://www.isotc211.org/2005/gts"},
        {"srv", "http://www.isotc211.org/2005/srv"},
        {"gsr", "http://www.isotc211.org/2005/gsr"},
        {"gss", "http://www.isotc211.org/2005/gss"},
        {"xlink", "http://www.w3.org/1999/xlink"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"mdb", "http://standards.iso.org/iso/19115/-3/mdb/2.0"},
        {"cit", "http://standards.iso.org/iso/19115/-3/cit/2.0"},
        {"mri", "http://standards.iso.org/iso/19115/-3/mri/1.0"},
        {"mcc", "http://standards.iso.org/iso/19115/-3/mcc/1.0"},
        {"gex", "http://standards.iso.org/iso/19115/-3/gex/1.0"},
        {"lan", "http://standards.iso.org/iso/19115/-3/lan/1.0"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"dct", "http://purl.org/dc/terms/"},
    };
    return known;
}

std::string PrefixOf(const std::string& name) {
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

bool IsKnown(const std::string& prefix) {
    for (const auto& [known, uri] : KnownPrefixes())
        if (known == prefix) return true;
    return false;
}

// A declaration worth keeping: it names something, and not a prefix that is
// declared afresh.
bool KeepDeclaration(const std::string& name, const std::string& value) {
    if (value.empty()) return false;
    if (name == "xmlns") return true;
    return !IsKnown(name.substr(6));
}

bool IsDeclaration(const std::string& name) { return name == "xmlns" || name.rfind("xmlns:", 0) == 0; }

// The tree with the declarations to drop dropped, and the prefixes it uses.
XmlNode Cleaned(const XmlNode& node, std::set<std::string>& used, bool& defaultDeclared) {
    XmlNode copy;
    copy.name = node.name;
    copy.text = node.text;
    used.insert(PrefixOf(node.name));
    for (const auto& [name, value] : node.attributes) {
        if (IsDeclaration(name)) {
            if (!KeepDeclaration(name, value)) continue;
            if (name == "xmlns") defaultDeclared = true;
        } else {
            used.insert(PrefixOf(name));
        }
        copy.attributes.emplace_back(name, value);
    }
    for (const XmlNode& child : node.children)
        copy.children.push_back(Cleaned(child, used, defaultDeclared));
    return copy;
}

}  // namespace

std::string StoredDocumentXml(const XmlNode& root) {
    std::set<std::string> used;
    bool defaultDeclared = false;
    const XmlNode cleaned = Cleaned(root, used, defaultDeclared);
    std::vector<std::pair<std::string, std::string>> declarations;
    for (const auto& [prefix, uri] : KnownPrefixes())
        if (used.count(prefix)) declarations.emplace_back("xmlns:" + prefix, uri);
    // An ISO document written with a default namespace that was lost.
    const std::string local = root.LocalName();
    if (used.count("") && !defaultDeclared && PrefixOf(root.name).empty() &&
        (local == "MD_Metadata" || local == "MI_Metadata"))
        declarations.emplace_back("xmlns", local == "MI_Metadata" ? "http://www.isotc211.org/2005/gmi"
                                                                 : "http://www.isotc211.org/2005/gmd");
    std::string out;
    WriteXml(cleaned, out, declarations);
    return out;
}

}  // namespace zrmeta::serve
