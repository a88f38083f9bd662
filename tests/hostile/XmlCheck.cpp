#include "XmlCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <expat.h>

#include <memory>
#include <utility>
#include <vector>

#include "ZrMarkup.h"

namespace zrtest {

namespace {

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the UTF-8 sequence at text[pos]; 0 length for an invalid one
// (truncated, overlong, a surrogate or beyond U+10FFFF).
std::size_t DecodeUtf8(const std::string& text, std::size_t pos, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    std::uint32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// A character reference "&#...;" at pos names a character XML 1.0 allows.
bool ReferenceAllowed(const std::string& text, std::size_t pos) {
    const bool hex = pos + 2 < text.size() && text[pos + 2] == 'x';
    const std::size_t digits = pos + (hex ? 3 : 2);
    const std::size_t end = text.find(';', digits);
    if (end == std::string::npos || end == digits || end - digits > 8) return false;
    char* stop = nullptr;
    const std::string number = text.substr(digits, end - digits);
    const unsigned long code = std::strtoul(number.c_str(), &stop, hex ? 16 : 10);
    return *stop == '\0' && IsXmlChar(static_cast<std::uint32_t>(code));
}

std::string Position(std::size_t pos) { return " at byte " + std::to_string(pos); }

// Where the section that starts at pos ends, for the sections whose text is
// taken as written (processing instructions, comments, CDATA): references
// there are plain text. npos when pos starts none of them.
std::size_t EndOfLiteralSection(const std::string& text, std::size_t pos) {
    static const struct {
        const char* open;
        const char* close;
    } kSections[] = {{"<?", "?>"}, {"<!--", "-->"}, {"<![CDATA[", "]]>"}};
    for (const auto& section : kSections) {
        if (text.compare(pos, std::strlen(section.open), section.open) != 0) continue;
        const std::size_t close = text.find(section.close, pos + std::strlen(section.open));
        return close == std::string::npos ? text.size() : close + std::strlen(section.close);
    }
    return std::string::npos;
}

// Where the document type declaration that starts at pos ends: its
// references are StrictXmlProblem's to judge, as only some of its literals
// resolve them (not a system identifier). npos when pos starts none.
std::size_t EndOfDoctype(const std::string& text, std::size_t pos) {
    if (text.compare(pos, 9, "<!DOCTYPE") != 0) return std::string::npos;
    int subset = 0;
    for (std::size_t i = pos + 9; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string::npos) break;
        } else if (c == '[') {
            ++subset;
        } else if (c == ']') {
            --subset;
        } else if (c == '>' && subset <= 0) {
            return i + 1;
        }
    }
    return text.size();
}

std::string ControlProblem(const std::string& text) {
    std::size_t literalEnd = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x20 && !IsXmlChar(byte))
            return "control character " + std::to_string(byte) + Position(pos);
        if (pos >= literalEnd && byte == '<') {
            std::size_t end = EndOfLiteralSection(text, pos);
            if (end == std::string::npos) end = EndOfDoctype(text, pos);
            if (end != std::string::npos) literalEnd = end;
        }
        if (pos >= literalEnd && byte == '&' && pos + 1 < text.size() && text[pos + 1] == '#' &&
            !ReferenceAllowed(text, pos))
            return "character reference to a character XML forbids" + Position(pos);
    }
    return {};
}

// The text without the characters XML 1.0 cannot carry (undecodable bytes
// are kept: they are Utf8Problem's concern).
std::string WithoutNonXml(const std::string& text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(text, pos, code);
        if (length == 0) {
            out += text[pos++];
            continue;
        }
        if (IsXmlChar(code)) out.append(text, pos, length);
        pos += length;
    }
    return out;
}

// The element's text as an export gives it back: every text the navigator
// read (it leaves out only the layout between child elements, and keeps the
// whitespace of mixed content and around CDATA), without the characters XML
// cannot carry.
std::string ExpectedText(const ZRK::ZrMarkup& markup) {
    std::string text;
    for (const ZRK::ZrMarkupPart& part : markup.GetContent())
        if (part.kind == ZRK::ZrMarkupPart::Text) text += WithoutNonXml(part.value);
    return text;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

Attributes AttributesOf(const ZRK::ZrMarkup& markup) {
    Attributes out;
    for (auto& attribute : markup.GetAttributes()) {
        const bool emptyDeclaration =
            attribute.first.compare(0, 6, "xmlns:") == 0 && attribute.second.empty();
        if (!emptyDeclaration) out.emplace_back(attribute.first, WithoutNonXml(attribute.second));
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return "\"" + (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "\"";
}

// Where the element the two navigators stand on differs; top: the
// document's top element, which may carry added declarations.
std::string ElementDifference(const ZRK::ZrMarkup& source, const ZRK::ZrMarkup& exported,
                              bool top) {
    const std::string name = source.GetTagName();
    if (exported.GetTagName() != name)
        return "element " + Quoted(name) + " came back as " + Quoted(exported.GetTagName());
    const std::string text = ExpectedText(source);
    if (exported.GetData() != text)
        return "the text of " + Quoted(name) + " " + Quoted(text) + " came back as " +
               Quoted(exported.GetData());
    const Attributes expected = AttributesOf(source);
    Attributes got = exported.GetAttributes();
    if (top && got.size() > expected.size()) {
        const bool allDeclarations = std::all_of(
            got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
            [](const auto& a) { return a.first.compare(0, 6, "xmlns:") == 0; });
        if (allDeclarations) got.resize(expected.size());
    }
    if (got == expected) return {};
    std::string listed;
    for (const auto& a : got) listed += " " + a.first + "=" + Quoted(a.second);
    return "the attributes of " + Quoted(name) + " came back as" + listed;
}

// expat takes names by the tables of XML 1.0's fourth edition, which leave
// out most letters Unicode added since (CJK extension A, for one); the fifth
// edition allows them. Each character beyond ASCII that XML allows becomes
// "u" and six hex digits, the same name characters for every one, so that
// expat judges the rest; the others stay for it to refuse.
std::string WithAsciiNames(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(text, pos, code);
        if (length > 1 && IsXmlChar(code)) {
            char ascii[16];
            std::snprintf(ascii, sizeof ascii, "u%06X", static_cast<unsigned>(code));
            out += ascii;
        } else {
            out.append(text, pos, length == 0 ? 1 : length);
        }
        pos += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace

std::string TreeDifference(const std::string& source, const std::string& exported) {
    ZRK::ZrMarkup from;
    ZRK::ZrMarkup to;
    if (!from.SetDoc(source)) return "the source does not parse: " + from.GetError();
    if (!to.SetDoc(exported)) return "the export does not parse: " + to.GetError();
    for (ZRK::ZrMarkup* markup : {&from, &to})
        if (!markup->GetXMLFileHeader().empty()) markup->MoveNextElem();
    if (std::string problem = ElementDifference(from, to, true); !problem.empty()) return problem;
    // Both walked in step, without recursion.
    int depth = 0;
    for (;;) {
        const bool fromChild = from.FindChildElem(nullptr) != 0;
        const bool toChild = to.FindChildElem(nullptr) != 0;
        if (fromChild != toChild)
            return "element " + Quoted(from.GetTagName()) + " came back with " +
                   (fromChild ? "fewer" : "more") + " child elements";
        if (fromChild) {
            from.IntoElem();
            to.IntoElem();
            ++depth;
            if (std::string problem = ElementDifference(from, to, false); !problem.empty())
                return problem;
        } else if (depth > 0) {
            from.OutOfElem();
            to.OutOfElem();
            --depth;
        } else {
            return {};
        }
    }
}

std::string XmlProblem(const std::string& text) {
    ZRK::ZrMarkup markup;
    if (!markup.SetDoc(text)) return "not well formed: " + markup.GetError();
    return ControlProblem(text);
}

std::string Utf8Problem(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(text, pos, code);
        if (length == 0) return "invalid UTF-8" + Position(pos);
        if (!IsXmlChar(code)) return "code point " + std::to_string(code) + Position(pos);
        pos += length;
    }
    return {};
}

std::string StrictXmlProblem(const std::string& text) {
    const std::string checked = WithAsciiNames(text);
    struct Free {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };
    // The separator makes expat resolve every prefix, refusing unbound ones.
    const std::unique_ptr<XML_ParserStruct, Free> parser(XML_ParserCreateNS("UTF-8", '\x01'));
    if (!parser) return "expat: out of memory";
    if (XML_Parse(parser.get(), checked.data(), static_cast<int>(checked.size()), XML_TRUE) ==
        XML_STATUS_OK)
        return {};
    return "expat: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser.get())) + ": " +
           XML_ErrorString(XML_GetErrorCode(parser.get()));
}

int ElementCount(const std::string& text) {
    ZRK::ZrMarkup markup;
    if (!markup.SetDoc(text)) return 0;
    if (!markup.GetXMLFileHeader().empty()) markup.MoveNextElem();
    if (markup.GetTagName().empty()) return 0;
    int count = 1;
    int depth = 0;
    for (;;) {
        if (markup.FindChildElem(nullptr)) {
            markup.IntoElem();
            ++count;
            ++depth;
        } else if (depth > 0) {
            markup.OutOfElem();
            --depth;
        } else {
            return count;
        }
    }
}

}  // namespace zrtest
