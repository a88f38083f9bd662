/*
 * Exercises string trimming, slicing, searching, replacing and formatting, then array copying,
 * connection equality and line-by-line file reading. The trim, slice and replace tests walk tables
 * of inputs with expected results, so a new case there is one more row. Odd arguments are part of
 * the contract: null pointers, negative counts and positions past the end must yield an empty
 * piece, -1, 0 or unchanged text. The line-ending tests go through ReadLines, which puts the
 * content in a temporary file and reads until IsEOF, so IsEOF and ReadLine have to agree on where
 * the file ends.
 */
#include "TavoString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TavoArray.h"
#include "TavoDsConnection.h"
#include "TestStore.h"
#include "ZrFileStdio.h"

namespace {

using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;

// Trimming stops at the first place that no longer matches: "1_1_2" without "1" gives "_1_2",
// because the separator shields the second 1. A text made only of separators becomes empty, and an
// empty or null set changes nothing.
TEST(TavoString, TrimsRemoveSeparatorRunsAndLeadingTokens) {
    struct Case {
        const char* text;
        const char* set;
        bool left;
        const char* result;
    } cases[] = {
        {"___name", "_", true, "name"},
        {"_a_b", "_", true, "a_b"},
        {"name___", "_", false, "name"},
        {"x___", "_", false, "x"},
        {"___", "_", false, ""},
        {"..server.db", ".", true, "server.db"},
        // The token just cut from the front goes whole; the separator stays.
        {"alpha_beta_gamma", "alpha", true, "_beta_gamma"},
        {"1_1_2", "1", true, "_1_2"},
        {"host.example.com.db", "host", true, ".example.com.db"},
        {"keep", "", true, "keep"},
        {"keep", nullptr, false, "keep"},
        {"", "_", true, ""},
    };
    for (const Case& c : cases) {
        TavoString s(c.text);
        if (c.left)
            s.TrimLeft(c.set);
        else
            s.TrimRight(c.set);
        EXPECT_EQ(s.Str(), c.result) << c.text << (c.left ? " TrimLeft " : " TrimRight ")
                                     << (c.set ? c.set : "(null)");
    }
    // Without an argument both trims take whitespace, here space, tab, carriage return and
    // newline.
    TavoString spaced(" \t x \r\n");
    spaced.TrimLeft();
    spaced.TrimRight();
    EXPECT_EQ(spaced.Str(), "x");
}

TEST(TavoString, PiecesClampToTheString) {
    const TavoString s("abcdef");
    // A negative start moves to 0 while the count stays whole: Mid(-2, 2) gives "ab", not the
    // empty piece that would remain if the two places before the string used up the count. A start
    // at or past the end gives an empty piece.
    struct Case {
        TavoString piece;
        const char* expected;
    } cases[] = {
        {s.Left(-1), ""},      {s.Left(0), ""},         {s.Left(2), "ab"},
        {s.Left(99), "abcdef"}, {s.Right(-3), ""},      {s.Right(2), "ef"},
        {s.Right(99), "abcdef"}, {s.Mid(2, 2), "cd"},   {s.Mid(4, 99), "ef"},
        {s.Mid(-2, 2), "ab"},  {s.Mid(6, 1), ""},       {s.Mid(99, 1), ""},
        {s.Mid(1, -1), ""},    {s.Mid(3), "def"},       {s.Mid(99), ""},
    };
    // The pieces were already cut when the table was built, so a failure can only name its row by
    // index.
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].piece.Str(), cases[i].expected) << "case " << i;
}

TEST(TavoString, FindAnswersPositionOrMinusOne) {
    const TavoString s("a.b.c");
    EXPECT_EQ(s.Find("."), 1);
    // The search includes the start position and answers from the front of the whole string:
    // starting at 2 finds the dot at 3, not at an offset of 1.
    EXPECT_EQ(s.Find(".", 2), 3);
    EXPECT_EQ(s.Find(".", 4), -1);
    EXPECT_EQ(s.Find("x"), -1);
    EXPECT_EQ(s.Find('c'), 4);
    EXPECT_EQ(s.Find('.', 99), -1);
    EXPECT_EQ(s.Find(".", -1), -1);
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
    // The export's split relies on this pairing for a missing separator.
    EXPECT_EQ(s.Left(s.Find("_")).Str(), "");
}

// "aaa" with "a" replaced by "aa" must count 3 and end at six letters; searching the inserted text
// again would keep finding matches. An empty search text counts 0, and a null replacement deletes
// like an empty one.
TEST(TavoString, ReplaceCountsAndDoesNotRescanItsOutput) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        int count;
        const char* result;
    } cases[] = {
        {"a.b.c", ".", "..", 2, "a..b..c"},
        {"aaa", "a", "aa", 3, "aaaaaa"},
        {"x--y--", "--", "", 2, "xy"},
        {"x--y", "--", nullptr, 1, "xy"},
        {"abc", "z", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
    };
    for (const Case& c : cases) {
        TavoString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(s.Str(), c.result) << c.text;
    }
}

TEST(TavoString, CompareNoCaseOrdersIgnoringAsciiCase) {
    EXPECT_EQ(TavoString("KyMtDSRegister").CompareNoCase("kymtdsregister"), 0);
    EXPECT_LT(TavoString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(TavoString("abd").CompareNoCase("ABC"), 0);
    // When one text is a prefix of the other, the shorter sorts first.
    EXPECT_LT(TavoString("ab").CompareNoCase("ABC"), 0);
    EXPECT_GT(TavoString("abc").CompareNoCase("AB"), 0);
    EXPECT_EQ(TavoString("").CompareNoCase(""), 0);
    // These two bytes differ by 0x20, just as ASCII letter pairs do, so folding by that bit alone
    // would wrongly make them equal.
    EXPECT_NE(TavoString("\xE9").CompareNoCase("\xC9"), 0);  // only ASCII folds
}

TEST(TavoString, FormatReplacesContentsAndConcatenates) {
    TavoString s("old");
    s.Format("Select Count(1) From %s Where KyRID = %d And v = %.2f", "KyMetaData_3", -7, 1.5);
    EXPECT_EQ(s.Str(), "Select Count(1) From KyMetaData_3 Where KyRID = -7 And v = 1.50");
    // 5000 letters and two brackets make 5002, which shows that long output is neither cut nor
    // limited to a small buffer.
    const std::string longText(5000, 'x');
    s.Format("[%s]", longText.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());

    TavoString joined = TavoString("a") + "b" + TavoString("c");
    joined += "d";
    joined += TavoString("e");
    joined += 'f';
    EXPECT_EQ(joined.Str(), "abcdef");
    // With the literal on the left no member operator can serve, so this needs a free operator+.
    EXPECT_EQ("x" + TavoString("y"), TavoString("xy"));
    EXPECT_TRUE(TavoString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(TavoString("abcdef", 3).Str(), "abc");
}

TEST(TavoArray, AddReturnsTheNewIndexAndCopies) {
    TavoArray<TavoString> array;
    TavoString item("first");
    EXPECT_EQ(array.Add(item), 0);
    // Changing the item after adding it shows that the array holds its own copy: element 0 must
    // still read "first".
    item = "changed";
    EXPECT_EQ(array.Add(item), 1);
    EXPECT_EQ(array.Add("third"), 2);
    ASSERT_EQ(array.GetSize(), 3);
    EXPECT_EQ(array[0].Str(), "first");
    EXPECT_EQ(array.GetAt(1).Str(), "changed");

    TavoArray<TavoString> copy = array;
    copy[0] = "copy";
    EXPECT_EQ(array[0].Str(), "first");
    array.SetSize(1);
    EXPECT_EQ(array.GetSize(), 1);
    // A negative size counts as zero and empties the array.
    array.SetSize(-4);
    EXPECT_EQ(array.GetSize(), 0);
    copy.RemoveAll();
    copy.FreeExtra();
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(TavoDsConnection, EqualOnlyWhenEveryFieldIsEqual) {
    TavoDsConnection base;
    base.engineType = 16;
    base.driver = "SQL Server";
    base.server = "host";
    base.database = "db";
    base.user = "u";
    base.password = "p";
    const TavoDsConnection copy = base;
    EXPECT_EQ(copy == base, 1);

    // Each entry changes one field of a fresh copy, so a comparison that skips a field fails under
    // that entry's index. The "DB" entry also requires database names to compare with case. A
    // field added to the equality needs an entry here.
    std::vector<void (*)(TavoDsConnection&)> changes = {
        [](TavoDsConnection& c) { c.engineType = 12; },
        [](TavoDsConnection& c) { c.driver = "Oracle"; },
        [](TavoDsConnection& c) { c.server = "other"; },
        [](TavoDsConnection& c) { c.database = "DB"; },
        [](TavoDsConnection& c) { c.user = "v"; },
        [](TavoDsConnection& c) { c.password = ""; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        TavoDsConnection changed = base;
        changes[i](changed);
        EXPECT_EQ(changed == base, 0) << "field " << i;
    }
}

// The checks use EXPECT because ASSERT returns without a value and would not compile in a function
// that returns the lines.
std::vector<std::string> ReadLines(const std::string& content) {
    zrtest::TempFile file(content, ".txt");
    ZRK::ZrFileStdio reader;
    EXPECT_EQ(reader.Open(file.Path().c_str(), ZRK::ZrFileStdio::Read, 8192), 1);
    std::vector<std::string> lines;
    TavoString line;
    while (!reader.IsEOF()) {
        EXPECT_EQ(reader.ReadLine(line), 1);
        lines.push_back(line.Str());
    }
    // The line still holds the last text read, so finding it empty proves that a failed read
    // clears it.
    EXPECT_EQ(reader.ReadLine(line), 0);
    EXPECT_TRUE(line.IsEmpty());
    reader.Close();
    return lines;
}

TEST(ZrFileStdio, ReadsLinesWhateverTheirEnds) {
    using Lines = std::vector<std::string>;
    // A final line end closes its line and opens no further one, so two terminated lines give two
    // entries and a lone "\n" gives a single empty one.
    EXPECT_EQ(ReadLines("one\r\ntwo\r\n"), (Lines{"one", "two"}));
    EXPECT_EQ(ReadLines("one\ntwo"), (Lines{"one", "two"}));
    EXPECT_EQ(ReadLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(ReadLines("\n"), (Lines{""}));
    EXPECT_EQ(ReadLines(""), Lines{});
    // The explicit length of 9 keeps the embedded null byte, which would otherwise end the literal
    // after "en". The reader drops that byte and joins both halves.
    EXPECT_EQ(ReadLines(std::string("en\0coding", 9)), (Lines{"encoding"}));
    // At 20000 bytes this line is longer than the 8192 passed to Open, so it must come back in one
    // piece all the same.
    const std::string longLine(20000, 'q');
    EXPECT_EQ(ReadLines(longLine + "\nshort"), (Lines{longLine, "short"}));
}

TEST(ZrFileStdio, UnopenedOrMissingFilesReadAsEnded) {
    ZRK::ZrFileStdio reader;
    EXPECT_EQ(reader.IsEOF(), 1);
    EXPECT_EQ(reader.Open("/nonexistent/file.txt", ZRK::ZrFileStdio::Read, 8192), 0);
    EXPECT_EQ(reader.IsEOF(), 1);
    TavoString line("x");
    EXPECT_EQ(reader.ReadLine(line), 0);
    EXPECT_TRUE(line.IsEmpty());
    // The file exists, so the refusal below can only come from the mode.
    zrtest::TempFile file("text");
    EXPECT_EQ(reader.Open(file.Path().c_str(), 1, 8192), 0);  // only reading is offered
    EXPECT_EQ(reader.Open(nullptr, ZRK::ZrFileStdio::Read, 8192), 0);
}

}  // namespace
