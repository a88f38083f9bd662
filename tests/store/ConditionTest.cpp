/*
 * Pins down which texts IsRegisterCondition lets through as a condition over the register's
 * columns. Two tables pair a text with the reason it is listed, and one loop per table expects
 * acceptance or refusal. A third test builds its texts at run time, because the nesting it needs
 * is too deep to write out. The tests share no changing state, so they can run in any order, and a
 * new rule usually needs just one more table row.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZrMtCondition.h"

namespace {

using ZRK::mt::IsRegisterCondition;

// The text goes to the checker unchanged; why is printed only when the expectation fails, so it
// never affects a result.
struct ConditionCase {
    const char* text;
    const char* why;
};

// What callers write into the record-count and label queries' conditions.
const ConditionCase kAccepted[] = {
    {"KyRecordCount > 100", "comparison with a number"},
    {"KyRecordCount Between 10 And 20", "Between takes its own And"},
    {"KyMtDtType = 3 And KyRecordCount > 5", "two comparisons"},
    {"kymtdttype = 3 AND kyrecordcount>=5", "letter case of names and keywords"},
    {"KyRecordCount Not Between 1 And 2 Or KyMtDtType <> 4", "Not Between, Or, <>"},
    {"KyMtDtType In (1, 2,3)", "In list"},
    {"KyMtDtType Not In (1)", "Not In"},
    {"KyMtDtName Like 'road%'", "Like with a pattern"},
    {"KyMtDtName Not Like 'a_b'", "Not Like"},
    {"KyMtDtName = 'O''Brien'", "doubled quote inside a text"},
    {"KyMtDtName = 'x; Drop Table KyMtRegister --'", "statement-like text inside quotes"},
    {"KyMtDtName = 'Stra\xc3\x9f"
     "e'",
     "non-ASCII text inside quotes"},
    {"KyMtDtName Is Null", "Is Null"},
    {"KyMtDtName Is Not Null", "Is Not Null"},
    {"Not (KyLeft < -10.5 Or KyRight > +1e3)", "Not, parentheses, signed numbers"},
    {"((KyTop >= .5)) And KyBottom != 0", "nested parentheses, leading-point number"},
    {"KyLeft < KyRight", "column against column"},
    {"KyMtState = 1\n\tAnd KyMtTableName Like 'KyMetaData_1'", "line breaks and tabs"},
    {"KyRecordCount Between -5 And 2E-3", "exponent with sign"},
};

// In the non-ASCII row the literal is split after \x9f because a hex escape takes every hex digit
// that follows, and the e would be read as part of it.
TEST(ConditionTest, AcceptsExpressionsOverTheRegister) {
    for (const auto& c : kAccepted)
        EXPECT_TRUE(IsRegisterCondition(c.text)) << c.why << ": " << c.text;
}

// Each of these would let the caller's text do more than narrow the rows.
const ConditionCase kRefused[] = {
    {"", "empty"},
    {"   ", "white space only"},
    {"KyRecordCount > 5; Drop Table KyMtRegister", "second statement"},
    {"KyRecordCount > 5;", "trailing semicolon"},
    {"KyRecordCount > 5 -- rest", "line comment"},
    {"KyRecordCount > 5 /* c */", "block comment"},
    {"KyRecordCount In (Select KyMtDsID From KyMtDSRegister)", "subquery"},
    {"KyMtDsID = 1", "column of another table"},
    {"KyMtDSRegister.KyMtState = 1", "qualified name"},
    {"Upper(KyMtDtName) = 'A'", "function call"},
    {"KyMtDtName = 'open", "unterminated text"},
    {"KyMtDtName = 'a\\' Or 1=1 --'", "backslash inside quotes"},
    {"KyMtDtName = \"x\"", "double-quoted name"},
    {"KyMtDtName = [x]", "bracketed name"},
    {"KyMtDtName = 'a' || 'b'", "concatenation"},
    {"KyRecordCount = 0x10", "hex literal"},
    {"KyRecordCount = 10abc", "number glued to a word"},
    {"KyRecordCount = @v", "variable"},
    {"KyRecordCount = ?", "parameter marker"},
    {"(KyRecordCount > 5", "open parenthesis"},
    {"KyRecordCount > 5)", "close parenthesis"},
    {"KyRecordCount > 5) Or (1 = 1", "parenthesis that escapes the wrapping"},
    {"KyRecordCount", "column without a comparison"},
    {"KyRecordCount >", "comparison without operand"},
    {"KyRecordCount > 5 And", "dangling And"},
    {"KyRecordCount Between 1", "Between without And"},
    {"KyMtDtType In ()", "empty In list"},
    {"KyMtDtName Is Not", "Is without Null"},
    {"KyMtDtName = Null", "Null as an operand"},
    {"KyRecordCount = - - 5", "double sign"},
    {"KyRecordCount > 5 Union Select 1", "Union"},
    {"KyMtDtType = 3 Exec xp_cmdshell", "trailing words"},
    {"KyMtDtName = N'x'", "national text prefix"},
    {"KyMtDtName = 'a' Collate Latin1_General_CS_AS", "Collate"},
    {"KyLeft + 1 > 2", "arithmetic"},
    {"KyMtDtName\xc2\xa0= 'a'", "non-ASCII space between names"},
};

TEST(ConditionTest, RefusesEverythingElse) {
    // EXPECT rather than ASSERT lets the loop go on after a wrong answer, so one run reports every
    // failing row.
    for (const auto& c : kRefused)
        EXPECT_FALSE(IsRegisterCondition(c.text)) << c.why << ": " << c.text;
}

TEST(ConditionTest, NestingIsBoundedWithoutExhaustingTheStack) {
    // Builds balanced text, so depth is the only thing that varies: nested(2) gives "((KyTop >
    // 1))".
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "KyTop > 1" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    // The limit itself is not fixed here, only that it lies at 8 or above and below 100000.
    EXPECT_TRUE(IsRegisterCondition(nested(8).c_str()));
    // A checker that recursed once per parenthesis without a limit could crash the whole test
    // program here instead of returning false.
    EXPECT_FALSE(IsRegisterCondition(nested(100000).c_str()));

    // A chain of Not nests without any parenthesis, so a limit that counted only parentheses would
    // miss these 400000 characters of prefix.
    std::string nots;
    for (int i = 0; i < 100000; ++i) nots += "Not ";
    EXPECT_FALSE(IsRegisterCondition((nots + "KyTop > 1").c_str()));
}

}  // namespace
