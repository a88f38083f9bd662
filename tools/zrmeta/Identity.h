#ifndef ZRMETA_IDENTITY_H
#define ZRMETA_IDENTITY_H

#include <optional>
#include <string>

#include "TavoDsConnection.h"
#include "ZrMtEngineType.h"

namespace zrmeta {

// The text under which the store registers a datasource: the server alone for
// engine type 14; otherwise server, database, driver and user joined by "."
// with a closing "." (engine type 12 puts the user in the database's place and
// "Oracle" in the driver's). The password never takes part.
std::string IdentityOf(const TAVO::TavoDsConnection& record);

// A record whose identity is exactly the given text, for a datasource
// registered with that engine type; none when no record can give that text.
// Components are taken from the right, so dots inside a server name survive.
std::optional<TAVO::TavoDsConnection> RecordFromIdentity(const std::string& identity, int engine);

}  // namespace zrmeta

#endif
