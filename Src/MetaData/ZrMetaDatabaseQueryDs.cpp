#include <algorithm>
#include <set>
#include <string>
#include <vector>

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
        // The name stands unquoted as a table: a register row holding
        // anything else is not the library's and is passed over.
        std::vector<TavoString> plain;
        for (const TavoString& table : tables)
            if (mt::IsPlainName(table)) plain.push_back(table);
        std::set<std::string> holding;
        TavoString statement;
        for (std::size_t first = 0; first < plain.size(); first += mt::kTablesPerStatement) {
            const std::size_t end =
                std::min(plain.size(), first + static_cast<std::size_t>(mt::kTablesPerStatement));
            statement = TavoString();
            TavoString part;
            for (std::size_t i = first; i < end; ++i) {
                const TavoString& table = plain[i];
                const bool kept = keptMatches.count(table.Str()) > 0;
                part.Format("%sSelect Distinct '%s' From %s Where KyMtName Like '%s'%s And %s And "
                            "KyMtnDs=1",
                            i == first ? "" : " Union All ", table.Cstr(), table.Cstr(),
                            labelName.Cstr(), mt::kLikeEscape,
                            mt::WholeTextLike(table, value, kept).Cstr());
                statement += part;
            }
            mt::TextBuffer<mt::kTableNameWidth + 1> found;
            TavoString error;
            if (!mt::ForEachRow({storeConnection, statement, __LINE__}, found,
                                [&] { holding.insert(found.Text().Str()); }, error)) {
                SetError("cannot search " + plain[first] + " to " + plain[end - 1] + ": " + error);
                return 0;
            }
        }
        for (const TavoString& table : plain) {
            if (!holding.count(table.Str())) continue;
            TavoString error;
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
