/*
 * Builds the query part of links: a parameter set is copied with one value replaced, then written
 * out as escaped text.
 */
#include "Site.h"

#include <cctype>

namespace zrmeta::serve {

std::string UrlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since isalnum and the hex index both need non-negative values; byte 0xC3 gives
    // indexes 12 and 3, so "%C3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string QueryString(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params)
        out += (out.empty() ? "?" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    return out;
}

Params With(Params params, const std::string& name, const std::string& value) {
    // Erased first, because emplace alone would leave the old value in place.
    params.erase(name);
    params.emplace(name, value);
    return params;
}

}  // namespace zrmeta::serve
