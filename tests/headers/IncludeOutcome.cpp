// Compiles the outcomes' header on its own.
#include "ZrMtOutcome.h"

// A kind, mode or outcome never set reads as the one that changes nothing.
bool ProbeOutcomeHeader() {
    return ZRK::ZrMtErrorCode() == ZRK::ZrMtErrorCode::None &&
           ZRK::ZrMtImportMode() == ZRK::ZrMtImportMode::Keep &&
           ZRK::ZrMtImportOutcome() == ZRK::ZrMtImportOutcome::None;
}
