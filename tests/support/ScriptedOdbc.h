#ifndef ZR_TEST_SCRIPTED_ODBC_H
#define ZR_TEST_SCRIPTED_ODBC_H

// A scripted stand-in for the database access layer, linked in place of the
// real one where no real server can take part (creating a SQL Server
// database). It answers as a SQL Server would for the few statements that
// path runs, and logs every call.

#include <set>
#include <string>
#include <vector>

namespace zrtest {

struct OdbcScript {
    std::set<std::string> databases;   // databases the server holds
    bool masterAccepts = true;
    int refusals = 0;                  // connects to other databases that fail first
    std::string masterFile;            // filename of DBID 1; empty: no such row
    std::string throwOn;               // Execute throws when its statement holds this text

    // "connect <database> <ok|fail>", "disconnect", "delete", "exec <statement>",
    // "update <statement>" in calling order.
    std::vector<std::string> log;
    int liveConnections = 0;
    std::string lastConnectArguments;  // driver|server|database|user|password
};

// The script of the running test; reset it in each test's set-up.
OdbcScript& Script();

// The log entries that start with prefix, in order.
std::vector<std::string> LogEntries(const std::string& prefix);

}  // namespace zrtest

#endif
