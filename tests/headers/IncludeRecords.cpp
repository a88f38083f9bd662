// Compiles the records' header on its own.
#include "ZrMetaData.h"

TAVO::TavoString ProbeRecordsHeader() {
    ZRK::ZrDsMetaData datasource;
    ZRK::ZrDtMetaData dataset;
    TAVO::TavoString item("Title");
    TAVO::TavoString value("v");
    TAVO::TavoString probe;
    // HeadersTest expects the set to return 0 and the read to give empty text, so the arguments'
    // evaluation order cannot change the result.
    probe.Format("%d|%d|%d|%s|%d", datasource.dsType, dataset.dtType,
                 dataset.SetItemValue(item, value), dataset.GetItemValue(item).Cstr(),
                 static_cast<int>(dataset.valueDate.seconds));
    return probe;
}
