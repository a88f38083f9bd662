// The table-creation statements of both dialects.

#include <gtest/gtest.h>

#include <string>

#include "TestStore.h"
#include "ZrMtSql.h"

namespace {

std::string Text(const TAVO::TavoString& text) { return text.Str(); }

// The SQL Server form of an Oracle statement: the type names swapped, and the
// register's table name nullable.
std::string AsSqlServer(std::string statement) {
    // The order matters: the first entry looks for "VARCHAR2(64) Not NULL", which would no longer
    // be found once the second had turned every "VARCHAR2(" into "VARCHAR(", and the Not NULL
    // would stay behind.
    const std::pair<std::string, std::string> swaps[] = {
        {"KyMtTableName VARCHAR2(64) Not NULL", "KyMtTableName VARCHAR(64)"},
        {"VARCHAR2(", "VARCHAR("},
        {"Number(38,16)", "float"},
        {"KyMtValueDate DATE", "KyMtValueDate SMALLDATETIME"},
    };
    // Each swap replaces all its occurrences before the next one starts. The search resumes behind
    // the inserted text, so "KyMtConnectName VARCHAR2(128),KyMtDsDescriber VARCHAR2(256)" has both
    // types changed in two steps.
    for (const auto& swap : swaps)
        for (std::size_t at = statement.find(swap.first); at != std::string::npos;
             at = statement.find(swap.first, at + swap.second.size()))
            statement.replace(at, swap.first.size(), swap.second);
    return statement;
}

TEST(MtSqlTest, OtherEngineTypesGiveNoStatement) {
    ZRK::ZrMtSql sql;
    TAVO::TavoString table("KyMetaData_1");
    // Only 12 and 16 have statements. The list takes the codes between them, the one just above,
    // zero and a negative one, so a range check in place of an exact comparison would be caught.
    for (int code : {14, 0, -1, 13, 15, 17}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(sql.GetDsRegisterSql(code).IsEmpty());
        EXPECT_TRUE(sql.GetDtRegisterSql(code).IsEmpty());
        EXPECT_TRUE(sql.GetMetaDataTableSql(code, table).IsEmpty());
    }
}

TEST(MtSqlTest, DialectsDifferOnlyInTypeNamesAndTheOracleNotNull) {
    ZRK::ZrMtSql sql;
    TAVO::TavoString table("KyMetaData_9");
    // These comparisons tie the two dialects to each other but would still hold if both changed in
    // the same way.
    EXPECT_EQ(Text(sql.GetDsRegisterSql(16)), AsSqlServer(Text(sql.GetDsRegisterSql(12))));
    EXPECT_EQ(Text(sql.GetDtRegisterSql(16)), AsSqlServer(Text(sql.GetDtRegisterSql(12))));
    EXPECT_EQ(Text(sql.GetMetaDataTableSql(16, table)),
              AsSqlServer(Text(sql.GetMetaDataTableSql(12, table))));
    // The full Oracle text fixes the datasource register outright, and through the comparison
    // above its SQL Server form as well, where KyMtTableName has no Not NULL.
    EXPECT_EQ("Create Table KyMtDSRegister(KyMtDsID int Default 0 Not NULL,KyMtTableName "
              "VARCHAR2(64) Not NULL,KyMtDsType int,KyMtConnectName VARCHAR2(128),"
              "KyMtDsDescriber VARCHAR2(256),KyMtState int Default 0 Not NULL)",
              Text(sql.GetDsRegisterSql(12)));
}

TEST(MtSqlTest, TableNameStandsUnchangedBeforeTheColumnList) {
    ZRK::ZrMtSql sql;
    for (int code : {12, 16}) {
        // A lower-case name and one with a space show that the name is neither recased, quoted nor
        // cut.
        for (const char* name : {"KyMetaData_1", "kymetadata_12345", "Odd Name"}) {
            TAVO::TavoString table(name);
            const std::string statement = Text(sql.GetMetaDataTableSql(code, table));
            // None of the names holds a comma, so the first comma ends the KyRID column and the
            // cut keeps exactly the head of the statement.
            EXPECT_EQ("Create Table " + std::string(name) + "(KyRID int Not NULL PRIMARY KEY,",
                      statement.substr(0, statement.find(',') + 1));
            // The call must leave its table argument as it was.
            EXPECT_EQ(name, Text(table));
        }
    }
}

// The parameter is the dialect code, used both to open the store and to choose the statements, so
// the two cannot drift apart.
class MtSqlStoreTest : public ::testing::TestWithParam<int> {};

// The statements run on a real store, and the tables take rows that name the
// columns as the rest of the library spells them.
TEST_P(MtSqlStoreTest, StatementsMakeTablesWithEveryColumn) {
    zrtest::TestStore store(GetParam());
    ZRK::ZrMtSql sql;
    TAVO::TavoString table("KyMetaData_1");
    store.Exec(Text(sql.GetDsRegisterSql(GetParam())));
    store.Exec(Text(sql.GetDtRegisterSql(GetParam())));
    store.Exec(Text(sql.GetMetaDataTableSql(GetParam(), table)));
    // The statement above created KyMtDSRegister, while this one writes KyMtDsRegister. It works
    // because unquoted SQL names are matched without regard to case, which the library's mixed
    // spellings rely on.
    store.Exec("Insert Into KyMtDsRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
               "KyMtDsDescriber,KyMtState) Values(1,'KyMetaData_1',16,'a.b.c.d.','roads',1)");
    store.Exec("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,KyLeft,"
               "KyRight,KyTop,KyBottom,KyMtState) Values(3,'KyMetaData_1','roads',10,1.5,2,3,"
               "0.25,1)");
    // KyMtnds here and KyMtnDs in the count below are the same column, again in two spellings.
    store.Exec("Insert Into KyMetaData_1(KyRID,KyMtDataName,KyMtParentName,KyMtChildName,KyMtName,"
               "KyMtAttriButeName,KyMtAttriButeValue,KyMtLevel,KyMtNO,KyMtValueStr,KyMtValueInt,"
               "KyMtValueFloat,KyMtnds) Values(1,'','','','Title','lang','en',1,1,'Roads',0,0,1)");
    // Defaults the statements declare.
    store.Exec("Insert Into KyMtDSRegister(KyMtTableName) Values('KyMetaData_2')");
    store.Exec("Insert Into KyMtRegister(KyMtDtName) Values('rivers')");
    store.Exec("Insert Into KyMetaData_1(KyRID) Values(2)");
    // The first row has KyMtDsID 1 and KyMtState 1, so only the row that left both out can be
    // counted.
    EXPECT_EQ(1, store.Count("Select Count(1) From KyMtDSRegister Where KyMtDsID=0 And KyMtState=0"));
    // The roads row has nonzero extents, so the count of one belongs to the rivers row alone.
    EXPECT_EQ(1, store.Count("Select Count(1) From KyMtRegister Where KyLeft=0 And KyRight=0 And "
                             "KyTop=0 And KyBottom=0 And KyMtState=0"));
    // Row 2 was inserted with nothing but its key, so these zeros come from the declared defaults.
    EXPECT_EQ(1, store.Count("Select Count(1) From KyMetaData_1 Where KyRID=2 And KyMtLevel=0 "
                             "And KyMtNO=0 And KyMtnDs=0"));
    // The row number is the key.
    EXPECT_FALSE(store.Inspect().ExecUpdate("Insert Into KyMetaData_1(KyRID) Values(2)"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, MtSqlStoreTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, which "Dialect12" and "Dialect16" satisfy.
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
