// Compiles the error kinds' header on its own.
#include "ZrMtOutcome.h"

// A kind that was never set reads as no failure.
bool ProbeOutcomeHeader() { return ZRK::ZrMtErrorCode() == ZRK::ZrMtErrorCode::None; }
