#ifndef ZR_MT_CHARSET_H
#define ZR_MT_CHARSET_H

// Character sets at the library's two edges: what a document's declaration
// names, and the UTF-8 an export gives back whatever set the rows are in.

#include <cstddef>
#include <string>

namespace ZRK {
namespace mt {

// How many bytes at the start of a file are read for its declaration.
constexpr std::size_t kDeclarationPrefix = 4096;

// What the declaration of a document says about its encoding. text is the
// start of the document; a declaration counts only at its very beginning
// (after a UTF-8 byte-order mark).
struct Declaration {
    bool present = false;      // the text starts with "<?xml"
    bool closed = false;       // and "?>" ends it within the text
    bool hasEncoding = false;  // it gives an encoding, in either quotes
    std::size_t valueAt = 0;   // where the encoding's value starts in text
    std::size_t valueLength = 0;
    std::string encoding;
};
Declaration ReadDeclaration(const char* text, std::size_t length);

// The encoding a file's declaration names, read from a bounded prefix of it
// (UTF-16 and UTF-32 files included); empty when there is none or the file
// cannot be read.
std::string DeclaredEncodingOfFile(const char* path);

// The pseudo-attribute encoding="..." (or '...') anywhere in text, as the
// declaration's inside gives it; empty when there is none.
std::string EncodingValueIn(const std::string& text);

// The stored document text as UTF-8: kept when it is UTF-8 already, else
// read as the process's set, as GB18030 (GB2312's superset, whose documents
// some stores keep in their own bytes) or, failing both, as ISO-8859-1,
// which takes any byte.
std::string AsUtf8(std::string text);

}  // namespace mt
}  // namespace ZRK

#endif
