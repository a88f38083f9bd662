#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtStoreError.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;

unsigned char ZrMetaDatabase::MetaDataQueryDsAll(TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        records.RemoveAll();
        if (!storeConnection) {
            SetError("store not open");
            return 0;
        }
        const int count = static_cast<int>(storeConnection->ExecStatCount(
            "Select Count(1) From KyMtDSRegister", mt::kStoreSource));
        if (count < 1) return 1;

        ZrDsMetaData record;
        record.storeConnection = storeConnection;
        record.storeDialect = storeType;
        record.recordKind = 0;
        int dsType = 0;
        int indicator = 0;
        mt::TextBuffer<mt::kIdentityWidth> identity;
        mt::TextBuffer<mt::kDescriberWidth> describer;
        mt::TextBuffer<mt::kTableNameWidth> table;
        ZrODBCCICursor cursor(storeConnection);
        try {
            cursor.Open(0);
            // KyMtTableName lets GetItemValue and SetItemValue work on the records.
            cursor.Prepare(
                "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber,KyMtTableName From "
                "KyMtDSRegister");
            cursor.DefineByPos(1, &dsType, sizeof dsType, &indicator, ZR_ODBC_INT);
            identity.Define(cursor, 2);
            describer.Define(cursor, 3);
            table.Define(cursor, 4);
            cursor.Execute(__LINE__, mt::kStoreSource);
            while (mt::IsRow(cursor.Fetch())) {
                record.dsType = dsType;
                record.connectName = identity.Text();
                record.dsDescriber = describer.Text();
                record.tableName = table.Text();
                record.connection = GetDsConnection(record.connectName);
                record.connection.engineType = dsType;
                records.Add(record);
                identity.Clear();
                describer.Clear();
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

unsigned char ZrMetaDatabase::MetaDataQueryDtAll(TavoDsConnection& connection,
                                                 TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (!storeConnection) {
            SetError("store not open");
            return 0;
        }
        TavoString table = GetMtTableName(connection);
        if (table.IsEmpty()) return 0;
        const TavoString quotedTable = mt::Quote(table);
        TavoString statement;
        statement.Format("Select Count(1) From KyMtRegister Where KyMtTableName Like '%s'",
                         quotedTable.Cstr());
        if (static_cast<int>(storeConnection->ExecStatCount(statement, mt::kStoreSource)) < 1)
            return 0;

        records.RemoveAll();
        ZrDtMetaData record;
        TavoString identity = GetConnectionStr(table);
        record.connection = GetDsConnection(identity);
        record.tableName = table;
        record.storeConnection = storeConnection;
        record.storeDialect = storeType;
        record.recordKind = 1;
        statement.Format(
            "Select KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom From "
            "KyMtRegister Where KyMtTableName Like '%s'",
            quotedTable.Cstr());
        TavoString error;
        if (!mt::FetchDtRegisterRows(storeConnection, statement, __LINE__, true, record, records,
                                     error)) {
            SetError(error);
            return 0;
        }
        return records.IsEmpty() ? 0 : 1;
    } catch (...) {
        SetError("out of memory");
        return 0;
    }
}

}  // namespace ZRK
