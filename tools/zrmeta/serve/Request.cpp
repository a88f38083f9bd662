/*
 * Checks decoded query parameters and turns them into typed values and a Filter tree.
 * ParseItemsRequest fetches each parameter with Single, hands its text to the matching parser and
 * adds one condition per parameter to an And filter, so every further parameter narrows the
 * result. A refusal leaves through Invalid as a BadRequest that carries the parameter's name as
 * locator, so callers receive only values that passed the checks. No state is kept between calls.
 */
#include "Request.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace zrmeta::serve {

namespace {

constexpr std::size_t kMaxTermBytes = 256;
constexpr std::size_t kMaxTerms = 16;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline gives no part after a final separator, so it is added here: "1,2," has three parts,
    // the last one empty. Empty text has no parts at all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Being noreturn, it lets callers go on as if the check had passed, for example dereferencing an
// optional right after it.
[[noreturn]] void Invalid(const std::string& name, const std::string& why) {
    throw BadRequest("InvalidParameterValue", name, name + ": " + why);
}

std::optional<double> Number(const std::string& text) {
    // strtod skips leading white space, so " 5" has to be refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    // The length test comes first, so callers may ask for positions beyond the end and simply get
    // false.
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Call it only after Digits has passed for the same range; stoi throws on text that does not start
// with a number.
int Value(const std::string& text, std::size_t at, std::size_t count) {
    return std::stoi(text.substr(at, count));
}

// YYYY, YYYY-MM, YYYY-MM-DD, or a full date and time with its offset.
bool IsInstant(const std::string& t) {
    if (!Digits(t, 0, 4)) return false;
    if (t.size() == 4) return true;
    if (t.size() < 7 || t[4] != '-' || !Digits(t, 5, 2)) return false;
    const int month = Value(t, 5, 2);
    if (month < 1 || month > 12) return false;
    if (t.size() == 7) return true;
    if (t.size() < 10 || t[7] != '-' || !Digits(t, 8, 2)) return false;
    const int day = Value(t, 8, 2);
    if (day < 1 || day > 31) return false;
    if (t.size() == 10) return true;
    // The order keeps each index in range: Digits at 11 proves 13 characters, and reading t[13] of
    // a string of just that length gives a null character, which is not ':'. The size test must
    // precede t[16].
    if ((t[10] != 'T' && t[10] != 't') || !Digits(t, 11, 2) || t[13] != ':' || !Digits(t, 14, 2) ||
        t.size() < 19 || t[16] != ':' || !Digits(t, 17, 2))
        return false;
    // Second 60 is let through, as RFC 3339 allows it for leap seconds.
    if (Value(t, 11, 2) > 23 || Value(t, 14, 2) > 59 || Value(t, 17, 2) > 60) return false;
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t digits = at;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        // A decimal point needs at least one digit after it.
        if (at == digits) return false;
    }
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
    // A numeric offset is exactly six characters, as "+02:00", and must end the text.
    if (at < t.size() && (t[at] == '+' || t[at] == '-'))
        return at + 6 == t.size() && Digits(t, at + 1, 2) && t[at + 3] == ':' &&
               Digits(t, at + 4, 2);
    // A time without an offset, such as "2024-05-01T10:00:00", ends up here and is refused.
    return false;
}

void CheckTerm(const std::string& term, const std::string& name) {
    if (term.size() > kMaxTermBytes)
        Invalid(name, "a search term is longer than " + std::to_string(kMaxTermBytes) + " bytes");
    // The byte is unsigned, so the bytes of non-ASCII UTF-8 characters, 0x80 and up, are not
    // mistaken for control characters.
    for (unsigned char c : term)
        if (c < 0x20) Invalid(name, "a search term holds a control character");
}

}  // namespace

std::optional<std::string> Single(const Params& params, const std::string& name) {
    std::optional<std::string> found;
    const std::string wanted = Lower(name);
    // The map orders its keys by exact spelling, so the whole of it is scanned: "limit" and
    // "Limit" are separate keys but count as the same parameter given twice.
    for (const auto& [key, value] : params) {
        if (Lower(key) != wanted) continue;
        if (found) Invalid(name, "given more than once");
        found = value;
    }
    return found;
}

std::size_t ParseCount(const std::string& text, const std::string& name, std::size_t least,
                       std::size_t most) {
    const std::string range = "a whole number from " + std::to_string(least) + " to " +
                              std::to_string(most) + " is expected, not '" + text + "'";
    // Ten digits at most keep stoull from overflowing; the range test then works on a true value.
    if (text.empty() || text.size() > 10) Invalid(name, range);
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) Invalid(name, range);
    const unsigned long long value = std::stoull(text);
    if (value < least || value > most) Invalid(name, range);
    return static_cast<std::size_t>(value);
}

Extent ParseBbox(const std::string& text, const std::string& name) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 4 && parts.size() != 6)
        Invalid(name, "four numbers west,south,east,north are expected");
    std::vector<double> values;
    for (const std::string& part : parts) {
        const auto value = Number(part);
        if (!value) Invalid(name, "'" + part + "' is not a number");
        values.push_back(*value);
    }
    // With heights: west,south,low,east,north,high.
    const bool withHeights = values.size() == 6;
    // With six numbers, "5,47,0,15,55,3000" gives west 5, south 47, east 15 and north 55. The
    // heights must be numbers but are otherwise dropped.
    const Extent box{values[0], values[1], values[withHeights ? 3 : 2],
                     values[withHeights ? 4 : 3]};
    if (std::fabs(box.west) > 180 || std::fabs(box.east) > 180)
        Invalid(name, "longitudes lie between -180 and 180");
    if (std::fabs(box.south) > 90 || std::fabs(box.north) > 90)
        Invalid(name, "latitudes lie between -90 and 90");
    // Only latitudes must be in order. West beyond east is accepted, as Extent uses it for a box
    // across the antimeridian.
    if (box.south > box.north) Invalid(name, "south lies above north");
    return box;
}

Period ParseDatetime(const std::string& text, const std::string& name) {
    const std::size_t slash = text.find('/');
    const std::string start = text.substr(0, slash);
    // A single instant becomes a period with the same start and end.
    const std::string end = slash == std::string::npos ? start : text.substr(slash + 1);
    if (end.find('/') != std::string::npos) Invalid(name, "at most one '/' is expected");
    // An end can be open only where there is a slash, so ".." or empty text by itself fails as a
    // date.
    auto open = [&](const std::string& part) {
        return slash != std::string::npos && (part.empty() || part == "..");
    };
    for (const std::string& part : {start, end})
        if (!open(part) && !IsInstant(part))
            Invalid(name, "'" + part + "' is not an RFC 3339 date or time");
    if (open(start) && open(end)) Invalid(name, "a period needs at least one end");
    // An open end is stored as an empty string.
    Period period{open(start) ? "" : start, open(end) ? "" : end};
    if (!period.start.empty() && !period.end.empty() && period.start > period.end)
        Invalid(name, "the period ends before it starts");
    return period;
}

// "sea ice,glacier" becomes Or(And(sea, ice), And(glacier)).
Filter ParseTextQuery(const std::string& text, const std::string& name) {
    Filter any = Filter::Of(Filter::Kind::Or);
    std::size_t terms = 0;
    for (const std::string& alternative : Split(text, ',')) {
        Filter all = Filter::Of(Filter::Kind::And);
        std::istringstream words(alternative);
        std::string word;
        while (words >> word) {
            CheckTerm(word, name);
            Filter contains = Filter::Of(Filter::Kind::Contains);
            contains.value = word;
            all.children.push_back(contains);
            ++terms;
        }
        // An alternative without words, as in "a,,b", is left out.
        if (!all.children.empty()) any.children.push_back(all);
    }
    // The limit counts the words of all alternatives together, not those of each one.
    if (terms > kMaxTerms) Invalid(name, "at most " + std::to_string(kMaxTerms) + " terms");
    // A query of blanks and commas restricts nothing.
    if (any.children.empty()) return Filter::Of(Filter::Kind::All);
    return any;
}

ItemsRequest ParseItemsRequest(const Params& params) {
    ItemsRequest request;
    Filter all = Filter::Of(Filter::Kind::And);
    if (auto limit = Single(params, "limit"))
        request.limit = ParseCount(*limit, "limit", 1, kMaxLimit);
    if (auto offset = Single(params, "offset"))
        request.offset = ParseCount(*offset, "offset", 0, kMaxOffset);
    // The parameter is only checked; it adds no condition, because the box is read in that one
    // system anyway.
    if (auto crs = Single(params, "bbox-crs"))
        if (*crs != "http://www.opengis.net/def/crs/OGC/1.3/CRS84")
            Invalid("bbox-crs", "only http://www.opengis.net/def/crs/OGC/1.3/CRS84 is supported");
    if (auto bbox = Single(params, "bbox")) {
        Filter box = Filter::Of(Filter::Kind::Intersects);
        box.box = ParseBbox(*bbox, "bbox");
        all.children.push_back(box);
    }
    if (auto datetime = Single(params, "datetime")) {
        Filter during = Filter::Of(Filter::Kind::During);
        during.period = ParseDatetime(*datetime, "datetime");
        all.children.push_back(during);
    }
    if (auto q = Single(params, "q")) all.children.push_back(ParseTextQuery(*q, "q"));
    if (auto ids = Single(params, "ids")) {
        Filter named = Filter::Of(Filter::Kind::Ids);
        for (const std::string& id : Split(*ids, ','))
            if (auto key = ParseRecordId(id)) named.ids.push_back(*key);
        // Ids that do not parse are skipped, not refused, but the condition is added even if none
        // remain. Leaving it out would turn a request with only bad ids into one for all records.
        all.children.push_back(named);
    }
    if (auto type = Single(params, "type")) {
        Filter any = Filter::Of(Filter::Kind::Or);
        // Several types are alternatives: a record needs to equal only one of them.
        for (const std::string& name : Split(*type, ',')) {
            Filter equal = Filter::Of(Filter::Kind::Equal);
            equal.property = "type";
            equal.value = name;
            any.children.push_back(equal);
        }
        all.children.push_back(any);
    }
    // With no condition given, the filter is Kind::All, not an And without children.
    request.filter = all.children.empty() ? Filter::Of(Filter::Kind::All) : all;
    return request;
}

}  // namespace zrmeta::serve
