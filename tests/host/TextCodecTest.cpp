/*
 * Checks conversion between character sets, cutting text at a byte limit, and mapping locale
 * codeset names to the library's charsets. A codec has to be opened with a target and a source set
 * before Convert works, and it can be reopened for another pair or used again after bad input.
 * Convert reports success as 1 and failure as 0, yet a failure on bad input still leaves the
 * converted beginning in the output. The expected bytes are spelled out as escapes, so the results
 * do not depend on the encoding of the source.
 */
#include "ZrTextCodec.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <string>

namespace {

using TAVO::TavoString;
using ZRK::ZrTextCodec;
using ZRK::ZrToolkit;

const std::string kLatinCafe = "caf\xE9";
const std::string kUtf8Cafe = "caf\xC3\xA9";
// Two characters take four bytes here and six in UTF-8; the size and cut checks below count on
// these widths.
const std::string kGbChinese = "\xD6\xD0\xCE\xC4";            // 中文
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文

TEST(TextCodec, ConvertsBetweenTheLibrarySets) {
    struct Case {
        // The target comes before the source, in the order Open takes them.
        int to, from;
        std::string in, out;
    } cases[] = {
        {TavoString::UTF8, TavoString::Latin1, kLatinCafe, kUtf8Cafe},
        {TavoString::Latin1, TavoString::UTF8, kUtf8Cafe, kLatinCafe},
        {TavoString::UTF8, TavoString::GB2312, "a" + kGbChinese, "a" + kUtf8Chinese},
        {TavoString::GB2312, TavoString::UTF8, kUtf8Chinese + "z", kGbChinese + "z"},
        {TavoString::UTF8, TavoString::UTF8, kUtf8Chinese, kUtf8Chinese},
        {TavoString::UTF8, TavoString::Latin1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ": " << c.in);
        ZrTextCodec codec;
        ASSERT_EQ(codec.Open(c.to, c.from), 1);
        // The old content shows that Convert replaces the output instead of appending to it.
        TavoString out("stale");
        EXPECT_EQ(codec.Convert(out, c.in.data(), c.in.size()), 1);
        EXPECT_EQ(out.Str(), c.out);
    }
}

TEST(TextCodec, GrowsPastItsFirstGuessForLargeExpandingInput) {
    // Every Latin-1 byte doubles, and the Chinese triples its width from GB2312.
    std::string latin(200000, '\xE9');
    ZrTextCodec codec;
    ASSERT_EQ(codec.Open(TavoString::UTF8, TavoString::Latin1), 1);
    TavoString out;
    ASSERT_EQ(codec.Convert(out, latin.data(), latin.size()), 1);
    ASSERT_EQ(out.Str().size(), 400000u);
    // The last two bytes must form one whole character, so growing the output neither lost nor
    // split a pair at the end.
    EXPECT_EQ(out.Str().substr(399998), "\xC3\xA9");

    std::string gb;
    for (int i = 0; i < 50000; ++i) gb += kGbChinese;
    // Opening again without Close must switch the codec to the new pair.
    ASSERT_EQ(codec.Open(TavoString::UTF8, TavoString::GB2312), 1);
    ASSERT_EQ(codec.Convert(out, gb.data(), gb.size()), 1);
    // 50000 repeats of four bytes make 200000 bytes, or 100000 characters, and at three bytes each
    // the result is 300000.
    EXPECT_EQ(out.Str().size(), gb.size() / 2 * 3);
}

TEST(TextCodec, BadInputStopsWithWhatConvertedSoFar) {
    // The first input is split after \xFF because a hex escape takes every hex digit that follows,
    // and "cd" would be read as part of it. A sequence cut short by the end of input counts as a
    // failure, not as a wait for more bytes.
    struct Case {
        const char* what;
        int to, from;
        std::string in, before;
    } cases[] = {
        {"invalid byte", TavoString::Latin1, TavoString::UTF8, "ab\xFF" "cd", "ab"},
        {"truncated sequence", TavoString::Latin1, TavoString::UTF8, "ab\xC3", "ab"},
        {"not representable", TavoString::Latin1, TavoString::UTF8, "ok" + kUtf8Chinese, "ok"},
        {"invalid GB2312", TavoString::UTF8, TavoString::GB2312, kGbChinese + "\xFF\x20", kUtf8Chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrTextCodec codec;
        ASSERT_EQ(codec.Open(c.to, c.from), 1);
        TavoString out;
        // The output alone cannot tell a partial conversion from a full one; only the return value
        // does.
        EXPECT_EQ(codec.Convert(out, c.in.data(), c.in.size()), 0);
        EXPECT_EQ(out.Str(), c.before);
        // The converter is usable again after a failure.
        EXPECT_EQ(codec.Convert(out, "fine", 4), 1);
        EXPECT_EQ(out.Str(), "fine");
    }
}

TEST(TextCodec, RefusesWhatItCannotConvert) {
    ZrTextCodec codec;
    TavoString out;
    EXPECT_EQ(codec.Convert(out, "x", 1), 0);  // never opened
    EXPECT_EQ(codec.Open(TavoString::UTF8, 999), 0);
    // A failed Open leaves the codec as unusable as one never opened.
    EXPECT_EQ(codec.Convert(out, "x", 1), 0);
    ASSERT_EQ(codec.Open(TavoString::UTF8, TavoString::Latin1), 1);
    EXPECT_EQ(codec.Convert(out, nullptr, 3), 0);
    codec.Close();
    EXPECT_EQ(codec.Convert(out, "x", 1), 0);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(TextCodec, NamesTheSetsIconvKnows) {
    EXPECT_EQ(ZrTextCodec::CharsetName(TavoString::UTF8), "UTF-8");
    EXPECT_EQ(ZrTextCodec::CharsetName(TavoString::Latin1), "ISO-8859-1");
    EXPECT_EQ(ZrTextCodec::CharsetName(TavoString::GB2312), "GB2312");
    // Default has no fixed name: it follows the codeset of the current locale, so the expected
    // value is asked for at run time.
    EXPECT_EQ(ZrTextCodec::CharsetName(TavoString::Default), nl_langinfo(CODESET));
    EXPECT_EQ(ZrTextCodec::CharsetName(42), "");
}

// The limit moves back only when it falls inside a complete or unfinished character. For "a" and a
// three-byte character, limit 3 gives 1 while limit 4 gives 4. Bytes that form no character count
// singly, so a lead byte followed by ASCII does not pull the cut back. GB2312 goes by pairs, and
// Latin1 and Default cut exactly at the limit.
TEST(TextCodec, FitLengthNeverCutsInsideACharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t maxBytes;
        int charset;
        std::size_t fit;
    } cases[] = {
        {"utf8 ascii", "abcdef", 4, TavoString::UTF8, 4},
        {"utf8 limit past end", "abc", 10, TavoString::UTF8, 3},
        {"utf8 before 3-byte char", "a" + kUtf8Chinese, 3, TavoString::UTF8, 1},
        {"utf8 after 3-byte char", "a" + kUtf8Chinese, 4, TavoString::UTF8, 4},
        {"utf8 inside 4-byte char", "ab\xF0\x9F\x98\x80", 5, TavoString::UTF8, 2},
        {"utf8 whole 4-byte char", "ab\xF0\x9F\x98\x80", 6, TavoString::UTF8, 6},
        {"utf8 invalid bytes singly", "\xFF\xFE\xFD", 2, TavoString::UTF8, 2},
        {"utf8 stray continuation", "a\x80\x80z", 3, TavoString::UTF8, 3},
        {"utf8 cut short by text end", "ab\xE4\xB8", 4, TavoString::UTF8, 2},
        {"utf8 lead then ascii", "\xE4" "ab", 2, TavoString::UTF8, 2},
        {"utf8 lead, continuation, ascii", "\xE4\xB8" "a", 3, TavoString::UTF8, 3},
        {"utf8 overlong lead", "\xC0\xAF" "b", 1, TavoString::UTF8, 1},
        {"utf8 zero limit", "abc", 0, TavoString::UTF8, 0},
        {"gb2312 between chars", kGbChinese, 3, TavoString::GB2312, 2},
        {"gb2312 after ascii", "a" + kGbChinese, 2, TavoString::GB2312, 1},
        {"gb2312 cut short by text end", "ab\xD6", 3, TavoString::GB2312, 2},
        {"gb2312 lead before ascii", "\xD6" "ab", 2, TavoString::GB2312, 2},
        {"latin1 at the byte", kUtf8Chinese, 2, TavoString::Latin1, 2},
        {"default at the byte", kUtf8Chinese, 4, TavoString::Default, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZrTextCodec::FitLength(c.text.data(), c.text.size(), c.maxBytes, c.charset), c.fit)
            << c.what;
    EXPECT_EQ(ZrTextCodec::FitLength(nullptr, 5, 5, TavoString::UTF8), 0u);
}

// Case and a missing hyphen do not matter, but a matching beginning is not enough: "ISO-8859-15"
// must not pass for "ISO-8859-1". "ANSI_X3.4-1968" is what glibc calls plain ASCII, whose texts
// are valid UTF-8 as they stand.
TEST(Toolkit, CodesetNamesMapToCharsets) {
    struct Case {
        const char* codeset;
        TavoString::Charset charset;
    } cases[] = {
        {"UTF-8", TavoString::UTF8},          {"utf8", TavoString::UTF8},
        {"ANSI_X3.4-1968", TavoString::UTF8}, {"ISO-8859-1", TavoString::Latin1},
        {"iso8859-1", TavoString::Latin1},    {"GB2312", TavoString::GB2312},
        {"EUC-CN", TavoString::GB2312},       {"ISO-8859-15", TavoString::Default},
        {"KOI8-R", TavoString::Default},      {"", TavoString::Default},
        {nullptr, TavoString::Default},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZrToolkit::CharsetOfCodeset(c.codeset), c.charset)
            << (c.codeset ? c.codeset : "(null)");
}

TEST(Toolkit, CurrentCharsetFollowsTheProcessLocale) {
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(ZrToolkit::GetCurCharset(), TavoString::UTF8);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(ZrToolkit::GetCurCharset(), TavoString::UTF8);
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
