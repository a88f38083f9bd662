// Which dialect a store gets from the product its driver names and the
// engine type it was opened with, and what that dialect then says.

#include <gtest/gtest.h>

#include <string>

#include "ZrMtDialect.h"

namespace {

struct Case {
    const char* product;
    int engineType;
    const char* exactMatch;   // of column c and text a_b
    bool oracleStatements;
    bool locksWholeStore;
    bool tablesInTransaction;
    bool indexesWithTable;
    const char* longText;
    const char* dropTable;    // of table T
};

constexpr const char* kDropIfExists = "Drop Table If Exists T";
constexpr const char* kDropIfObject = "If Object_Id('T', 'U') Is Not Null Drop Table T";

// SQLite and PostgreSQL stand in for either engine type's statements; any
// other product is Oracle under engine type 12 and SQL Server otherwise.
TEST(DialectChoiceTest, TheProductChoosesAndTheEngineTypeWritesTheStatements) {
    const Case cases[] = {
        {"SQLite", 12, "c = 'a_b' Collate NOCASE", true, true, true, false, "CLOB", kDropIfExists},
        {"SQLite", 16, "c = 'a_b' Collate NOCASE", false, true, true, false, "TEXT", kDropIfExists},
        {"PostgreSQL", 16, "c = 'a_b'", false, false, true, false, "TEXT", kDropIfExists},
        {"PostgreSQL", 12, "c = 'a_b'", true, false, true, false, "CLOB", kDropIfExists},
        {"Oracle", 12, "c Like 'a!_b' Escape '!'", true, false, false, true, "CLOB", kDropIfExists},
        {"Microsoft SQL Server", 16, "c Like 'a!_b' Escape '!'", false, false, true, true,
         "VARCHAR(MAX)", kDropIfObject},
        {"Microsoft SQL Server", 12, "c Like 'a!_b' Escape '!'", true, false, false, true, "CLOB",
         kDropIfExists},
        {"", 14, "c Like 'a!_b' Escape '!'", false, false, true, true, "VARCHAR(MAX)",
         kDropIfObject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " as " + std::to_string(c.engineType));
        const auto dialect = ZRK::mt::Dialect::Named(c.product, c.engineType);
        ASSERT_NE(nullptr, dialect);
        EXPECT_EQ(c.engineType, dialect->EngineType());
        EXPECT_EQ(c.exactMatch, dialect->ExactMatch("c", "a_b").Str());
        EXPECT_EQ(c.oracleStatements, dialect->OracleStatements());
        EXPECT_EQ(c.oracleStatements ? 1u : ZRK::mt::kRowsPerInsert, dialect->RowsPerInsert());
        EXPECT_EQ(c.locksWholeStore, dialect->LocksWholeStore());
        EXPECT_EQ(c.tablesInTransaction, dialect->TablesInTransaction());
        EXPECT_EQ(c.indexesWithTable, dialect->IndexesWithTable());
        EXPECT_EQ(c.longText, std::string(dialect->LongTextType()));
        EXPECT_EQ(c.dropTable, dialect->DropTableIfThere("T").Str());
    }
}

// Exact matches compare as the store does: SQLite folds ASCII case, the
// others keep the text as written.
TEST(DialectChoiceTest, ExactKeysFoldCaseWhereTheExactMatchDoes) {
    EXPECT_EQ("kymetadata_1", ZRK::mt::Dialect::Named("SQLite", 16)->ExactKey("KyMetaData_1"));
    for (const char* product : {"PostgreSQL", "Microsoft SQL Server", "Oracle"})
        EXPECT_EQ("KyMetaData_1", ZRK::mt::Dialect::Named(product, 16)->ExactKey("KyMetaData_1"))
            << product;
}

}  // namespace
