/*
 * Turns an XML document into a flat list of strings with expat and compares two such lists.
 * ReadStrictly wires expat's callbacks to a Collector, which writes straight into the reading's
 * items. Text and namespace declarations are held back until the next event shows where they
 * belong, so each handler that adds an item of its own flushes the pending text first. A parse
 * error ends the reading with a message in problem, and FirstDifference looks at those messages
 * before it compares items.
 */
#include "StrictXml.h"

#include <expat.h>

#include <memory>

namespace zrtest {

namespace {

// Lets unique_ptr free the parser on every way out of ReadStrictly, the early return on an error
// included.
struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

class Collector {
public:
    explicit Collector(std::vector<std::string>& items) : items_(items) {}

    void Start(const XML_Char* name, const XML_Char** attributes) {
        Flush(false);
        // Expat reports an element's namespace declarations before the element itself, so those
        // gathered by Declare belong to this start tag and are cleared once written.
        std::string item = "<" + QualifiedName(name);
        for (const std::string& declaration : declarations_) item += " " + declaration;
        declarations_.clear();
        // The array alternates names and values and ends with a null name.
        for (int i = 0; attributes[i]; i += 2)
            item += " " + QualifiedName(attributes[i]) + "=\"" + attributes[i + 1] + "\"";
        items_.push_back(item + ">");
        justStarted_ = true;
    }
    void End(const XML_Char* name) {
        // justStarted_ still holds only if nothing but text came since the start tag. So the space
        // in <a> </a> is kept, while both spaces in <a> <b/> </a> are dropped.
        Flush(justStarted_);
        items_.push_back("</" + QualifiedName(name) + ">");
        justStarted_ = false;
    }
    // Expat may deliver one run of text in several calls and does not end it with a null, so the
    // pieces are joined by length.
    void Text(const XML_Char* text, int length) { text_.append(text, static_cast<std::size_t>(length)); }
    void Comment(const XML_Char* text) {
        Flush(false);
        items_.push_back(std::string("<!--") + text + "-->");
        justStarted_ = false;
    }
    void Instruction(const XML_Char* target, const XML_Char* data) {
        Flush(false);
        items_.push_back(std::string("<?") + target + " " + data + "?>");
        justStarted_ = false;
    }
    void Declare(const XML_Char* prefix, const XML_Char* uri) {
        // A null prefix means the default namespace and a null uri its removal: the results look
        // like xmlns:p="u", xmlns="u" and xmlns="".
        declarations_.push_back(std::string("xmlns") + (prefix ? std::string(":") + prefix : "") +
                                "=\"" + (uri ? uri : "") + "\"");
    }
    // The document type declaration, with the entities its internal subset
    // declares (expat reads no external subset or entity).
    void StartDoctype(const XML_Char* name, const XML_Char* system, const XML_Char* pub,
                      int internalSubset) {
        Flush(false);
        std::string item = std::string("<!DOCTYPE ") + name;
        if (pub) item += std::string(" PUBLIC \"") + pub + "\"";
        if (system) item += std::string(" SYSTEM \"") + system + "\"";
        if (internalSubset) item += " [";
        items_.push_back(item);
        // Kept as an index because later items, such as a comment inside the subset, can make the
        // vector move its strings.
        doctype_ = items_.size() - 1;
    }
    void Entity(const XML_Char* name, int parameter, const XML_Char* value, int length,
                const XML_Char* system) {
        // Entities are appended to the declaration's own item, not listed as new ones. With one
        // entity the finished item reads <!DOCTYPE d [ <!ENTITY a "b">>, the last character coming
        // from EndDoctype.
        std::string& item = items_[doctype_];
        item += std::string(" <!ENTITY ") + (parameter ? "% " : "") + name;
        // An internal entity has a value, which is not null-terminated and so needs its length; an
        // external one has a null value and a system identifier.
        if (value) item += " \"" + std::string(value, static_cast<std::size_t>(length)) + "\"";
        if (system) item += std::string(" SYSTEM \"") + system + "\"";
        item += ">";
    }
    void EndDoctype() { items_[doctype_] += ">"; }
    void Finish() { Flush(false); }

private:
    // Expat gives "uri|local|prefix"; the item shows the name as written
    // and the namespace it stands for.
    static std::string QualifiedName(const XML_Char* name) {
        // "u|b|p" becomes "p:b{u}", "u|b" becomes "b{u}", and a name in no namespace has no
        // separator and stays as it is.
        const std::string text = name;
        const std::size_t first = text.find('|');
        if (first == std::string::npos) return text;
        const std::size_t second = text.find('|', first + 1);
        const std::string uri = text.substr(0, first);
        const std::string local = text.substr(first + 1, second == std::string::npos
                                                              ? std::string::npos
                                                              : second - first - 1);
        const std::string prefix = second == std::string::npos ? "" : text.substr(second + 1);
        return (prefix.empty() ? local : prefix + ":" + local) + "{" + uri + "}";
    }

    // Whitespace-only text survives only when the caller says it is all the element holds; other
    // text is kept whole, with its surrounding spaces.
    void Flush(bool soleContent) {
        if (text_.empty()) return;
        const bool layout = text_.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!layout || soleContent) items_.push_back("text:" + text_);
        text_.clear();
    }

    std::vector<std::string>& items_;
    std::vector<std::string> declarations_;
    std::string text_;
    bool justStarted_ = false;
    std::size_t doctype_ = 0;
};

// The pointer is the one given to XML_SetUserData, which must be a live Collector throughout the
// parse.
Collector& Of(void* data) { return *static_cast<Collector*>(data); }

}  // namespace

StrictReading ReadStrictly(const std::string& text, const char* encoding) {
    StrictReading reading;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(encoding, '|'));
    Collector collector(reading.items);
    // Makes expat add the prefix as a third part of each name; without it, documents that differ
    // only in prefixes would give the same element names.
    XML_SetReturnNSTriplet(parser.get(), 1);
    XML_SetUserData(parser.get(), &collector);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            Of(data).Start(name, attributes);
        },
        [](void* data, const XML_Char* name) { Of(data).End(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int length) {
        Of(data).Text(s, length);
    });
    XML_SetCommentHandler(parser.get(), [](void* data, const XML_Char* s) { Of(data).Comment(s); });
    XML_SetProcessingInstructionHandler(
        parser.get(), [](void* data, const XML_Char* target, const XML_Char* s) {
            Of(data).Instruction(target, s);
        });
    XML_SetDoctypeDeclHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char* system, const XML_Char* pub,
           int internalSubset) { Of(data).StartDoctype(name, system, pub, internalSubset); },
        [](void* data) { Of(data).EndDoctype(); });
    XML_SetEntityDeclHandler(
        parser.get(), [](void* data, const XML_Char* name, int parameter, const XML_Char* value,
                         int length, const XML_Char*, const XML_Char* system, const XML_Char*,
                         const XML_Char*) { Of(data).Entity(name, parameter, value, length, system); });
    XML_SetStartNamespaceDeclHandler(
        parser.get(), [](void* data, const XML_Char* prefix, const XML_Char* uri) {
            Of(data).Declare(prefix, uri);
        });
    // XML_TRUE marks the text as the whole document, so an element still open at its end is an
    // error and not a wait for more input.
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
        XML_STATUS_ERROR) {
        // The items gathered before the error stay in the reading, so a caller must look at
        // problem first.
        reading.problem = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                          ", column " +
                          std::to_string(XML_GetCurrentColumnNumber(parser.get())) + ": " +
                          XML_ErrorString(XML_GetErrorCode(parser.get()));
        return reading;
    }
    collector.Finish();
    return reading;
}

std::string FirstDifference(const StrictReading& expected, const StrictReading& actual) {
    if (!expected.problem.empty()) return "the source is not read: " + expected.problem;
    if (!actual.problem.empty()) return "the export is not read: " + actual.problem;
    // Lengths are compared last: with 5 and 7 items that agree in the first 5, the answer is the
    // two counts; an earlier mismatch is reported by its position, counted from 0.
    const std::size_t common = std::min(expected.items.size(), actual.items.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (expected.items[i] != actual.items[i])
            return "item " + std::to_string(i) + ": expected\n  " + expected.items[i].substr(0, 400) +
                   "\nbut got\n  " + actual.items[i].substr(0, 400);
    }
    if (expected.items.size() != actual.items.size())
        return "expected " + std::to_string(expected.items.size()) + " items, got " +
               std::to_string(actual.items.size());
    return std::string();
}

}  // namespace zrtest
