#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtStoreError.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoString;

namespace {

constexpr int kLabelQuery = 0;
constexpr int kDescriberQuery = 2;

// The register columns the label query reads for one metadata table.
struct DsRegisterRow {
    int dsType = 0;
    TavoString identity;
    TavoString describer;
};

// Reads the register rows that statement selects; row keeps the last one.
// False when no row came, or on a database error (described in error).
bool ReadLastDsRegisterRow(ZrODBCCIConnection* connection, const TavoString& statement,
                           DsRegisterRow& row, TavoString& error) {
    int dsType = 0;
    int indicator = 0;
    mt::TextBuffer<mt::kIdentityWidth> identity;
    mt::TextBuffer<mt::kDescriberWidth> describer;
    bool fetched = false;
    ZrODBCCICursor cursor(connection);
    try {
        cursor.Open(0);
        cursor.Prepare(statement);
        cursor.DefineByPos(1, &dsType, sizeof dsType, &indicator, ZR_ODBC_INT);
        identity.Define(cursor, 2);
        describer.Define(cursor, 3);
        cursor.Execute(__LINE__, mt::kStoreSource);
        while (mt::IsRow(cursor.Fetch())) {
            fetched = true;
            row.dsType = dsType;
            row.identity = identity.Text();
            row.describer = describer.Text();
            identity.Clear();
            describer.Clear();
        }
        cursor.Close();
        return fetched;
    } catch (ZrODBCCIException* thrown) {
        error = mt::TakeDatabaseError(thrown);
        cursor.Close();
        return false;
    }
}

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
        if (queryDef.queryType != kLabelQuery) return 0;
        if (!storeConnection) {
            SetError("store not open");
            return 0;
        }
        if (queryDef.labelName.IsEmpty() || queryDef.labelValue.IsEmpty()) {
            SetError("label name or value empty");
            return 0;
        }
        const TavoArray<TavoString> tables = GetAllMtTableNames();
        if (tables.IsEmpty()) return 0;

        records.RemoveAll();
        ZrDsMetaData record;
        record.storeConnection = storeConnection;
        record.storeDialect = storeType;
        record.recordKind = 0;
        const TavoString labelName = mt::Quote(queryDef.labelName);
        const TavoString labelValue = mt::Quote(queryDef.labelValue);
        TavoString statement;
        for (const TavoString& table : tables) {
            // The name stands unquoted as a table: a register row holding
            // anything else is not the library's and is passed over.
            if (!mt::IsPlainName(table)) continue;
            statement.Format(
                "Select Count(1) From %s Where KyMtName Like '%s' And KyMtValueStr Like '%%%s%%' "
                "And KyMtnDs=1",
                table.Cstr(), labelName.Cstr(), labelValue.Cstr());
            if (static_cast<int>(storeConnection->ExecStatCount(statement, mt::kStoreSource)) < 1)
                continue;
            statement.Format(
                "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber From KyMtDSRegister Where "
                "KyMtTableName Like '%s'",
                mt::Quote(table).Cstr());
            DsRegisterRow row;
            TavoString error;
            if (!ReadLastDsRegisterRow(storeConnection, statement, row, error)) {
                if (!error.IsEmpty()) SetError(error);
                continue;
            }
            // Once per table, however many of its items matched.
            record.tableName = table;
            record.dsType = row.dsType;
            record.connectName = row.identity;
            record.dsDescriber = row.describer;
            record.connection = GetDsConnection(record.connectName);
            record.connection.engineType = row.dsType;
            records.Add(record);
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
        if (queryDef.queryType != kDescriberQuery) return 0;
        if (!storeConnection) {
            SetError("store not open");
            return 0;
        }
        if (queryDef.dsDescriber.IsEmpty()) {
            SetError("describer empty");
            return 0;
        }
        records.RemoveAll();
        ZrDsMetaData record;
        record.dsDescriber = queryDef.dsDescriber;
        record.storeConnection = storeConnection;
        record.storeDialect = storeType;
        record.recordKind = 0;
        const TavoString describer = mt::Quote(queryDef.dsDescriber);
        TavoString statement;
        // The count takes the text as a substring; the rows take it as the
        // pattern the caller wrote, so the count is only a pre-check.
        statement.Format("Select Count(1) From KyMtDsRegister Where KyMtDsDescriber Like '%%%s%%'",
                         describer.Cstr());
        if (static_cast<int>(storeConnection->ExecStatCount(statement, mt::kStoreSource)) < 1)
            return 1;
        statement.Format(
            "Select KyMtDsType,KyMtConnectName,KyMtTableName From KyMtDSRegister Where "
            "KyMtDsDescriber Like '%s'",
            describer.Cstr());

        int dsType = 0;
        int indicator = 0;
        mt::TextBuffer<mt::kIdentityWidth> identity;
        mt::TextBuffer<mt::kTableNameWidth> table;
        ZrODBCCICursor cursor(storeConnection);
        try {
            cursor.Open(0);
            cursor.Prepare(statement);
            cursor.DefineByPos(1, &dsType, sizeof dsType, &indicator, ZR_ODBC_INT);
            identity.Define(cursor, 2);
            // KyMtTableName lets GetItemValue and SetItemValue work on the records.
            table.Define(cursor, 3);
            cursor.Execute(__LINE__, mt::kStoreSource);
            while (mt::IsRow(cursor.Fetch())) {
                record.dsType = dsType;
                record.connectName = identity.Text();
                record.tableName = table.Text();
                record.connection = GetDsConnection(record.connectName);
                record.connection.engineType = dsType;
                records.Add(record);
                identity.Clear();
                table.Clear();
            }
            cursor.Close();
        } catch (ZrODBCCIException* error) {
            SetError(mt::TakeDatabaseError(error));
            cursor.Close();
            return 0;
        }
        return records.IsEmpty() ? 0 : 1;
    } catch (...) {
        SetError("out of memory");
        return 0;
    }
}

}  // namespace ZRK
