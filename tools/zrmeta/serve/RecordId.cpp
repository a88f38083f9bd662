/*
 * Converts between a RecordKey and the id text used in URLs, and reads the number out of a
 * metadata table's name. ParseRecordId undoes RecordId and accepts a single spelling per key:
 * numbers have no leading zeros, and the encoded name must come out the same when encoded again.
 * Text that breaks these rules gives an empty optional, not an exception.
 */
#include "RecordId.h"

#include <cctype>

namespace zrmeta::serve {

namespace {

constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr const char* kPrefix = "ds";

// Bytes are pushed in at the low end and taken out six bits at a time from the top. "a" is
// 01100001: 011000 gives 'Y', and the remaining 01 is padded to 010000, giving 'Q', so the result
// is "YQ".
std::string Base64Url(const std::string& bytes) {
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        // Older bits that shift out of the unsigned buffer have already been written, so a long
        // name does no harm.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

int SextetOf(char c) {
    for (int i = 0; i < 64; ++i)
        if (kAlphabet[i] == c) return i;
    return -1;
}

// "YR" also decodes to "a", because its last four bits are dropped, but "a" encodes as "YQ", so
// "YR" is refused.
std::optional<std::string> FromBase64Url(const std::string& text) {
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int sextet = SextetOf(c);
        if (sextet < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned int>(sextet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Only the canonical spelling is an id: trailing bits that another
    // spelling could set differently would give two ids for one name.
    if (Base64Url(out) != text) return std::nullopt;
    return out;
}

// Digits without a sign or leading zero, within int.
std::optional<int> PlainNumber(const std::string& text) {
    // Nine digits always fit a 32-bit int, so stoi below cannot overflow. "0" passes, "012" does
    // not.
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::stoi(text);
}

}  // namespace

std::string RecordId(const RecordKey& key) {
    std::string id = kPrefix + std::to_string(key.table);
    if (key.dataset) id += "." + Base64Url(key.name);
    return id;
}

std::optional<RecordKey> ParseRecordId(const std::string& id) {
    const std::string prefix = kPrefix;
    if (id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::size_t dot = id.find('.');
    // In "ds12.YQ" the dot is at 4, so two characters, "12", are taken. Without a dot the count is
    // huge and substr stops at the end of the text.
    const auto table = PlainNumber(id.substr(prefix.size(), dot - prefix.size()));
    if (!table) return std::nullopt;
    RecordKey key;
    key.table = *table;
    if (dot == std::string::npos) return key;
    const auto name = FromBase64Url(id.substr(dot + 1));
    // "ds12." is refused: a dot must be followed by a name.
    if (!name || name->empty()) return std::nullopt;
    key.dataset = true;
    key.name = *name;
    return key;
}

std::optional<int> TableNumber(const std::string& tableName) {
    const std::string prefix = "KyMetaData_";
    if (tableName.size() <= prefix.size()) return std::nullopt;
    // The prefix matches in any case, so "kymetadata_12" also gives 12.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tableName[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return std::nullopt;
    return PlainNumber(tableName.substr(prefix.size()));
}

}  // namespace zrmeta::serve
