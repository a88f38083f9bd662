#ifndef ZR_TEST_XML_CHECK_H
#define ZR_TEST_XML_CHECK_H

#include <string>

namespace zrtest {

// Why text is not a well-formed XML 1.0 document in UTF-8 (structure as the
// navigator parses it, and every character, literal or referenced, one that
// XML 1.0 allows), or empty text when it is.
std::string XmlProblem(const std::string& text);

// Number of elements of a well-formed document, counted without recursion
// so that any depth is fine.
int ElementCount(const std::string& text);

}  // namespace zrtest

#endif
