#ifndef ZR_TEST_XML_CHECK_H
#define ZR_TEST_XML_CHECK_H

#include <string>

namespace zrtest {

// Why text is not a well-formed XML 1.0 document, or empty text when it is:
// its structure as the navigator parses it, and no control character that
// XML 1.0 forbids, written as it is or as a character reference (outside
// processing instructions, comments and CDATA, which hold no references, and
// the document type declaration, whose references StrictXmlProblem judges). Bytes
// above 0x7F are left to Utf8Problem: a GB2312 document keeps its own set.
std::string XmlProblem(const std::string& text);

// Why text is not valid UTF-8 made of characters XML 1.0 allows, or empty
// text when it is.
std::string Utf8Problem(const std::string& text);

// Why a strict, namespace-aware parser (expat) rejects text as a document
// in UTF-8 (the set an export is in, whatever its declaration says), or
// empty text when it accepts it: well-formedness, every prefix declared,
// every character one XML allows. Names are judged by XML 1.0's fifth
// edition: expat's older name tables are not applied to characters beyond
// ASCII.
std::string StrictXmlProblem(const std::string& text);

// Where the elements of an export differ from those of the document it was
// exported from, or empty text when they agree: every element's name, its
// attributes in order and its text (GetData), as the navigator reads them.
// What an export is meant to change is allowed for: the characters XML 1.0
// cannot carry are left out of texts and values, a namespace declaration
// binding a prefix to nothing is dropped, and the top element may declare
// prefixes the document left undeclared (after its own attributes).
std::string TreeDifference(const std::string& source, const std::string& exported);

// Number of elements of a well-formed document, counted without recursion
// so that any depth is fine.
int ElementCount(const std::string& text);

}  // namespace zrtest

#endif
