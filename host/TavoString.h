#ifndef TAVO_STRING_H
#define TAVO_STRING_H

#include <cstddef>
#include <string>

#include "ZrHostExport.h"

namespace TAVO {

// Byte string of the base library. Holds any bytes except NUL; the character
// set of the bytes is the caller's business (see Charset).
class ZRHOST_EXPORT TavoString {
public:
    // Character set codes of the base library.
    enum Charset {
        Default = 1,      // the default set: bytes taken as they are
        GB2312 = 134,
        UTF8 = 250,
        Latin1 = 251      // ISO-8859-1
    };

    TavoString() = default;
    TavoString(const char* text);                 // null reads as empty
    TavoString(const char* text, std::size_t length);
    TavoString(const std::string& text) : data_(text) {}
    TavoString(std::string&& text) : data_(std::move(text)) {}

    TavoString& operator=(const char* text);
    TavoString& operator=(const std::string& text);

    bool IsEmpty() const { return data_.empty(); }
    int GetLength() const { return static_cast<int>(data_.size()); }
    const char* Cstr() const { return data_.c_str(); }
    operator const char*() const { return data_.c_str(); }
    const std::string& Str() const { return data_; }
    std::string& Str() { return data_; }

    // printf-style; replaces the contents. A format error leaves the string empty.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    TavoString operator+(const TavoString& other) const;
    TavoString operator+(const char* other) const;
    TavoString& operator+=(const TavoString& other);
    TavoString& operator+=(const char* other);
    TavoString& operator+=(char c);
    bool operator==(const TavoString& other) const { return data_ == other.data_; }
    bool operator==(const char* other) const;
    bool operator!=(const TavoString& other) const { return data_ != other.data_; }
    bool operator<(const TavoString& other) const { return data_ < other.data_; }

    // 0 when equal ignoring ASCII letter case, <0 or >0 otherwise.
    int CompareNoCase(const TavoString& other) const;
    // Position of the first occurrence at or after start, or -1.
    int Find(const char* text, int start = 0) const;
    int Find(char c, int start = 0) const;
    // Left of a negative count is the empty string; counts past the end are clamped.
    TavoString Left(int count) const;
    TavoString Right(int count) const;
    TavoString Mid(int start, int count) const;
    TavoString Mid(int start) const;
    // Replaces every occurrence of old (case as written); returns how many.
    int Replace(const char* oldText, const char* newText);
    // Remove leading / trailing characters that belong to the set. So
    // TrimLeft("_") removes a whole run of separators, and TrimLeft(token)
    // removes a leading token (and any further characters of its set).
    void TrimLeft(const char* set);
    void TrimRight(const char* set);
    void TrimLeft();   // white space
    void TrimRight();  // white space
    void MakeUpper();
    void MakeLower();

private:
    std::string data_;
};

inline TavoString operator+(const char* left, const TavoString& right) {
    return TavoString(left) + right;
}

}  // namespace TAVO

#endif
