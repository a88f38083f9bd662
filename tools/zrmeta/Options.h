#ifndef ZRMETA_OPTIONS_H
#define ZRMETA_OPTIONS_H

#include <string>

#include "TavoDsConnection.h"
#include "TavoRect2D.h"
#include "ZrMtEngineType.h"

namespace CLI {
class App;
}

namespace zrmeta {

// Where the metadata store lives. The defaults name the embedded store: a
// SQLite file in the working folder, spoken to in the SQL Server dialect.
struct StoreOptions {
    int engine = ZRK::ZrMtEngine::kSqlServer;
    std::string driver = "SQLite3";
    std::string server;
    std::string database = "metadata.db";
    std::string user;
    std::string passwordFile;
    // How a file store is reached: "native", "odbc", or empty for what the
    // driver text says ("SQLite3" native, the driver's shared object ODBC).
    std::string via;
};

// The driver texts of a file store reached each way.
constexpr const char* kSqliteNativeDriver = "SQLite3";
constexpr const char* kSqliteOdbcDriver = "libsqlite3odbc.so";

struct GlobalOptions {
    StoreOptions store;
    bool json = false;
    bool trace = false;
};

// How a command names a datasource: by the identity that 'list' shows, or by
// the fields of its connection record.
struct SourceOptions {
    std::string identity;
    int engine = ZRK::ZrMtEngine::kServerNamed;
    std::string server;
    std::string database;
    std::string driver;
    std::string user;

    bool IsGiven() const;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& options);
// Adds --source and the record fields (--engine, --server, --database,
// --driver, --user) to a command.
void AddSourceOptions(CLI::App& command, SourceOptions& options);

// The store's connection record; the password comes from the password file or
// from ZRMETA_STORE_PASSWORD, and --store-via sets the driver text of a file
// store. Throws OperationError when the file cannot be read, UsageError for
// --store-via native on a store that is no file.
TAVO::TavoDsConnection StoreRecord(const StoreOptions& options);
// True when the store is a file reached through the SQLite driver.
bool IsFileStore(const StoreOptions& options);

// The record of a datasource named by its fields. Fields that take no part in
// the identity of the engine type are refused rather than silently ignored.
// fieldPrefix is "--" for options and "" for manifest keys, so messages name
// what the user wrote. Throws UsageError.
TAVO::TavoDsConnection SourceRecord(const SourceOptions& options, const char* fieldPrefix);

// Throws UsageError unless the options name a datasource, by --source or by
// fields that make a valid record.
void CheckSourceGiven(const SourceOptions& options);

// "LEFT,TOP,RIGHT,BOTTOM"; with allowPoint also "X,Y" (a rectangle of no
// size). Throws UsageError naming what, e.g. "--bounds".
TAVO::TavoRect2D ParseBounds(const std::string& text, const std::string& what, bool allowPoint);
// Throws UsageError when the edges are not in order (top is the larger y).
void CheckBounds(const TAVO::TavoRect2D& bounds, const std::string& what);

// Longest texts the store keeps whole (the column width less the terminator).
constexpr std::size_t kMaxIdentityBytes = 127;
constexpr std::size_t kMaxDatasetNameBytes = 63;
constexpr std::size_t kMaxDescriberBytes = 255;

// Throws UsageError when a dataset name is empty or longer than the register keeps.
void CheckDatasetName(const std::string& name, const std::string& what);
void CheckDescriber(const std::string& text, const std::string& what);

}  // namespace zrmeta

#endif
