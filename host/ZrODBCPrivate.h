#ifndef ZR_ODBC_PRIVATE_H
#define ZR_ODBC_PRIVATE_H

// Internal to the access layer (ZrODBCCI*.cpp, ZrODBCConnectionString.cpp and
// the native SQLite way, ZrSqlite*.cpp); callers use ZrODBCCI.h only.
// Handles appear here as untyped pointers so that this header needs no
// driver-manager header; the .cpp files check the types match.

#include <memory>
#include <string>
#include <vector>

#include "ZrODBCCI.h"

namespace ZRK {

namespace sqlite {
class Connection;
}

namespace odbc {

using RawHandle = void*;

// What one failed call reported: the first diagnostic record's SQLSTATE and
// native code, the messages of all records, and what was being done.
struct Error {
    std::string sqlState;
    int nativeCode = 0;
    std::string message;
    std::string context;

    // "[SQLSTATE] message (native N; context)"
    std::string Describe() const;
};

Error MakeError(const char* sqlState, const std::string& message, const std::string& context);

// The single owner of one ODBC handle; frees it on destruction, ignoring
// whatever the free reports.
class Handle {
public:
    Handle() noexcept = default;
    Handle(short type, RawHandle raw) noexcept : type_(type), raw_(raw) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    RawHandle Get() const noexcept { return raw_; }
    short Type() const noexcept { return type_; }
    explicit operator bool() const noexcept { return raw_ != nullptr; }
    void Reset() noexcept;

private:
    short type_ = 0;
    RawHandle raw_ = nullptr;
};

// The one checking path of every ODBC call: true when `rc` reports success
// (SQL_NO_DATA counts as success only when `noDataIsSuccess`); otherwise
// `error` receives the diagnostics of `handle` and `context`.
bool Check(short rc, const Handle& handle, const std::string& context, Error& error,
           bool noDataIsSuccess = false);

// A statement handle allocated on a live connection, or an error.
bool AllocateStatement(const Handle& connection, Handle& statement, Error& error);

// How a driver is kept from changing the store on a connection for reading,
// beyond what its connection text says.
enum class ReadOnlyMeans {
    ConnectionText,    // the text alone (SQLite: a read-only file URI)
    SessionStatement,  // a statement run once connected (PostgreSQL)
    AccessMode         // the ODBC access-mode attribute, a hint the driver may ignore
};
ReadOnlyMeans ReadOnlyMeansOf(const std::string& driver);
// The statement of ReadOnlyMeans::SessionStatement.
constexpr const char* kReadOnlySession = "Set Session Characteristics As Transaction Read Only";

// An SQLite file as the SQLite3 driver is told to open it: a file: URI
// with every special byte percent-encoded, for reading with mode=ro, and
// immutable=1 besides for a file nothing can be changing (see
// DriverConnectForReading). Shared by both ways to the file.
std::string SqliteFileUri(const std::string& path, bool readOnly);
// How long a statement waits for a file another connection is writing.
constexpr int kSqliteBusyMilliseconds = 5000;

// Something that holds a statement handle of a connection: the connection
// tells it before it disconnects (the handle must go first) and before it
// is destroyed.
class StatementHolder {
public:
    virtual void ReleaseStatement() noexcept = 0;
    virtual void ForgetConnection() noexcept = 0;

protected:
    ~StatementHolder() = default;
};

}  // namespace odbc

struct ZrODBCCIConnection::Impl {
    Impl();
    ~Impl();
    odbc::Handle environment;
    odbc::Handle connection;
    // Set instead of connection while the store is reached natively.
    std::unique_ptr<sqlite::Connection> native;
    bool connected = false;
    bool readOnly = false;
    ZrStatementTrace trace;
    std::string lastError;
    std::string lastSqlState;
    int lastNativeCode = 0;
    // Whether the latest call failed; a count of 0 alone cannot say.
    bool lastCallFailed = false;
    std::vector<odbc::StatementHolder*> holders;

    bool IsLive() const noexcept;
    bool EnsureEnvironment(const std::string& context);
    unsigned char Connect(const TAVO::TavoString& driver, const TAVO::TavoString& server,
                          const TAVO::TavoString& database, const TAVO::TavoString& user,
                          const TAVO::TavoString& password, bool forReading);
    // Runs one statement directly on a fresh handle; a statement that
    // changed no row counts as run.
    bool Run(const std::string& statement, const std::string& context, odbc::Handle& handle,
             odbc::Error& error);
    unsigned char ConnectNative(const std::string& database, bool forReading,
                                const std::string& context);
    unsigned int NativeCount(const std::string& statement, const std::string& context);
    // 1 when a native call was done, else 0 with its error kept.
    unsigned char Native(bool done, const odbc::Error& error);
    unsigned char NotConnected(const char* what);
    unsigned char Checked(const char* what, short rc);
    // Hands the statement and its outcome to the trace; a failure is also
    // kept as the last error. Never throws.
    void Report(const std::string& statement, const odbc::Error* failure) noexcept;
    void KeepError(const odbc::Error& error) noexcept;
    void Attach(odbc::StatementHolder* holder);
    void Detach(odbc::StatementHolder* holder) noexcept;
};

}  // namespace ZRK

#endif
