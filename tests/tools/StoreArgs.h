#ifndef ZR_TOOL_STORE_ARGS_H
#define ZR_TOOL_STORE_ARGS_H

// zrmeta run on the store of the suite's run (SQLite or PostgreSQL) rather
// than its working folder's file.

#include <string>
#include <utility>
#include <vector>

#include "TestStore.h"
#include "ToolRunner.h"

namespace zrtool {

// zrmeta's arguments for the store, after args.
inline std::vector<std::string> WithStore(zrtest::TestStore& store, std::vector<std::string> args) {
    const TAVO::TavoDsConnection& record = store.Record();
    const std::pair<const char*, std::string> options[] = {
        {"--store-driver", record.driver.Str()},
        {"--store-server", record.server.Str()},
        {"--store-database", record.database.Str()},
        {"--store-user", record.user.Str()}};
    for (const auto& option : options) {
        if (option.second.empty()) continue;
        args.push_back(option.first);
        args.push_back(option.second);
    }
    if (zrtest::SqliteThroughOdbc() && !store.IsPostgres()) {
        args.push_back("--store-via");
        args.push_back("odbc");
    }
    return args;
}

// The environment that gives zrmeta the store's password.
inline Environment StorePassword(zrtest::TestStore& store) {
    return {{"ZRMETA_STORE_PASSWORD", store.Record().password.Str()}};
}

}  // namespace zrtool

#endif
