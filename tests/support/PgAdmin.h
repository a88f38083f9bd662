#ifndef ZR_TEST_PG_ADMIN_H
#define ZR_TEST_PG_ADMIN_H

// The PostgreSQL server of a server-store run, as scripts/pg-cluster.sh
// describes it in the ZR_TEST_PG_* variables.

#include <memory>
#include <string>

#include "ZrODBCCI.h"

namespace zrtest {

// 1 when the variables name a server.
bool PgConfigured();
// "127.0.0.1:<port>", as the store's connection record carries it.
std::string PgServer();
// A connection as the run's administrating role (which may create roles);
// null when it cannot connect.
std::unique_ptr<ZRK::ZrODBCCIConnection> ConnectPgAdmin();

}  // namespace zrtest

#endif
