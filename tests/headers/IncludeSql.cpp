// Compiles the statements' header on its own.
#include "ZrMtSql.h"

TAVO::TavoString ProbeSqlHeader() {
    ZRK::ZrMtSql sql;
    TAVO::TavoString table("KyMetaData_1");
    return sql.GetMetaDataTableSql(16, table).Left(25) + "|" + sql.GetDtRegisterSql(0);
}
