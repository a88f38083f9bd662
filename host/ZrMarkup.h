#ifndef ZR_MARKUP_H
#define ZR_MARKUP_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZrHostExport.h"

namespace pugi {
struct xml_node_struct;
}

namespace ZRK {

class ZrMetaDatabase;

// One piece of an element's content, or of the document around its top
// element: a text (CDATA sections count as text), a comment, a processing
// instruction, a child element, which stands for itself without content, or
// (before the top element only) the document type declaration, its value
// the declaration's text between "<!DOCTYPE " and the closing ">".
struct ZrMarkupPart {
    enum Kind { Text, Comment, Instruction, Element, Doctype };
    Kind kind = Text;
    std::string target;   // of an instruction
    std::string value;    // the text, the comment, the instruction's data

    bool operator==(const ZrMarkupPart& other) const {
        return kind == other.kind && target == other.target && value == other.value;
    }
};
using ZrMarkupParts = std::vector<ZrMarkupPart>;
using ZrMarkupAttributes = std::vector<std::pair<std::string, std::string>>;

// XML navigator over one document. It stands on a current element inside a
// parent and remembers the current child of that element:
//   FindChildElem   moves the current child to the next child element;
//   IntoElem        makes the current child the current element;
//   OutOfElem       makes the parent current again, the element left becoming
//                   the current child;
//   MoveNextElem    moves the current element to its next sibling element.
// After Load or SetDoc the navigator stands on the XML declaration when the
// document has one (so MoveNextElem reaches the first element), otherwise on
// the document's first element. Every accessor is harmless where there is no
// element: it answers the empty text or 0.
// Comments, processing instructions and the document type declaration are
// kept; whitespace-only text is dropped only where it is layout between
// child elements: an element that holds a CDATA section or other text, or
// no child element, keeps all its texts as they are.
// It resolves no external entity and reads nothing but the file it is given:
// the document type declaration is kept as written, never read or applied,
// so a reference to an entity it declares stays in the text as written
// ("&name;").
// Bytes are kept as they are (no character conversion), except that a
// document starting with a UTF-16 or UTF-32 byte-order mark is read as UTF-8.
// A copy holds an equal document and stands on the same positions in it; a
// moved-from navigator is empty.
class ZRHOST_EXPORT ZrMarkup {
public:
    using Position = pugi::xml_node_struct*;

    ZrMarkup();
    ZrMarkup(const ZrMarkup& other);
    ZrMarkup& operator=(const ZrMarkup& other);
    ZrMarkup(ZrMarkup&& other) noexcept;
    ZrMarkup& operator=(ZrMarkup&& other) noexcept;
    ~ZrMarkup();

    // Reads and parses a regular file, as the navigator reads (bytes as they
    // are, in any set). Returns 1 when the document is well formed as far as
    // the navigator's parser and its checks tell; 0 for a missing,
    // unreadable, empty or malformed file or one holding a NUL byte, leaving
    // an empty document and the reason in GetError. A document from outside
    // that is to be stored is read with ReadDocument, which refuses all that
    // a strict parser refuses (a second top element among it).
    unsigned char Load(const char* path);
    // Parses a document held in memory; results as for Load.
    unsigned char SetDoc(const std::string& text);
    // The same for a text the navigator takes over and parses in place, so a
    // large document is not held twice.
    unsigned char SetDoc(std::string&& text);
    // Reads a UTF-8 document from outside, taken over and parsed in place:
    // only what a strict, namespace-aware XML parser finds well formed is
    // taken (one top element and nothing but comments, instructions and
    // whitespace after it, only characters XML allows, raw or as references,
    // a declaration only at the very start, every prefix declared, ...),
    // whatever encoding its declaration names. A refusal leaves an empty
    // document and in GetError the place and the reason ("line 3, column 7:
    // a second top element: a document has one"). Texts beside a CDATA
    // section or in mixed content are kept with all their whitespace.
    unsigned char ReadDocument(std::string&& text);
    // 1 when the last Load or SetDoc produced a well-formed document.
    unsigned char IsWellFormed() const;
    // Why the last Load or SetDoc failed: "line N: <parser's reason>" for a
    // malformed document ("line N, column M: ..." after ReadDocument), "cannot open <path>" and the like for a file that
    // could not be read; empty after a success.
    const std::string& GetError() const;
    // The document serialised without indentation: the loaded declaration (if
    // any), the document type declaration, elements, texts, attributes,
    // comments and processing instructions, markup characters escaped, and
    // so are the characters a parser would not give back as they are: a
    // carriage return in a text or an attribute value, a tab or line feed in
    // an attribute value. No declaration is added to a built document.
    std::string GetDoc() const;
    // The XML declaration of the loaded document ("<?xml ... ?>"), or empty.
    std::string GetXMLFileHeader() const;

    // Each returns 1 when it moved. FindChildElem looks after the current child
    // for the next child element (of that name, when one is given). IntoElem
    // goes in even without a current child (answering 0), so one OutOfElem
    // always undoes it. OutOfElem answers 0 at the top level.
    unsigned char FindChildElem(const char* name = nullptr);
    unsigned char IntoElem();
    unsigned char OutOfElem();
    unsigned char MoveNextElem();
    std::string GetTagName() const;
    std::string GetChildTagName() const;
    // Text of the current element: its direct text and CDATA children joined.
    std::string GetData() const;
    int GetAttribCount() const;
    std::string GetAttribName(int index) const;
    std::string GetAttrib(const char* name) const;
    // The current element's attributes in document order, namespace
    // declarations among them.
    ZrMarkupAttributes GetAttributes() const;
    // The current element's content in document order, adjacent texts joined.
    ZrMarkupParts GetContent() const;
    // 1 when the current element holds no comment or instruction and no text
    // after a child element: GetData and its child elements say it all.
    unsigned char HasPlainContent() const;
    // The comments, processing instructions and document type declaration
    // before the document's top element, and the comments and instructions
    // after it.
    void GetDocumentParts(ZrMarkupParts& before, ZrMarkupParts& after) const;

    // Writing. asChild false: adds an element after the current element at its
    // level (on an empty document: the top element) and makes it current.
    // asChild true: adds it under the current element after the current child
    // and makes it the current child. flagNoData true leaves the element
    // without text. Returns 0, adding nothing, for a name that is not an XML
    // name or (asChild) when there is no current element.
    unsigned char x_AddElem(const char* name, const char* text, bool flagNoData, bool asChild);
    // Sets (or replaces) one attribute on the element at pos, a position of
    // this navigator's document. Returns 0 for a null or foreign position, a
    // non-element, or a name that is not an XML name.
    unsigned char x_SetAttrib(Position pos, const char* name, const char* value);
    // Lays parts into the element at pos in place of its texts: each Element
    // part stands for the element's next child element, parts beyond its last
    // child go to its end, children beyond the parts stay after them. A
    // comment or instruction that XML cannot carry is left out. 0 for a null
    // or foreign position or a non-element.
    unsigned char x_SetContent(Position pos, const ZrMarkupParts& parts);
    // Puts comments and instructions before and after the top element, and a
    // document type declaration before it (Text and Element parts are left
    // out, as are those XML cannot carry there, a second declaration among
    // them). 0 when the document has no top element.
    unsigned char x_SetDocumentParts(const ZrMarkupParts& before, const ZrMarkupParts& after);
    // Makes the document namespace-well-formed as far as its names allow: a
    // prefix that an element or attribute name uses with no declaration in
    // scope is declared on the top element, bound to uriOf(prefix), and a
    // declaration XML forbids (a prefix bound to the empty name) is removed.
    // Returns how many prefixes were declared.
    int x_DeclareMissingPrefixes(const std::function<std::string(const std::string&)>& uriOf);

private:
    friend class ZrMetaDatabase;
    friend class ZrMarkupTestAccess;

    struct Impl;
    std::unique_ptr<Impl> impl_;

    void CopyFrom(const ZrMarkup& other);
    // GetTagName without the copy, for rebuilding a document row by row: the
    // name as the document holds it, "" where there is no current element.
    const char* CurrentTagName() const;
    Impl& Writable();
    void ResetPositions();
    unsigned char Fail(std::string message);
    unsigned char Parsed();
    unsigned char Taken();
    bool Owns(Position pos) const;

    // Navigator positions; null where there is none.
    Position parentPos = nullptr;
    Position currentPos = nullptr;
    Position childPos = nullptr;
};

// Writes a document straight to text, element by element, as GetDoc gives
// it from a navigator built by the same steps (x_AddElem of each element
// under the last one still open, x_SetAttrib of each attribute, x_SetContent
// of its parts, x_SetDocumentParts, x_DeclareMissingPrefixes), without the
// tree. It takes only what it can write the same: a step answers false where
// the navigator would do anything else with it (a name that is no XML name,
// a second top element, a document type declaration around the top element,
// a prefix used with no declaration in scope, a prefix declared empty), and
// the caller then builds the document with a navigator after all.
class ZRHOST_EXPORT ZrMarkupWriter {
public:
    // Comments and instructions before and after the top element; before it
    // is opened. False for a document type declaration among them.
    bool SetDocumentParts(const ZrMarkupParts& before, ZrMarkupParts after);
    // Opens the top element (the first call) or a child of the innermost
    // open element, with its attributes set in order (a name set again keeps
    // its place and takes the later value) and either its text or, with
    // laid, its parts laid in as x_SetContent lays them.
    bool Open(const char* name, const ZrMarkupAttributes& attributes, const char* text,
              bool laid, ZrMarkupParts parts);
    // Closes the innermost open element.
    void Close();
    std::size_t Depth() const { return open_.size(); }
    // The name of the innermost open element.
    const std::string& InnermostName() const { return open_.back().name; }
    // Closes what is open and gives the document.
    std::string Finish();

private:
    struct Element {
        std::string name;
        ZrMarkupParts parts;
        std::size_t nextPart = 0;
        std::size_t declared = 0;   // prefixes it declares, on top of the scope
        bool startTagOpen = true;   // ">" not written yet
    };
    void EndStartTag(Element& element);
    void WritePart(Element* element, const ZrMarkupPart& part);
    void WritePartsBeforeChild(Element& element);
    bool PrefixInScope(const char* name);

    std::string out_;
    std::vector<Element> open_;
    std::vector<std::string> scope_;   // declared prefixes, innermost last
    std::vector<std::string> found_;   // found in scope since it last changed
    ZrMarkupParts after_;
    bool topWritten_ = false;
};

}  // namespace ZRK

#endif
