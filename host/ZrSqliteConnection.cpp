#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "ZrSqlitePrivate.h"

namespace ZRK {
namespace sqlite {

namespace {

// Statements handed back stay prepared for their next use, up to this many
// per connection. The reads of one record (its register rows, its document)
// name no value, so a server that reads records again and again compiles
// each once per connection, and the document's select once per metadata
// table: keeping that of the last few dozen tables saves most of a record's
// compiling. Imports and exports of 1,000 to 100,000 elements and 500 small
// imports in a row cost the same with 0, 8, 24 or 64 kept, within the noise.
constexpr std::size_t kCachedStatements = 64;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The SQLSTATE of a failure with SQLite's primary code; statements that do
// not compile are told apart by what they name.
const char* StateOf(int code, const char* message, bool preparing) {
    switch (code) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "HYT00";  // the busy wait ran out
        case SQLITE_CONSTRAINT: return "23000";
        case SQLITE_READONLY: return "25006";
        case SQLITE_NOMEM: return "HY001";
        case SQLITE_INTERRUPT: return "HY008";
        case SQLITE_TOOBIG: return "22001";
        case SQLITE_MISMATCH: return "22018";
        case SQLITE_AUTH:
        case SQLITE_PERM: return "42000";
        default: break;
    }
    if (preparing && code == SQLITE_ERROR) {
        if (StartsWith(message, "no such table")) return "42S02";
        if (StartsWith(message, "no such column")) return "42S22";
        return "42000";
    }
    return "HY000";
}

// Only blanks and statement ends are left of a statement's text.
bool OnlyBlanks(const char* tail) {
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
    return true;
}

}  // namespace

bool ChoosesNative(const std::string& driver) {
    const std::size_t first = driver.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const std::size_t last = driver.find_last_not_of(" \t");
    return Lower(driver.substr(first, last - first + 1)) == "sqlite3";
}

void StopMemoryCounts() noexcept {
    static std::once_flag once;
    // Refused (SQLITE_MISUSE) once SQLite has started in this process: it
    // then keeps its counts, which costs speed only.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// ---- connection ----

Connection::~Connection() { Close(); }

odbc::Error Connection::ErrorOf(int rc, const std::string& context, bool preparing) const {
    const int code = rc & 0xFF;
    const char* message =
        db_ && (sqlite3_errcode(db_) & 0xFF) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    odbc::Error error;
    error.sqlState = StateOf(code, message, preparing);
    error.nativeCode = code;
    // The ODBC driver's form, so that a message reads the same either way.
    error.message = std::string("[SQLite]") + (message ? message : "") + " (" +
                    std::to_string(code) + ")";
    error.context = context;
    return error;
}

bool Connection::Open(const std::string& path, bool forReading, odbc::Error& error) {
    Close();
    StopMemoryCounts();
    // mode=ro in the URI makes the connection read-only whatever the flags
    // say; a connection is used by one thread at a time, so it needs no mutex.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(odbc::SqliteFileUri(path, forReading).c_str(), &db_, flags,
                                   nullptr);
    if (rc != SQLITE_OK) {
        odbc::Error failed = ErrorOf(rc, "", false);
        failed.sqlState = "08001";
        error = failed;
        Close();
        return false;
    }
    Configure();
    return true;
}

// What the ODBC driver sets on every connection it opens, its failures
// ignored as the driver ignores them (a file that is no database fails at
// its first statement).
void Connection::Configure() {
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, odbc::kSqliteBusyMilliseconds);
    odbc::Error ignored;
    RunText("PRAGMA foreign_keys = off", "", ignored);
    RunText("PRAGMA synchronous = NORMAL", "", ignored);
}

void Connection::FinalizeIdle() noexcept {
    for (Idle& idle : idle_) sqlite3_finalize(idle.statement);
    idle_.clear();
}

void Connection::Close() noexcept {
    FinalizeIdle();
    // Work not committed is given up with the connection; statements a
    // cursor still holds are finalized by it, after which the file closes.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    autoCommit_ = true;
}

sqlite3_stmt* Connection::Take(const std::string& sql, const std::string& context,
                               odbc::Error& error) {
    if (!db_) {
        error = odbc::MakeError("08003", "not connected", context);
        return nullptr;
    }
    for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle) {
        if (idle->sql != sql) continue;
        sqlite3_stmt* statement = idle->statement;
        idle_.erase(std::next(idle).base());
        return statement;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                      SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK) {
        error = ErrorOf(rc, context, true);
        return nullptr;
    }
    const char* refusal = !statement          ? "no statement"
                          : !OnlyBlanks(tail) ? "only one SQL statement allowed"
                                              : nullptr;
    if (refusal) {
        sqlite3_finalize(statement);
        error = odbc::MakeError("42000", std::string("[SQLite]") + refusal, context);
        error.nativeCode = kDriverOwnCode;
        return nullptr;
    }
    return statement;
}

void Connection::Give(const std::string& sql, sqlite3_stmt* statement) noexcept {
    if (!statement) return;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!db_) {
        sqlite3_finalize(statement);
        return;
    }
    try {
        idle_.push_back({sql, statement});
    } catch (...) {
        sqlite3_finalize(statement);
        return;
    }
    if (idle_.size() > kCachedStatements) {
        sqlite3_finalize(idle_.front().statement);
        idle_.erase(idle_.begin());
    }
}

bool Connection::RunText(const char* sql, const std::string& context, odbc::Error& error) {
    char* ignored = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &ignored);
    sqlite3_free(ignored);
    if (rc == SQLITE_OK) return true;
    error = ErrorOf(rc, context, false);
    return false;
}

bool Connection::EnterStatement(const std::string& context, odbc::Error& error) {
    if (autoCommit_ || !sqlite3_get_autocommit(db_)) return true;
    return RunText("BEGIN TRANSACTION", context, error);
}

bool Connection::Run(const std::string& statement, const std::string& context,
                     odbc::Error& error) {
    sqlite3_stmt* prepared = Take(statement, context, error);
    if (!prepared) return false;
    bool ran = EnterStatement(context, error);
    if (ran) {
        int rc;
        while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        }
        ran = rc == SQLITE_DONE;
        if (!ran) error = ErrorOf(rc, context, false);
    }
    Give(statement, prepared);
    return ran;
}

bool Connection::FirstValue(const std::string& statement, const std::string& context,
                            long long& value, bool& isNull, odbc::Error& error) {
    value = 0;
    isNull = true;
    sqlite3_stmt* prepared = Take(statement, context, error);
    if (!prepared) return false;
    bool ran = EnterStatement(context, error);
    if (ran) {
        const int rc = sqlite3_step(prepared);
        ran = rc == SQLITE_ROW || rc == SQLITE_DONE;
        if (!ran) error = ErrorOf(rc, context, false);
        if (rc == SQLITE_ROW && sqlite3_column_count(prepared) > 0 &&
            sqlite3_column_type(prepared, 0) != SQLITE_NULL) {
            isNull = false;
            value = sqlite3_column_int64(prepared, 0);
        }
    }
    Give(statement, prepared);
    return ran;
}

// Without autocommit a commit or rollback ends the transaction the driver
// opened; with it there is none of its own, and nothing to do.
bool Connection::Commit(odbc::Error& error) {
    if (!db_) {
        error = odbc::MakeError("08003", "not connected", "commit");
        return false;
    }
    if (autoCommit_ || sqlite3_get_autocommit(db_)) return true;
    return RunText("COMMIT TRANSACTION", "commit", error);
}

bool Connection::Rollback(odbc::Error& error) {
    if (!db_) {
        error = odbc::MakeError("08003", "not connected", "rollback");
        return false;
    }
    if (autoCommit_ || sqlite3_get_autocommit(db_)) return true;
    return RunText("ROLLBACK TRANSACTION", "rollback", error);
}

// Turning autocommit on commits the transaction at hand, as ODBC has it.
bool Connection::SetAutoCommit(bool on, odbc::Error& error) {
    if (on && !autoCommit_ && !Commit(error)) return false;
    autoCommit_ = on;
    return true;
}

}  // namespace sqlite
}  // namespace ZRK
