#ifndef ZR_TEXT_CODEC_H
#define ZR_TEXT_CODEC_H

#include <cstddef>
#include <memory>
#include <string>

#include "TavoString.h"
#include "ZrHostExport.h"

namespace ZRK {

// Character-set converter over iconv.
class ZRHOST_EXPORT ZrTextCodec {
public:
    ZrTextCodec();
    ~ZrTextCodec();
    ZrTextCodec(const ZrTextCodec&) = delete;
    ZrTextCodec& operator=(const ZrTextCodec&) = delete;

    // Why a Convert stopped early.
    enum Stop {
        Complete,      // every byte converted
        Invalid,       // a sequence not valid in the source set, or without a form in the target
        Incomplete,    // the text ends inside a character
        NotConverting  // not open, or a null text
    };

    // Prepares conversion from `from` into `to` (Charset codes; Default
    // means the process's own set). Returns 1 when the pair is supported.
    unsigned char Open(int to, int from);
    // The same by iconv names ("windows-1252", "UTF-16LE", ...), taken as
    // they are: callers pass names they have checked. Returns 1 when iconv
    // knows both.
    unsigned char OpenByName(const char* to, const char* from);
    // Converts length bytes of text into out, replacing its contents. Returns
    // 1 when every byte converted; returns 0 when not open, for a null text,
    // or on an invalid, incomplete or unrepresentable sequence, out then
    // holding what converted before it (see Stopped and StoppedAt).
    unsigned char Convert(TAVO::TavoString& out, const char* text, std::size_t length);
    // How the last Convert ended, and at which byte of its text it stopped
    // (the length of the text when it completed).
    Stop Stopped() const;
    std::size_t StoppedAt() const;
    void Close();

    // The iconv name of a Charset code ("UTF-8", "ISO-8859-1", "GB2312", or
    // the locale's own set for Default); empty for any other code.
    static std::string CharsetName(int charset);
    // Offset of the first byte of text that starts no well-formed UTF-8
    // character (overlong forms, surrogates and a character cut off by the
    // end included); length when the whole text is UTF-8.
    static std::size_t FirstInvalidUtf8(const char* text, std::size_t length);
    // The longest prefix of text, at most maxBytes long, that does not end
    // inside a multi-byte character of charset (UTF-8 and GB2312 are
    // multi-byte; others are cut at the byte). In UTF-8 a byte that starts
    // no well-formed sequence counts as one character; in GB2312 a byte from
    // 0x81 up leads a two-byte character when a valid trail byte follows,
    // or a four-byte one of GB18030, GB2312's superset, when a digit does. A
    // character that the end of text cuts short (text already cut elsewhere)
    // is left out too. 0 for null.
    static std::size_t FitLength(const char* text, std::size_t length, std::size_t maxBytes,
                                 int charset);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Toolkit helpers.
class ZRHOST_EXPORT ZrToolkit {
public:
    // The character set of the running process (its LC_CTYPE). A process in
    // the C/POSIX locale (ASCII) counts as UTF-8.
    static TAVO::TavoString::Charset GetCurCharset();
    // The Charset code of a codeset name as nl_langinfo(CODESET) reports it
    // (letter case, "-" and "_" ignored); Default for any other or null name.
    static TAVO::TavoString::Charset CharsetOfCodeset(const char* codeset);
};

}  // namespace ZRK

#endif
