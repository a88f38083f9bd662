#ifndef ZR_MT_ADDED_SCHEMA_H
#define ZR_MT_ADDED_SCHEMA_H

// The tables (and later indexes) the library keeps beside the register and
// metadata tables. Other programs and older stores know only those; every
// operation works without what is added here, and uses it where it is there.

#include "TavoString.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// What of the added schema a store has.
struct AddedSchema {
    // KyMtExactContent: what an element's row cannot carry.
    bool exactContent = false;
};

constexpr const char* kExactContentTable = "KyMtExactContent";

// Creates what the store lacks of the added schema, in the statements of the
// dialect (engine type 12 or 16), and tells what the store has afterwards.
// Each step is skipped when its object is there already; a connection opened
// for reading only creates nothing, and a store that cannot be written (a
// read-only file, a role that may only select) keeps what it has, and
// nothing is reported.
AddedSchema EnsureAddedSchema(ZrODBCCIConnection& connection, int dialect);

// Drops every added table. False when one that is there could not be dropped.
bool DropAddedSchema(ZrODBCCIConnection& connection);

}  // namespace mt
}  // namespace ZRK

#endif
