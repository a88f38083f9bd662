/*
 * Turns text into the pieces that SQL statements are built from: quoted values, Like patterns, In
 * lists, and values cut to a column's width. Every pattern goes through one escaping loop, which
 * also doubles single quotes, so its result must not be passed through Quote again. The functions
 * keep no state, and only the In lists bring their own surrounding quotes.
 */
#include "ZrMtDialect.h"

#include "ZrTextCodec.h"

namespace ZRK {
namespace mt {

namespace {
constexpr char kEscapeChar = '!';
}

TAVO::TavoString Quote(const TAVO::TavoString& text) {
    std::string quoted;
    quoted.reserve(text.Str().size() + 8);
    for (char c : text.Str()) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return TAVO::TavoString(std::move(quoted));
}

namespace {

TAVO::TavoString EscapedPattern(const TAVO::TavoString& text, int storeType, bool wildcards) {
    // Oracle refuses an escape character before anything but the wildcards and
    // itself; SQL Server's Like also takes "[" as the start of a character class.
    const bool escapeBracket = storeType != kOracleEngine;
    std::string pattern;
    pattern.reserve(text.Str().size() + 8);
    for (char c : text.Str()) {
        const bool wildcard = c == '%' || c == '_';
        // The escape character is itself escaped in both modes, or a "!" in the text would swallow
        // the character after it. So "a_b!" becomes "a!_b!!" without wildcards and "a_b!!" with
        // them.
        if ((wildcard && !wildcards) || c == kEscapeChar || (escapeBracket && c == '['))
            pattern += kEscapeChar;
        pattern += c;
        if (c == '\'') pattern += '\'';
    }
    return TAVO::TavoString(std::move(pattern));
}

}  // namespace

TAVO::TavoString ExactPattern(const TAVO::TavoString& text, int storeType) {
    return EscapedPattern(text, storeType, false);
}

TAVO::TavoString CallerPattern(const TAVO::TavoString& pattern, int storeType) {
    return EscapedPattern(pattern, storeType, true);
}

LikeOperand TextPattern(const TAVO::TavoString& text, bool literal, bool contains,
                        int storeType) {
    TAVO::TavoString pattern =
        literal ? ExactPattern(text, storeType) : CallerPattern(text, storeType);
    // Added after the escaping, so these two stay wildcards: literal "50%" becomes "%50!%%".
    if (contains) pattern = TAVO::TavoString("%") + pattern + "%";
    return {pattern, kLikeEscape};
}

std::vector<TAVO::TavoString> QuotedNameLists(const std::vector<std::string>& names,
                                              int perList) {
    std::vector<TAVO::TavoString> lists;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Five names with perList 2 give lists of 2, 2 and 1; no names give no list. perList must
        // not be zero, as it is the divisor.
        if (i % static_cast<std::size_t>(perList) == 0) lists.emplace_back();
        TAVO::TavoString& list = lists.back();
        list += TAVO::TavoString(list.IsEmpty() ? "'" : ",'") +
                Quote(TAVO::TavoString(names[i].c_str())) + "'";
    }
    return lists;
}

bool IsPlainName(const TAVO::TavoString& text) {
    if (text.IsEmpty()) return false;
    for (char c : text.Str()) {
        // Explicit ranges keep the locale out of the test, and bytes of multi-byte characters fail
        // it.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

TAVO::TavoString NotATableName(const TAVO::TavoString& table) {
    return "the register names no table the store can be asked for: \"" + table + "\"";
}

TAVO::TavoString FitColumn(const TAVO::TavoString& text, int width) {
    const std::string& bytes = text.Str();
    // A negative width means no limit.
    if (width < 0 || bytes.size() <= static_cast<std::size_t>(width)) return text;
    const std::size_t keep = ZrTextCodec::FitLength(bytes.data(), bytes.size(),
                                                    static_cast<std::size_t>(width),
                                                    ZrToolkit::GetCurCharset());
    return TAVO::TavoString(bytes.data(), keep);
}

}  // namespace mt
}  // namespace ZRK
