#ifndef ZR_MARKUP_H
#define ZR_MARKUP_H

#include <cstddef>
#include <memory>
#include <string>

#include "ZrHostExport.h"

namespace pugi {
struct xml_node_struct;
}

namespace ZRK {

class ZrMetaDatabase;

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
// It resolves no external entity and reads nothing but the file it is given.
class ZRHOST_EXPORT ZrMarkup {
public:
    using Position = pugi::xml_node_struct*;

    ZrMarkup();
    ZrMarkup(const ZrMarkup& other);
    ZrMarkup& operator=(const ZrMarkup& other);
    ZrMarkup(ZrMarkup&& other) noexcept;
    ZrMarkup& operator=(ZrMarkup&& other) noexcept;
    ~ZrMarkup();

    // Reads and parses a file. Returns 1 when the document is well formed.
    unsigned char Load(const char* path);
    // Parses a document held in memory. Returns 1 when it is well formed.
    unsigned char SetDoc(const std::string& text);
    // 1 when the last Load or SetDoc produced a well-formed document.
    unsigned char IsWellFormed() const;
    // Why the last Load or SetDoc failed, e.g. "line 12: mismatched end tag";
    // empty after a success.
    const std::string& GetError() const;
    // The document text: the bytes loaded, or the serialisation of what was
    // built or changed since.
    std::string GetDoc() const;
    // The XML declaration of the loaded document ("<?xml ... ?>"), or empty.
    std::string GetXMLFileHeader() const;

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

    // Writing. asChild false: adds an element after the current element at its
    // level (on an empty document: the top element) and makes it current.
    // asChild true: adds it under the current element after the current child
    // and makes it the current child. Returns 1 on success.
    unsigned char x_AddElem(const char* name, const char* text, bool flagNoData, bool asChild);
    // Sets one attribute on the element at pos. Returns 1 on success.
    unsigned char x_SetAttrib(Position pos, const char* name, const char* value);

private:
    friend class ZrMetaDatabase;
    friend class ZrMarkupTestAccess;

    struct Impl;
    std::unique_ptr<Impl> impl_;

    // Navigator positions; null where there is none.
    Position parentPos = nullptr;
    Position currentPos = nullptr;
    Position childPos = nullptr;
};

}  // namespace ZRK

#endif
