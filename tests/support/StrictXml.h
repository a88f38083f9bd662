#ifndef ZR_TEST_STRICT_XML_H
#define ZR_TEST_STRICT_XML_H

// A document as a strict, namespace-aware parser (expat) reads it, for
// comparing an export with its source.

#include <string>
#include <vector>

namespace zrtest {

struct StrictReading {
    // Empty when expat read the document as well-formed and namespace-
    // well-formed; else its complaint with line and column.
    std::string problem;
    // One entry per item in document order: element starts (qualified name,
    // then its namespace declarations and attributes in order), ends, texts
    // (CDATA sections count as text; adjacent texts joined), comments,
    // processing instructions, and the document type declaration with the
    // entities its internal subset declares. Whitespace-only text between elements is
    // layout and left out; whitespace that is all an element holds stays.
    std::vector<std::string> items;
};

// Reads text; encoding is the document's when it has no declaration of its
// own (nullptr: UTF-8).
StrictReading ReadStrictly(const std::string& text, const char* encoding = nullptr);

// The first place where two readings differ, or empty text when they agree.
std::string FirstDifference(const StrictReading& expected, const StrictReading& actual);

}  // namespace zrtest

#endif
