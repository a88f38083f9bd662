// Compiles the import modes' and outcomes' header on its own.
#include "ZrMtImportOutcome.h"

// A mode or an outcome never set reads as the one that changes nothing.
bool ProbeImportOutcomeHeader() {
    return ZRK::ZrMtImportMode() == ZRK::ZrMtImportMode::Keep &&
           ZRK::ZrMtImportOutcome() == ZRK::ZrMtImportOutcome::None;
}
