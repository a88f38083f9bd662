#include "ZrMetaData.h"

#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrMtIndexedWrite.h"
#include "ZrMtWholeDocument.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

bool IsKnownKind(int kind) {
    return kind == mt::kDatasourceRecord || kind == mt::kDatasetRecord;
}

// The lending store's dialect, or that of the record's own connection.
std::shared_ptr<const mt::Dialect> DialectOf(const std::shared_ptr<const mt::Dialect>& lent,
                                             ZrODBCCIConnection& connection, int engineType) {
    return lent ? lent : mt::Dialect::Of(connection, engineType);
}

}  // namespace

ZrMetaData::ZrMetaData()
    : dsType(-1),
      storeConnection(nullptr),
      recordKind(-1),
      rowId(0),
      level(0),
      itemNo(0),
      valueInt(0),
      valueFloat(0.0),
      dsFlag(0),
      registerState(-1),
      storeDialect(-1),
      exactContent(false),
      catalogue(false) {}

ZrMetaData::ZrMetaData(const ZrMetaData& other) = default;

ZrMetaData& ZrMetaData::operator=(const ZrMetaData& other) = default;

ZrMetaData::~ZrMetaData() = default;

TavoString ZrMetaData::GetLastError() const { return lastError; }

TavoString ZrMetaData::GetItemValue(TavoString& itemName) {
    lastError = TavoString();
    if (itemName.IsEmpty() || tableName.IsEmpty() || !storeConnection) return TavoString();
    // Any other kind would leave the statement without text.
    if (!IsKnownKind(recordKind) || !mt::IsPlainName(tableName)) return TavoString();
    try {
        // The item name is a pattern; the dataset is the one of this record alone.
        const TavoString item = mt::CallerPattern(itemName, storeDialect);
        const std::shared_ptr<const mt::Dialect> lent =
            DialectOf(dialect, *storeConnection, storeDialect);
        TavoString where;
        if (recordKind == mt::kDatasourceRecord) {
            where.Format("KyMtName Like '%s'%s And KyMtnds=1", item.Cstr(), mt::kLikeEscape);
        } else {
            where.Format("KyMtName Like '%s'%s And KyMtnds=0 And %s", item.Cstr(),
                         mt::kLikeEscape, lent->ExactMatch("KyMtDataName", dataName).Cstr());
        }
        // Checked in the same statement, so that no import can finish or
        // start in between.
        const mt::WholeDocument document{tableName, recordKind == mt::kDatasetRecord, dataName,
                                         *lent};
        where += TavoString(" And ") + document.IsWhole();
        // A database error leaves the empty text.
        TavoString text;
        if (mt::GetItemText(*storeConnection, tableName, where, exactContent, mt::kRecordSource,
                            text))
            return text;
        if (!storeConnection->LastStatementFailed())
            lastError = document.WhyNotGiven(*storeConnection, mt::kRecordSource);
    } catch (...) {
    }
    return TavoString();
}

// The update matches the names exactly: a name holding "_" or "%" must not
// change the items or datasets whose names merely fit it.
unsigned char ZrMetaData::SetItemValue(TavoString& itemName, TavoString& value) {
    lastError = TavoString();
    if (itemName.IsEmpty() || tableName.IsEmpty() || value.IsEmpty() || !storeConnection)
        return 0;
    // A store opened for reading is not changed through its records either.
    if (storeConnection->IsReadOnly()) return 0;
    if (!IsKnownKind(recordKind) || !mt::IsPlainName(tableName)) return 0;
    try {
        const TavoString item = mt::ExactPattern(itemName, storeDialect);
        const std::shared_ptr<const mt::Dialect> lent =
            DialectOf(dialect, *storeConnection, storeDialect);
        TavoString where;
        if (recordKind == mt::kDatasourceRecord) {
            where.Format("KyMtName Like '%s'%s And KyMtnds=1", item.Cstr(), mt::kLikeEscape);
        } else {
            where.Format("KyMtName Like '%s'%s And %s", item.Cstr(), mt::kLikeEscape,
                         lent->ExactMatch("KyMtDataName", dataName).Cstr());
        }
        const bool ownDocument = recordKind == mt::kDatasourceRecord;
        mt::IndexedWrite write(*storeConnection, *lent, catalogue, exactContent, tableName);
        if (ownDocument) write.Touches({true, TavoString()});
        TavoString error;
        if (write.Begin(error) &&
            mt::SetItemText(*storeConnection, tableName, where, value, exactContent, error) &&
            (ownDocument || write.TouchesRowsOf(dataName, where, error)) && write.Commit(error))
            return 1;
        lastError = error;
        return 0;
    } catch (...) {
        return 0;
    }
}

ZrDsMetaData::ZrDsMetaData() : dsId(0) {}

ZrDsMetaData::ZrDsMetaData(const ZrDsMetaData& other) = default;

ZrDsMetaData& ZrDsMetaData::operator=(const ZrDsMetaData& other) = default;

ZrDsMetaData::~ZrDsMetaData() = default;

ZrDtMetaData::ZrDtMetaData()
    : dtType(-1),
      recordCount(0),
      boundLeft(0.0),
      boundRight(0.0),
      boundTop(0.0),
      boundBottom(0.0) {}

ZrDtMetaData::ZrDtMetaData(const ZrDtMetaData& other) = default;

ZrDtMetaData& ZrDtMetaData::operator=(const ZrDtMetaData& other) = default;

ZrDtMetaData::~ZrDtMetaData() = default;

}  // namespace ZRK
