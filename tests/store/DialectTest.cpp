// How values are written into statements: quoting, exact patterns, column fits.

#include <gtest/gtest.h>

#include <string>

#include "TestStore.h"
#include "ZrMtDialect.h"

namespace {

using ZRK::mt::ExactPattern;

std::string Text(const TAVO::TavoString& text) { return text.Str(); }

TEST(DialectTest, QuoteDoublesEverySingleQuote) {
    // Two quotes in a row become four: a pair that is already doubled gets no special treatment,
    // so text must pass through Quote only once. Each case holds the input first, then the
    // expected result.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"roads", "roads"}, {"O'Brien", "O''Brien"}, {"''", "''''"}, {"a'b'", "a''b''"}};
    for (const auto& c : cases) EXPECT_EQ(c.second, Text(ZRK::mt::Quote(c.first))) << c.first;
}

TEST(DialectTest, ExactPatternEscapesWhatTheDialectTakesForWildcards) {
    struct Case {
        const char* text;
        int dialect;
        const char* pattern;
    };
    // Dialect 12 leaves "[" alone, while 16 and the unknown -1 escape it. The escape sign itself
    // is doubled, and "O'_" gives "O''!_": the pattern also has its quotes doubled, ready to stand
    // between quotes.
    const Case cases[] = {
        {"Title", 12, "Title"},
        {"a_b%c", 12, "a!_b!%c"},
        {"a_b%c", 16, "a!_b!%c"},
        {"a!b", 16, "a!!b"},
        // Oracle refuses an escape before "[", where it is no wildcard anyway.
        {"a[b]", 12, "a[b]"},
        {"a[b]", 16, "a![b]"},
        {"a[b]", -1, "a![b]"},
        {"O'_", 16, "O''!_"},
        {"", 16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.dialect));
        EXPECT_EQ(c.pattern, Text(ExactPattern(c.text, c.dialect)));
    }
    // The leading space lets the clause follow the pattern's closing quote directly.
    EXPECT_EQ(" Escape '!'", std::string(ZRK::mt::kLikeEscape));
}

class ExactPatternStoreTest : public ::testing::TestWithParam<int> {};

// On a real store each pattern finds its own name and nothing that merely fits.
TEST_P(ExactPatternStoreTest, PatternMatchesOnlyItsOwnText) {
    zrtest::TestStore store(GetParam());
    store.Exec("Create Table Names(name VARCHAR(64))");
    // The names are lookalikes of each other. Unescaped, "a_b" would count five rows: itself,
    // "axb", "a%b", "a!b" and the one with a backslash. That last name also checks that the
    // backslash is an ordinary character under this escape clause.
    const char* names[] = {"a_b", "axb", "a%b", "aXYb", "a!b", "a!!b", "a[b]", "ab", "O'Neil",
                           "a\\b"};
    // All rows go in before the first query, so every lookalike is there to be counted wrongly.
    for (const char* name : names)
        store.Exec("Insert Into Names(name) Values('" + Text(ZRK::mt::Quote(name)) + "')");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The pattern is not passed through Quote here, because ExactPattern has doubled its
        // quotes already; a second doubling would make "O'Neil" miss its row.
        const std::string where =
            "Select Count(1) From Names Where name Like '" +
            Text(ExactPattern(name, GetParam())) + "'" + ZRK::mt::kLikeEscape;
        EXPECT_EQ(1, store.Count(where)) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ExactPatternStoreTest,
                         ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

TEST(DialectTest, FitColumnCutsOnlyBetweenCharacters) {
    struct Case {
        std::string text;
        int width;
        std::string fitted;
    };
    // The width counts bytes, not characters. "a" and a three-byte character need 4: at width 3
    // the cut would fall inside the character, so the whole character goes and "a" is left.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcdef", 3, "abc"},
        {"a\xC3\xA9", 2, "a"},                       // two-byte character
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        {"a\xE2\x82\xAC", 3, "a"},                   // three bytes
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"ab\xF0\x9F\x97\xBA", 5, "ab"},             // four bytes
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
        EXPECT_EQ(c.fitted, Text(ZRK::mt::FitColumn(c.text, c.width)));
    }
}

TEST(DialectTest, PlainNamesAreLettersDigitsAndUnderscores) {
    for (const char* name : {"KyMetaData_12", "Shop", "_x9", "ABC_def_123"})
        EXPECT_TRUE(ZRK::mt::IsPlainName(name)) << name;
    // The empty name is refused, and so is a letter outside ASCII. "KyMetaData_-1" fails by its
    // minus sign alone.
    for (const char* name : {"", "a-b", "a b", "a;b", "a'b", "[a]", "KyMetaData_-1", "caf\xC3\xA9",
                             "a.b"})
        EXPECT_FALSE(ZRK::mt::IsPlainName(name)) << name;
}

}  // namespace
