#ifndef ZR_TEST_XML_CHECK_H
#define ZR_TEST_XML_CHECK_H

#include <string>

namespace zrtest {

// Why text is not a well-formed XML 1.0 document, or empty text when it is:
// its structure as the navigator parses it, and no control character that
// XML 1.0 forbids, written as it is or as a character reference (outside
// processing instructions, comments and CDATA, which hold no references). Bytes
// above 0x7F are left to Utf8Problem: a GB2312 document keeps its own set.
std::string XmlProblem(const std::string& text);

// Why text is not valid UTF-8 made of characters XML 1.0 allows, or empty
// text when it is.
std::string Utf8Problem(const std::string& text);

// Why a strict, namespace-aware parser (expat) rejects text as a document
// in UTF-8 (the set an export is in, whatever its declaration says), or
// empty text when it accepts it: well-formedness, every prefix declared,
// every character one XML allows.
std::string StrictXmlProblem(const std::string& text);

// Number of elements of a well-formed document, counted without recursion
// so that any depth is fine.
int ElementCount(const std::string& text);

}  // namespace zrtest

#endif
