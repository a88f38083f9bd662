// Compiles the query definitions' header on its own.
#include "ZrMtQueryDef.h"

TAVO::TavoString ProbeQueryDefHeader() {
    ZRK::ZrMtQueryDtDef left;
    ZRK::ZrMtQueryDtDef right;
    right.bounds = TAVO::TavoRect2D(0, 1, 1, 0);
    TAVO::TavoString probe;
    probe.Format("%d|%d|%d", left == ZRK::ZrMtQueryDtDef(), left == right, left.queryType);
    return probe;
}
