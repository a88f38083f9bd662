#include <cmath>

#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

bool HasFiniteBounds(const ZrDtMetaData& record) {
    return std::isfinite(record.boundLeft) && std::isfinite(record.boundRight) &&
           std::isfinite(record.boundTop) && std::isfinite(record.boundBottom);
}

}  // namespace

unsigned char ZrMetaDatabase::UpdateStore(const TavoString& statement) {
    if (storeConnection->ExecUpdate(statement)) return 1;
    SetError(storeConnection->LastError().c_str());
    return 0;
}

// What was kept beside the rows goes with them.
unsigned char ZrMetaDatabase::DeleteRows(const TavoString& table, const TavoString& where) {
    TavoString error;
    if (mt::DeleteRows(*storeConnection, table, where, addedSchema.exactContent, error)) return 1;
    SetError(error);
    return 0;
}

// Every name below is matched exactly (escaped pattern), so that a name
// holding "_" or "%" never reaches another dataset's or item's rows.

unsigned char ZrMetaDatabase::DeleteMetaData(ZrDataSource* source) {
    try {
        ClearError();
        if (!source) {
            SetError(ZrMtErrorCode::Refused, "no datasource");
            return 0;
        }
        if (!RequireWritableStore()) return 0;
        TavoDsConnection connection = source->GetConnectionInfo();
        const TavoString table = GetMtTableName(connection);
        if (!mt::IsPlainName(table)) return 0;
        const TavoString tableMatch =
            dialect->ExactMatch("KyMtTableName", table);
        TavoString statement;
        statement.Format("select Count(1) From KyMtDSRegister Where %s", tableMatch.Cstr());
        if (!mt::HasRows(storeConnection, statement)) {
            SetError(ZrMtErrorCode::NotFound, "datasource not registered");
            return 0;
        }
        statement.Format("Update KyMtDSRegister Set KyMtState=0 Where %s", tableMatch.Cstr());
        storeConnection->ExecUpdate(statement);
        // The datasets' rows (KyMtnDs 0) and register rows stay.
        return DeleteRows(table, "KyMtnDs=1");
    } catch (...) {
        ReportException("deleting");
        return 0;
    }
}

unsigned char ZrMetaDatabase::DeleteMetaData(ZrDataset* dataset) {
    try {
        ClearError();
        if (!dataset || !dataset->GetDataSource()) {
            SetError(ZrMtErrorCode::Refused, "no dataset");
            return 0;
        }
        if (!RequireWritableStore()) return 0;
        const TavoString name = dataset->GetName();
        // An empty name would match the datasource's own rows, whose data name is empty.
        if (name.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "dataset name empty");
            return 0;
        }
        TavoDsConnection connection = dataset->GetDataSource()->GetConnectionInfo();
        const TavoString table = GetMtTableName(connection);
        if (!mt::IsPlainName(table)) return 0;
        TavoString statement;
        statement.Format("Delete From KyMtRegister Where %s And %s",
                         dialect->ExactMatch("KyMtTableName", table).Cstr(),
                         dialect->ExactMatch("KyMtDtName", name).Cstr());
        storeConnection->ExecUpdate(statement);
        return DeleteRows(table, dialect->ExactMatch("KyMtDataName", name));
    } catch (...) {
        ReportException("deleting");
        return 0;
    }
}

unsigned char ZrMetaDatabase::UpdateMetaData(TavoDsConnection& connection, TavoString& itemName,
                                             TavoString& value, TavoString datasetName) {
    try {
        ClearError();
        if (!RequireWritableStore()) return 0;
        if (itemName.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "item name empty");
            return 0;
        }
        const TavoString table = GetMtTableName(connection);
        if (!mt::IsPlainName(table)) return 0;
        const TavoString itemPattern = dialect->ExactPattern(itemName);
        TavoString where;
        if (datasetName.IsEmpty())
            where.Format("KyMtName Like '%s'%s And KyMtnDs = 1", itemPattern.Cstr(),
                         mt::kLikeEscape);
        else
            where.Format("KyMtName Like '%s'%s And %s", itemPattern.Cstr(), mt::kLikeEscape,
                         dialect->ExactMatch("KyMtDataName", datasetName)
                             .Cstr());
        TavoString error;
        if (mt::SetItemText(*storeConnection, table, where, value, addedSchema.exactContent,
                            error))
            return 1;
        SetError(error);
        return 0;
    } catch (...) {
        ReportException("updating");
        return 0;
    }
}

unsigned char ZrMetaDatabase::UpdateMetaInfo(TavoDsConnection& connection, ZrDsMetaData& record) {
    try {
        ClearError();
        if (!RequireWritableStore()) return 0;
        const TavoString table = GetMtTableName(connection);
        if (table.IsEmpty()) return 0;
        TavoString statement;
        statement.Format(
            "Update KyMtDSRegister Set KyMtDsDescriber = '%s' Where %s",
            mt::Quote(mt::FitColumn(record.dsDescriber, mt::kDescriberWidth)).Cstr(),
            dialect->ExactMatch("KyMtTableName", table)
                .Cstr());
        return UpdateStore(statement);
    } catch (...) {
        ReportException("updating");
        return 0;
    }
}

unsigned char ZrMetaDatabase::UpdateMetaInfo(TavoDsConnection& connection, TavoString& datasetName,
                                             ZrDtMetaData& record) {
    try {
        ClearError();
        if (datasetName.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "dataset name empty");
            return 0;
        }
        if (!RequireWritableStore()) return 0;
        const TavoString newName = record.dataName.IsEmpty() ? datasetName : record.dataName;
        // A cut name would no longer identify the dataset.
        if (newName.GetLength() > mt::kDatasetNameWidth) {
            SetError(ZrMtErrorCode::Refused, "dataset name longer than its column");
            return 0;
        }
        if (!HasFiniteBounds(record)) {
            SetError(ZrMtErrorCode::Refused, "bounds not finite");
            return 0;
        }
        const TavoString table = GetMtTableName(connection);
        if (!mt::IsPlainName(table)) return 0;
        const TavoString tableMatch = dialect->ExactMatch("KyMtTableName", table);
        const TavoString oldMatch = dialect->ExactMatch("KyMtDtName", datasetName);
        const bool renamed = newName != datasetName;
        TavoString statement;
        if (renamed) {
            // Two datasets under one name could no longer be told apart.
            statement.Format("Select Count(1) From KyMtRegister Where %s And %s And Not (%s)",
                             tableMatch.Cstr(),
                             dialect->ExactMatch("KyMtDtName", newName).Cstr(),
                             oldMatch.Cstr());
            if (mt::HasRows(storeConnection, statement)) {
                SetError(ZrMtErrorCode::Refused, TavoString("a dataset named \"") + newName + "\" is registered already");
                return 0;
            }
        }
        statement.Format(
            "Update KyMtRegister Set KyMtDtName = '%s',KyRecordCount = %d,KyLeft = %.16f,KyRight "
            "= %.16f,KyTop = %.16f,KyBottom = %.16f Where %s And %s",
            mt::Quote(newName).Cstr(), record.recordCount, record.boundLeft, record.boundRight,
            record.boundTop, record.boundBottom, tableMatch.Cstr(), oldMatch.Cstr());
        if (!UpdateStore(statement)) return 0;
        if (!renamed) return 1;
        // The dataset's rows follow its register row, or they would be lost
        // to export, item reads and deletion under the new name.
        statement.Format("Update %s Set KyMtDataName = '%s' Where %s", table.Cstr(),
                         mt::Quote(newName).Cstr(),
                         dialect->ExactMatch("KyMtDataName", datasetName).Cstr());
        return UpdateStore(statement);
    } catch (...) {
        ReportException("updating");
        return 0;
    }
}

}  // namespace ZRK
