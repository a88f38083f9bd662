#include "XmlCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <expat.h>

#include <memory>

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

std::string ControlProblem(const std::string& text) {
    std::size_t literalEnd = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x20 && !IsXmlChar(byte))
            return "control character " + std::to_string(byte) + Position(pos);
        if (pos >= literalEnd && byte == '<') {
            const std::size_t end = EndOfLiteralSection(text, pos);
            if (end != std::string::npos) literalEnd = end;
        }
        if (pos >= literalEnd && byte == '&' && pos + 1 < text.size() && text[pos + 1] == '#' &&
            !ReferenceAllowed(text, pos))
            return "character reference to a character XML forbids" + Position(pos);
    }
    return {};
}

}  // namespace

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
    struct Free {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };
    // The separator makes expat resolve every prefix, refusing unbound ones.
    const std::unique_ptr<XML_ParserStruct, Free> parser(XML_ParserCreateNS("UTF-8", '\x01'));
    if (!parser) return "expat: out of memory";
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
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
