// Compiles the store's header on its own: it must bring every type its
// members name, records and query definitions included.
#include "ZrMetaDatabase.h"

TAVO::TavoString ProbeStoreHeader() {
    ZRK::ZrMetaDatabase store;
    TAVO::TavoDsConnection connection;
    connection.server = "srv";
    ZRK::ZrDataSource source(connection, "roads");
    ZRK::ZrDataset dataset(&source, "lines", 3, TAVO::TavoRect2D(0, 2, 1, 0), 9);
    ZRK::ZrMtQueryDsDef dsQuery;
    ZRK::ZrMtQueryDtDef dtQuery;
    TAVO::TavoArray<ZRK::ZrDsMetaData> datasources;
    TAVO::TavoArray<ZRK::ZrDtMetaData> datasets;
    datasets.Add(ZRK::ZrDtMetaData());
    ZRK::ZrMtSql sql;
    ZRK::ZrStatementTrace trace;
    store.SetStatementTrace(trace);
    TAVO::TavoString probe;
    probe.Format("%d|%s|%s|%d|%d|%d|%d|%d|%d", store.IsOpen(),
                 source.GetConnectionInfo().server.Cstr(), dataset.GetName().Cstr(),
                 dataset.GetRecordCount(), dsQuery.queryType, dtQuery.dtType,
                 datasources.GetSize(), datasets[0].dtType, sql.GetDsRegisterSql(14).GetLength());
    return probe;
}
