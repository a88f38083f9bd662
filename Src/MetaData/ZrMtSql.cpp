/*
 * Builds, as text, the Create Table statements of the metadata store for two engines, Oracle and
 * SQL Server; nothing is executed here. Two tables register datasources and datasets under fixed
 * names, and the third holds the metadata rows under a name the caller gives. For each table both
 * engines get the same columns in the same order, so a column added to one branch belongs in the
 * other too. Any other engine type gets an empty text, which the caller must check for before
 * running it.
 */
#include "ZrMtSql.h"

#include "ZrMtDialect.h"

namespace ZRK {

ZrMtSql::ZrMtSql() = default;

ZrMtSql::~ZrMtSql() = default;

// KyMtState defaults to 0, and WholeDocument takes only 1 as active, so a row inserted without a
// state counts as not finished.
TAVO::TavoString ZrMtSql::GetDsRegisterSql(int engineType) {
    if (engineType == mt::kOracleEngine)
        return "Create Table KyMtDSRegister(KyMtDsID int Default 0 Not NULL,"
               "KyMtTableName VARCHAR2(64) Not NULL,KyMtDsType int,"
               "KyMtConnectName VARCHAR2(128),KyMtDsDescriber VARCHAR2(256),"
               "KyMtState int Default 0 Not NULL)";
    if (engineType == mt::kSqlServerEngine)
        return "Create Table KyMtDSRegister(KyMtDsID int Default 0 Not NULL,"
               "KyMtTableName VARCHAR(64),KyMtDsType int,"
               "KyMtConnectName VARCHAR(128),KyMtDsDescriber VARCHAR(256),"
               "KyMtState int Default 0 Not NULL)";
    return TAVO::TavoString();
}

TAVO::TavoString ZrMtSql::GetDtRegisterSql(int engineType) {
    // Number(38,16) keeps 16 of its 38 digits after the point, which leaves 22 before it.
    if (engineType == mt::kOracleEngine)
        return "Create Table KyMtRegister(KyMtDtType int,KyMtTableName VARCHAR2(64),"
               "KyMtDtName VARCHAR2(64),KyRecordCount int,"
               "KyLeft Number(38,16) DEFAULT 0 NOT NULL,KyRight Number(38,16) DEFAULT 0 NOT NULL,"
               "KyTop Number(38,16) DEFAULT 0 NOT NULL,KyBottom Number(38,16) DEFAULT 0 NOT NULL,"
               "KyMtState int Default 0 Not NULL)";
    if (engineType == mt::kSqlServerEngine)
        return "Create Table KyMtRegister(KyMtDtType int,KyMtTableName VARCHAR(64),"
               "KyMtDtName VARCHAR(64),KyRecordCount int,"
               "KyLeft float DEFAULT 0 NOT NULL,KyRight float DEFAULT 0 NOT NULL,"
               "KyTop float DEFAULT 0 NOT NULL,KyBottom float DEFAULT 0 NOT NULL,"
               "KyMtState int Default 0 Not NULL)";
    return TAVO::TavoString();
}

// The name goes into the statement as it stands, unquoted, so it must already be a valid table
// name. KyMtnDs = 1 is what WholeDocument::WhyNotGiven counts as a datasource's own rows.
TAVO::TavoString ZrMtSql::GetMetaDataTableSql(int engineType, TAVO::TavoString& tableName) {
    TAVO::TavoString statement;
    if (engineType == mt::kOracleEngine)
        statement.Format(
            "Create Table %s(KyRID int Not NULL PRIMARY KEY,KyMtDataName VARCHAR2(128),"
            "KyMtParentName VARCHAR2(128),KyMtChildName VARCHAR2(128),KyMtName VARCHAR2(128),"
            "KyMtAttriButeName VARCHAR2(128),KyMtAttriButeValue VARCHAR2(256),"
            "KyMtLevel int Default 0 Not Null,KyMtNO int Default 0 Not Null,"
            "KyMtValueStr VARCHAR2(128),KyMtValueInt int,KyMtValueFloat Number(38,16),"
            "KyMtnDs int Default 0,KyMtValueDate DATE)",
            tableName.Cstr());
    else if (engineType == mt::kSqlServerEngine)
        statement.Format(
            "Create Table %s(KyRID int Not NULL PRIMARY KEY,KyMtDataName VARCHAR(128),"
            "KyMtParentName VARCHAR(128),KyMtChildName VARCHAR(128),KyMtName VARCHAR(128),"
            "KyMtAttriButeName VARCHAR(128),KyMtAttriButeValue VARCHAR(256),"
            "KyMtLevel int Default 0 Not Null,KyMtNO int Default 0 Not Null,"
            "KyMtValueStr VARCHAR(128),KyMtValueInt int,KyMtValueFloat float,"
            "KyMtnDs int Default 0,KyMtValueDate SMALLDATETIME)",
            tableName.Cstr());
    return statement;
}

}  // namespace ZRK
