#ifndef ZR_MT_SQL_H
#define ZR_MT_SQL_H

#include "TavoString.h"
#include "ZrMetaDataExport.h"

namespace ZRK {

// The table-creation statements of the store in its two dialects: engine type
// 12 (Oracle) and 16 (SQL Server). Any other code yields empty text.
class ZRMETADATA_EXPORT ZrMtSql {
public:
    ZrMtSql();
    virtual ~ZrMtSql();

    TAVO::TavoString GetDsRegisterSql(int engineType);
    TAVO::TavoString GetDtRegisterSql(int engineType);
    TAVO::TavoString GetMetaDataTableSql(int engineType, TAVO::TavoString& tableName);
};

}  // namespace ZRK

#endif
