#ifndef ZR_BENCH_DOCUMENT_H
#define ZR_BENCH_DOCUMENT_H

// Generated ISO 19139-style metadata documents, and the rows that storing
// one must produce.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zrbench {

struct Element {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::size_t> children;
};

// One element tree; element 0 is the root.
class Document {
public:
    std::size_t Add(std::size_t parent, std::string name, std::string text = {});
    void SetAttribute(std::size_t element, std::string name, std::string value);
    std::size_t Size() const { return elements_.size(); }
    const Element& At(std::size_t index) const { return elements_[index]; }
    std::size_t AddRoot(std::string name);

    // The document as an indented UTF-8 file with its declaration.
    std::string ToXml() const;

private:
    std::vector<Element> elements_;
};

// Widths of the row columns the walk cuts its texts to (bytes).
constexpr std::size_t kValueWidth = 128;
constexpr std::size_t kAttribNameWidth = 128;
constexpr std::size_t kAttribValueWidth = 256;

// One row of a metadata table as the document walk stores it.
struct Row {
    int rid = 0;
    std::string dataName;   // empty in a datasource's own document
    std::string parentName;
    std::string childName;
    std::string name;
    std::string attribNames;
    std::string attribValues;
    int level = 0;
    int itemNo = 0;
    int dsFlag = 1;         // KyMtnDs
    std::string value;
};

// A catalogue-sized document of exactly `elements` elements (at least 1),
// with realistic names, code-list attributes and texts; `seed` varies the texts.
Document MakeIsoDocument(std::size_t elements, unsigned seed);

// A small document for a catalogue entry; `keyword` is placed in a title and
// a keyword so that label queries can find it.
Document MakeCatalogueDocument(const std::string& title, const std::string& keyword,
                               unsigned seed);

// The rows the walk writes for doc into a fresh table, in order: pre-order,
// KyRID from 1, level from 1, the walk's running item number, attribute
// lists joined by "_" and trimmed, texts and lists cut to their columns
// between characters. childName is the first child's name.
std::vector<Row> ExpectedRows(const Document& doc);

// Writes text to path; false on failure.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace zrbench

#endif
