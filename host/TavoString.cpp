/*
 * Implements the string over a single std::string member, taking care of the cases that
 * std::string leaves undefined or reports by exception. Null pointers read as empty text or as
 * nothing to do, and out-of-range positions give an empty string or -1. Positions and counts are
 * bytes, so cutting a multi-byte character is possible and left to the caller.
 */
#include "TavoString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TAVO {

TavoString::TavoString(const char* text) : data_(text ? text : "") {}

// Takes exactly length bytes without looking for a terminator, so text must have that many.
TavoString::TavoString(const char* text, std::size_t length)
    : data_(text ? std::string(text, length) : std::string()) {}

TavoString& TavoString::operator=(const char* text) {
    data_ = text ? text : "";
    return *this;
}

TavoString& TavoString::operator=(const std::string& text) {
    data_ = text;
    return *this;
}

// Runs vsnprintf twice, first to measure and then to write. The old contents are cleared before
// the arguments are read, so no argument may point into this string.
void TavoString::Format(const char* format, ...) {
    data_.clear();
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so the writing pass needs one of its own.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed > 0) {
        // One byte more for the NUL that vsnprintf writes: "%s-%d" with "ab" and 7 needs 4, gets
        // 5, and is cut back to 4.
        data_.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(&data_[0], data_.size(), format, args);
        data_.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
}

TavoString TavoString::operator+(const TavoString& other) const {
    return TavoString(data_ + other.data_);
}

TavoString TavoString::operator+(const char* other) const {
    return TavoString(data_ + (other ? other : ""));
}

TavoString& TavoString::operator+=(const TavoString& other) {
    data_ += other.data_;
    return *this;
}

TavoString& TavoString::operator+=(const char* other) {
    if (other) data_ += other;
    return *this;
}

TavoString& TavoString::operator+=(char c) {
    data_ += c;
    return *this;
}

bool TavoString::operator==(const char* other) const {
    return data_ == (other ? other : "");
}

int TavoString::CompareNoCase(const TavoString& other) const {
    const std::size_t n = data_.size() < other.data_.size() ? data_.size() : other.data_.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for a negative char, which a byte above 127 may
        // be.
        const int a = std::tolower(static_cast<unsigned char>(data_[i]));
        const int b = std::tolower(static_cast<unsigned char>(other.data_[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    // With one a prefix of the other, the shorter sorts first: "ab" before "ABC" gives -1.
    if (data_.size() == other.data_.size()) return 0;
    return data_.size() < other.data_.size() ? -1 : 1;
}

int TavoString::Find(const char* text, int start) const {
    // A start equal to the length is allowed: it finds only an empty text, at that position.
    if (!text || start < 0 || static_cast<std::size_t>(start) > data_.size()) return -1;
    const std::size_t at = data_.find(text, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int TavoString::Find(char c, int start) const {
    if (start < 0 || static_cast<std::size_t>(start) > data_.size()) return -1;
    const std::size_t at = data_.find(c, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

TavoString TavoString::Left(int count) const {
    if (count <= 0) return TavoString();
    return TavoString(data_.substr(0, static_cast<std::size_t>(count)));
}

TavoString TavoString::Right(int count) const {
    if (count <= 0) return TavoString();
    const std::size_t n = static_cast<std::size_t>(count);
    // Also keeps the subtraction below from wrapping around.
    if (n >= data_.size()) return *this;
    return TavoString(data_.substr(data_.size() - n));
}

TavoString TavoString::Mid(int start, int count) const {
    // Count is not reduced for a negative start: Mid(-2, 3) of "abcd" is "abc".
    if (start < 0) start = 0;
    if (count <= 0 || static_cast<std::size_t>(start) >= data_.size()) return TavoString();
    return TavoString(data_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

TavoString TavoString::Mid(int start) const {
    if (start < 0) start = 0;
    if (static_cast<std::size_t>(start) >= data_.size()) return TavoString();
    return TavoString(data_.substr(static_cast<std::size_t>(start)));
}

int TavoString::Replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText) return 0;
    // Copies, so that either argument may point into this string while it is being changed.
    const std::string from(oldText);
    const std::string to(newText ? newText : "");
    int count = 0;
    std::size_t at = 0;
    while ((at = data_.find(from, at)) != std::string::npos) {
        data_.replace(at, from.size(), to);
        // Steps over the inserted text, so it is never searched again: "a" to "aa" turns "aba"
        // into "aabaa" and ends with 2.
        at += to.size();
        ++count;
    }
    return count;
}

void TavoString::TrimLeft(const char* set) {
    if (!set || !*set) return;
    // When every character is in the set, the search gives npos and the erase takes the whole
    // string.
    data_.erase(0, data_.find_first_not_of(set));
}

void TavoString::TrimRight(const char* set) {
    if (!set || !*set) return;
    const std::size_t last = data_.find_last_not_of(set);
    data_.erase(last == std::string::npos ? 0 : last + 1);
}

void TavoString::TrimLeft() { TrimLeft(" \t\r\n\v\f"); }

void TavoString::TrimRight() { TrimRight(" \t\r\n\v\f"); }

void TavoString::MakeUpper() {
    for (char& c : data_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void TavoString::MakeLower() {
    for (char& c : data_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace TAVO
