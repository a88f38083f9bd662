#include <set>
#include <string>

#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoString;

namespace {

constexpr int kLabelQuery = 0;
constexpr int kDescriberQuery = 2;

}  // namespace

TavoArray<ZrDsMetaData> ZrMetaDatabase::MetaDataQueryDs(ZrMtQueryDsDef& queryDef) {
    TavoArray<ZrDsMetaData> records;
    ClearError();
    if (queryDef.queryType == kLabelQuery)
        MtQueryWithLabel(queryDef, records);
    else if (queryDef.queryType == kDescriberQuery)
        MtQueryWithDsDescriberType(queryDef, records);
    return records;
}

unsigned char ZrMetaDatabase::MtQueryWithLabel(ZrMtQueryDsDef& queryDef,
                                               TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kLabelQuery || !RequireStore()) return 0;
        if (queryDef.labelName.IsEmpty() || queryDef.labelValue.IsEmpty()) {
            SetError("label name or value empty");
            return 0;
        }
        // An empty list means an empty register, or one that cannot be read
        // (the last error then says so).
        const TavoArray<TavoString> tables = GetAllMtTableNames();
        if (tables.IsEmpty() || LastOperationFailed()) return 0;

        records.RemoveAll();
        ZrDsMetaData record;
        LendStore(record, mt::kDatasourceRecord);
        const TavoString labelName = mt::CallerPattern(queryDef.labelName, storeType);
        const mt::LikeOperand value =
            mt::TextPattern(queryDef.labelValue, queryDef.literalText != 0, true, storeType);
        // Kept whole texts are looked through once for all tables: only the
        // tables among them that hold the text ask for them again.
        std::set<std::string> keptMatches;
        if (addedSchema.exactContent) {
            TavoString error;
            if (!mt::TablesWithKeptText(*storeConnection, value, keptMatches, error)) {
                SetError("cannot search the kept texts: " + error);
                return 0;
            }
        }
        TavoString statement;
        for (const TavoString& table : tables) {
            // The name stands unquoted as a table: a register row holding
            // anything else is not the library's and is passed over.
            if (!mt::IsPlainName(table)) continue;
            const bool kept = keptMatches.count(table.Str()) > 0;
            statement.Format("Select Count(1) From %s Where KyMtName Like '%s'%s And %s And KyMtnDs=1",
                             table.Cstr(), labelName.Cstr(), mt::kLikeEscape,
                             mt::WholeTextLike(table, value, kept).Cstr());
            bool any = false;
            TavoString error;
            if (!mt::CheckRows(storeConnection, statement, any, error)) {
                SetError("cannot search " + table + ": " + error);
                return 0;
            }
            if (!any) continue;
            statement.Format(
                "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber From KyMtDSRegister Where "
                "%s",
                mt::ExactMatch("KyMtTableName", table, storeType, mt::ProductOf(storeConnection)).Cstr());
            // Every field the register rows set is set again before the next
            // table's record is added, so the last row simply stays in record.
            mt::DsRegisterColumns columns(mt::DsRegisterColumns::kDescriber);
            bool fetched = false;
            const bool complete = mt::ForEachRow(
                {storeConnection, statement, __LINE__}, columns,
                [&] {
                    fetched = true;
                    columns.CopyTo(record);
                },
                error);
            if (!complete) {
                SetError(error);
                return 0;
            }
            if (!fetched) continue;
            // Once per table, however many of its items matched.
            record.tableName = table;
            AddDsRecord(record, records);
        }
        return records.IsEmpty() ? 0 : 1;
    } catch (...) {
        SetError("out of memory");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithDsDescriberType(ZrMtQueryDsDef& queryDef,
                                                         TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kDescriberQuery || !RequireStore()) return 0;
        if (queryDef.dsDescriber.IsEmpty()) {
            SetError("describer empty");
            return 0;
        }
        records.RemoveAll();
        ZrDsMetaData record;
        record.dsDescriber = queryDef.dsDescriber;
        LendStore(record, mt::kDatasourceRecord);
        const bool literal = queryDef.literalText != 0;
        const mt::LikeOperand inside =
            mt::TextPattern(queryDef.dsDescriber, literal, true, storeType);
        // A pattern must fit the whole describer, plain text be found inside it.
        const mt::LikeOperand whole =
            mt::TextPattern(queryDef.dsDescriber, literal, literal, storeType);
        TavoString statement;
        // The count takes the text as a substring; the rows take it as the
        // caller meant it, so the count is only a pre-check.
        statement.Format("Select Count(1) From KyMtDsRegister Where KyMtDsDescriber Like '%s'%s",
                         inside.pattern.Cstr(), inside.escape);
        bool any = false;
        TavoString error;
        if (!mt::CheckRows(storeConnection, statement, any, error)) {
            SetError(error);
            return 0;
        }
        if (!any) return 1;
        // KyMtTableName lets GetItemValue and SetItemValue work on the records.
        statement.Format(
            "Select KyMtDsType,KyMtConnectName,KyMtTableName From KyMtDSRegister Where "
            "KyMtDsDescriber Like '%s'%s",
            whole.pattern.Cstr(), whole.escape);
        return CollectDsRegisterRows(statement, __LINE__, mt::DsRegisterColumns::kTable, record,
                                     records);
    } catch (...) {
        SetError("out of memory");
        return 0;
    }
}

}  // namespace ZRK
