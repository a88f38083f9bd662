#ifndef ZR_MT_STORE_ERROR_H
#define ZR_MT_STORE_ERROR_H

#include <memory>

#include "TavoString.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

// Why a change is refused on a store opened by OpenMtDataBaseForReading.
constexpr const char* kOpenForReading = "the store is open for reading only; nothing was changed";

// The SQLSTATE of a store that refused to be written (a PostgreSQL hot
// standby, a read-only transaction, an SQLite file it may not write).
constexpr const char* kReadOnlyState = "25006";

// Takes over a database error thrown by a cursor: the object is deleted here,
// and what it said comes back for the store's last error.
inline TAVO::TavoString TakeDatabaseError(ZrODBCCIException* error) {
    const std::unique_ptr<ZrODBCCIException> owned(error);
    if (!owned) return TAVO::TavoString("database error");
    return TAVO::TavoString(owned->Describe());
}

}  // namespace mt
}  // namespace ZRK

#endif
