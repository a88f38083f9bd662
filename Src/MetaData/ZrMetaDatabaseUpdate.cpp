/*
 * Changes and deletes what the store already holds: the register rows in KyMtDSRegister and
 * KyMtRegister, and the item rows in the metadata table that GetMtTableName gives for a
 * connection. The public methods refuse unusable input before they write, and answer 1 for success
 * or 0 for failure, also when something was thrown. Work that reaches item rows goes through
 * mt::IndexedWrite as one chain of Begin, statements and Commit, so the first step that fails
 * skips the rest and leaves its reason in error. A change to a register row alone goes through
 * UpdateStore.
 */
#include <cmath>

#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrMtIndexedWrite.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

// The bounds are printed into the SQL text as bare numbers; an infinity or NaN would come out as a
// word such as "inf" or "nan" and not as a number.
bool HasFiniteBounds(const ZrDtMetaData& record) {
    return std::isfinite(record.boundLeft) && std::isfinite(record.boundRight) &&
           std::isfinite(record.boundTop) && std::isfinite(record.boundBottom);
}

// A statement of a write; false, with the store's reason in error, when it
// refused.
bool Run(ZrODBCCIConnection& connection, const TavoString& statement, TavoString& error) {
    if (connection.ExecUpdate(statement)) return true;
    error = connection.LastError().c_str();
    return false;
}

}  // namespace

// Runs a single statement with no IndexedWrite around it, so it suits only changes that leave the
// metadata table's rows alone.
unsigned char ZrMetaDatabase::UpdateStore(const TavoString& statement) {
    if (storeConnection->ExecUpdate(statement)) return 1;
    SetError(storeConnection->LastError().c_str());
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
        // The name goes into statements as an identifier, where it cannot be quoted like a value,
        // so only a plain name may pass.
        if (!mt::IsPlainName(table)) return 0;
        const TavoString tableMatch =
            dialect->ExactMatch("KyMtTableName", table);
        TavoString statement;
        statement.Format("select Count(1) From KyMtDSRegister Where %s", tableMatch.Cstr());
        // An update that matches no row is no error in SQL, so a missing registration has to be
        // looked for before the write.
        if (!mt::HasRows(storeConnection, statement)) {
            SetError(ZrMtErrorCode::NotFound, "datasource not registered");
            return 0;
        }
        // The datasets' rows (KyMtnDs 0) and register rows stay; what was
        // kept beside the own rows goes with them, and their index row.
        statement.Format("Update KyMtDSRegister Set KyMtState=0 Where %s", tableMatch.Cstr());
        mt::IndexedWrite write(*storeConnection, *dialect, addedSchema.catalogue,
                               addedSchema.exactContent, table);
        TavoString error;
        // True with an empty name stands for the datasource's own document; a dataset's document
        // is given as false with its name.
        write.Touches({true, TavoString()});
        if (write.Begin(error) && Run(*storeConnection, statement, error) &&
            mt::DeleteRows(*storeConnection, table, "KyMtnDs=1", addedSchema.exactContent,
                           error) &&
            write.Commit(error))
            return 1;
        SetError(error);
        return 0;
    } catch (...) {
        ReportException("deleting");
        return 0;
    }
}

// Unlike a datasource, whose register row stays with its state set to 0, a dataset loses its
// register row as well as its item rows.
unsigned char ZrMetaDatabase::DeleteMetaData(ZrDataset* dataset) {
    try {
        ClearError();
        // The order matters: the dataset pointer is tested before it is used to ask for its
        // datasource.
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
        const TavoString rows = dialect->ExactMatch("KyMtDataName", name);
        mt::IndexedWrite write(*storeConnection, *dialect, addedSchema.catalogue,
                               addedSchema.exactContent, table);
        TavoString error;
        // TouchesRowsOf has to run before DeleteRows, because afterwards the condition in rows
        // matches nothing.
        if (write.Begin(error) && write.TouchesRowsOf(name, rows, error) &&
            Run(*storeConnection, statement, error) &&
            mt::DeleteRows(*storeConnection, table, rows, addedSchema.exactContent, error) &&
            write.Commit(error))
            return 1;
        SetError(error);
        return 0;
    } catch (...) {
        ReportException("deleting");
        return 0;
    }
}

// Sets the text of one item. An empty datasetName means the datasource's own document, otherwise
// the item is looked for among that dataset's rows.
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
        // Both kinds of document share one table and may use the same item names, so the item name
        // alone would not be enough. KyMtnDs = 1 keeps the change to the datasource's own rows.
        if (datasetName.IsEmpty())
            where.Format("KyMtName Like '%s'%s And KyMtnDs = 1", itemPattern.Cstr(),
                         mt::kLikeEscape);
        else
            where.Format("KyMtName Like '%s'%s And %s", itemPattern.Cstr(), mt::kLikeEscape,
                         dialect->ExactMatch("KyMtDataName", datasetName)
                             .Cstr());
        mt::IndexedWrite write(*storeConnection, *dialect, addedSchema.catalogue,
                               addedSchema.exactContent, table);
        // The datasource's own document is known beforehand. A dataset's is noted inside the chain
        // below, where the condition still finds its rows because it tests names and not the text
        // just set.
        if (datasetName.IsEmpty()) write.Touches({true, TavoString()});
        TavoString error;
        if (write.Begin(error) &&
            mt::SetItemText(*storeConnection, table, where, value, addedSchema.exactContent,
                            error) &&
            (datasetName.IsEmpty() || write.TouchesRowsOf(datasetName, where, error)) &&
            write.Commit(error))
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
        // Here the table name is only compared as a value, never used as an identifier, so it need
        // not be a plain name.
        const TavoString table = GetMtTableName(connection);
        if (table.IsEmpty()) return 0;
        TavoString statement;
        // The describer is cut to its column before it is quoted. The other way round, the cut
        // could fall inside an escaped quote and break the literal. Nothing else in record is
        // stored.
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

// Writes a dataset's name, record count and extent. datasetName is the name it is registered under
// now; record.dataName is the one it should have, and when empty the name stays. The caller's
// datasetName is not changed by a rename.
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
        // "Not (old match)" leaves the dataset's own row out of the search. On SQLite exact
        // matches ignore ASCII case, so renaming "roads" to "Roads" would otherwise find the
        // dataset itself and be refused.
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
        // The bounds keep 16 digits after the point: 12.5 is written as 12.5000000000000000, and
        // 1e-20 as zero.
        statement.Format(
            "Update KyMtRegister Set KyMtDtName = '%s',KyRecordCount = %d,KyLeft = %.16f,KyRight "
            "= %.16f,KyTop = %.16f,KyBottom = %.16f Where %s And %s",
            mt::Quote(newName).Cstr(), record.recordCount, record.boundLeft, record.boundRight,
            record.boundTop, record.boundBottom, tableMatch.Cstr(), oldMatch.Cstr());
        // With the name kept, no item row changes, so the register statement is enough by itself.
        if (!renamed) return UpdateStore(statement);
        // The dataset's rows follow its register row in the same transaction,
        // or they would be lost to export, item reads and deletion under the
        // new name; its index row moves with them. The datasource's own
        // document reads the same whatever its rows' data name.
        mt::IndexedWrite write(*storeConnection, *dialect, addedSchema.catalogue,
                               addedSchema.exactContent, table);
        TavoString rows;
        rows.Format("Update %s Set KyMtDataName = '%s' Where %s", table.Cstr(),
                    mt::Quote(newName).Cstr(),
                    dialect->ExactMatch("KyMtDataName", datasetName).Cstr());
        TavoString error;
        // Both names are noted, since the document disappears under the old one and appears under
        // the new one.
        write.Touches({false, datasetName});
        write.Touches({false, newName});
        if (write.Begin(error) && Run(*storeConnection, statement, error) &&
            Run(*storeConnection, rows, error) && write.Commit(error))
            return 1;
        SetError(error);
        return 0;
    } catch (...) {
        ReportException("updating");
        return 0;
    }
}

}  // namespace ZRK
