#include "ZrMetaData.h"

#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

constexpr int kValueBufferSize = 64;

bool IsKnownKind(int kind) {
    return kind == mt::kDatasourceRecord || kind == mt::kDatasetRecord;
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
      storeDialect(-1) {}

ZrMetaData::ZrMetaData(const ZrMetaData& other) = default;

ZrMetaData& ZrMetaData::operator=(const ZrMetaData& other) = default;

ZrMetaData::~ZrMetaData() = default;

TavoString ZrMetaData::GetItemValue(TavoString& itemName) {
    if (itemName.IsEmpty() || tableName.IsEmpty() || !storeConnection) return TavoString();
    // Any other kind would leave the statement without text.
    if (!IsKnownKind(recordKind) || !mt::IsPlainName(tableName)) return TavoString();
    try {
        TavoString statement;
        if (recordKind == mt::kDatasourceRecord) {
            statement.Format("Select KyMtValueStr From %s Where KyMtName Like '%s' And KyMtnds=1",
                             tableName.Cstr(), mt::Quote(itemName).Cstr());
        } else {
            statement.Format("Select KyMtValueStr From %s Where KyMtName Like '%s' And KyMtnds=0",
                             tableName.Cstr(), mt::Quote(itemName).Cstr());
            TavoString ofDataset;
            ofDataset.Format(" And KyMtDataName Like '%s'", mt::Quote(dataName).Cstr());
            statement += ofDataset;
        }
        mt::TextBuffer<kValueBufferSize> value;
        // A database error leaves the empty text: a record has no error to report.
        TavoString error;
        if (mt::ReadFirstRow({storeConnection, statement, __LINE__, mt::kRecordSource}, value,
                             error))
            return value.Text();
    } catch (...) {
    }
    return TavoString();
}

// Unlike the read, the update matches the names exactly: a name holding "_"
// or "%" must not change the items or datasets whose names merely fit it.
unsigned char ZrMetaData::SetItemValue(TavoString& itemName, TavoString& value) {
    if (itemName.IsEmpty() || tableName.IsEmpty() || value.IsEmpty() || !storeConnection)
        return 0;
    // A store opened for reading is not changed through its records either.
    if (storeConnection->IsReadOnly()) return 0;
    if (!IsKnownKind(recordKind) || !mt::IsPlainName(tableName)) return 0;
    try {
        // A longer text would make a strict server refuse the whole update.
        const TavoString stored = mt::Quote(mt::FitColumn(value, mt::kValueWidth));
        const TavoString item = mt::ExactPattern(itemName, storeDialect);
        TavoString statement;
        if (recordKind == mt::kDatasourceRecord) {
            statement.Format(
                "Update %s Set KyMtValueStr = '%s' Where KyMtName Like '%s'%s And KyMtnds=1",
                tableName.Cstr(), stored.Cstr(), item.Cstr(), mt::kLikeEscape);
        } else {
            statement.Format(
                "Update %s Set KyMtValueStr = '%s' Where KyMtName Like '%s'%s And KyMtDataName "
                "Like '%s'%s",
                tableName.Cstr(), stored.Cstr(), item.Cstr(), mt::kLikeEscape,
                mt::ExactPattern(dataName, storeDialect).Cstr(), mt::kLikeEscape);
        }
        return storeConnection->ExecUpdate(statement);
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
