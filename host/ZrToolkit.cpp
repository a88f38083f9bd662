#include "ZrToolkit.h"

#include <langinfo.h>

#include <cctype>
#include <string>

namespace ZRK {

namespace {

// "utf-8", "UTF8" and "utf_8" all name the same set.
std::string Normalised(const char* name) {
    std::string out;
    for (const char* p = name; p && *p; ++p) {
        if (*p == '-' || *p == '_') continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return out;
}

}  // namespace

TAVO::TavoString::Charset ZrToolkit::GetCurCharset() {
    return CharsetOfCodeset(nl_langinfo(CODESET));
}

TAVO::TavoString::Charset ZrToolkit::CharsetOfCodeset(const char* codeset) {
    const std::string name = Normalised(codeset);
    // A C/POSIX-locale process reports ASCII; on Linux its bytes are UTF-8.
    if (name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII") return TAVO::TavoString::UTF8;
    if (name == "ISO88591") return TAVO::TavoString::Latin1;
    if (name == "GB2312" || name == "EUCCN") return TAVO::TavoString::GB2312;
    return TAVO::TavoString::Default;
}

}  // namespace ZRK
