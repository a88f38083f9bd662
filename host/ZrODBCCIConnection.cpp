/*
 * Runs SQL over one database session, reached through an ODBC driver or, when the driver name
 * selects it, directly through SQLite. The shared Impl state holds whichever of the two is open,
 * the connected and read-only flags, and the last error. Statements pass through Run, which picks
 * the path, and their outcome goes to Report, which stores a failure and then tells the trace
 * observer. Cursors register with Impl as holders, so that disconnecting can release their
 * statements before the session goes and destruction can cut their link to it. Public calls that
 * do database work turn exceptions into a zero result plus a stored error.
 */
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "ZrODBCPrivate.h"
#include "ZrSqlitePrivate.h"

namespace ZRK {

namespace odbc {

// Emptying the source leaves exactly one owner, so the raw handle is not freed twice.
Handle::Handle(Handle&& other) noexcept : type_(other.type_), raw_(other.raw_) {
    other.raw_ = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    // Without this test a self-move would free the handle and then keep the dead value.
    if (this != &other) {
        Reset();
        type_ = other.type_;
        raw_ = other.raw_;
        other.raw_ = nullptr;
    }
    return *this;
}

// Nulling the handle makes a second call do nothing. ODBC wants children freed before parents:
// statements, then the connection, then the environment.
void Handle::Reset() noexcept {
    if (raw_) SQLFreeHandle(type_, raw_);
    raw_ = nullptr;
}

bool AllocateStatement(const Handle& connection, Handle& statement, Error& error) {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.Get(), &raw);
    // No statement exists when allocation fails, so the diagnostics are read from the parent
    // connection handle.
    if (!Check(rc, connection, "allocate statement", error)) return false;
    // Move assignment frees whatever statement the caller's handle held before. On failure above,
    // that old statement is left in place.
    statement = Handle(SQL_HANDLE_STMT, raw);
    return true;
}

}  // namespace odbc

namespace {

const char* const kNotConnected = "not connected";

// Drivers may echo the connection string in their messages.
std::string WithoutSecret(std::string text, const std::string& secret) {
    // An empty search text matches at every position, so the loop below would insert asterisks
    // without end.
    if (secret.empty()) return text;
    // The search resumes after the four asterisks just written. With secret "abc", "pwd=abc;"
    // matches at 4, becomes "pwd=****;" and is searched again from 8. Resuming at the match itself
    // would loop forever on a secret such as "*".
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 4))
        text.replace(at, secret.size(), "****");
    return text;
}

void Scrub(odbc::Error& error, const std::string& secret) {
    error.message = WithoutSecret(error.message, secret);
    error.context = WithoutSecret(error.context, secret);
}

// Leaves the password out, because this text becomes the context of stored connection errors.
std::string ConnectContext(const TAVO::TavoString& driver, const TAVO::TavoString& server,
                           const TAVO::TavoString& database, const TAVO::TavoString& user) {
    return "connect driver=" + driver.Str() + " server=" + server.Str() +
           " database=" + database.Str() + " user=" + user.Str();
}

// ODBC declares its input texts non-const, hence the cast. Use it for input arguments only, and
// keep the string alive and unchanged while the call may read it.
SQLCHAR* SqlText(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// A plain cast would wrap around. With a 32-bit unsigned int, -5 gives 0 and 4294967296 gives
// 4294967295, where the cast would give 4294967291 and 0.
unsigned int ClampCount(SQLBIGINT value) {
    if (value < 0) return 0;
    if (value > static_cast<SQLBIGINT>(std::numeric_limits<unsigned int>::max()))
        return std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(value);
}

// Only inside a handler: the exception being handled, as an error of the
// call (HY001 is the ODBC state for running out of memory).
odbc::Error ErrorOfException(const char* what) {
    // Rethrowing lets the handlers below sort the current exception by type; with no exception
    // being handled, the bare throw would end the program. Building the error may itself run out
    // of memory, which NeverThrowing catches.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return odbc::MakeError("HY001", "out of memory", what);
    } catch (const std::exception& thrown) {
        return odbc::MakeError("HY000", std::string("exception: ") + thrown.what(), what);
    } catch (...) {
        return odbc::MakeError("HY000", "unknown exception", what);
    }
}

// Connection calls stand outside every handler of their callers: whatever
// goes wrong inside, even running out of memory, becomes a failure result.
template <class Result, class Call>
Result NeverThrowing(ZrODBCCIConnection::Impl& impl, const char* what, Call&& call) noexcept {
    // Result() is zero for the types used here, so callers see "failed" or a count of 0. The inner
    // try is needed because describing the failure can throw too; clearing the strings then needs
    // no memory and keeps an older error from passing as this one.
    try {
        return call();
    } catch (...) {
        try {
            impl.KeepError(ErrorOfException(what));
        } catch (...) {
            impl.lastError.clear();
            impl.lastSqlState.clear();
            impl.lastNativeCode = 0;
        }
        return Result();
    }
}

}  // namespace

// ---- Impl ----

ZrODBCCIConnection::Impl::Impl() = default;
ZrODBCCIConnection::Impl::~Impl() = default;

// Native connections count as live without a test. For ODBC the driver is asked whether the
// session is known to be dead, which is a hint and not a round trip that proves the server
// answers.
bool ZrODBCCIConnection::Impl::IsLive() const noexcept {
    if (connected && native) return true;
    if (!connected || !connection) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(connection.Get(), SQL_ATTR_CONNECTION_DEAD, &dead,
                                           SQL_IS_UINTEGER, nullptr);
    // A driver that cannot tell is taken at its word that it is connected.
    return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
}

// Copying the strings can run out of memory halfway. All three details are then cleared together,
// so text and state never come from different errors, while the failure flag, set first, stays on.
void ZrODBCCIConnection::Impl::KeepError(const odbc::Error& error) noexcept {
    lastCallFailed = true;
    try {
        lastError = error.Describe();
        lastSqlState = error.sqlState;
        lastNativeCode = error.nativeCode;
    } catch (...) {
        lastError.clear();
        lastSqlState.clear();
        lastNativeCode = 0;
    }
}

// A null failure means success. Success resets only the flag, so the text and state of the last
// failure stay readable. The error is stored before the observer runs, so an observer that looks
// at the connection finds it up to date.
void ZrODBCCIConnection::Impl::Report(const std::string& statement,
                                      const odbc::Error* failure) noexcept {
    if (failure)
        KeepError(*failure);
    else
        lastCallFailed = false;
    if (!trace) return;
    try {
        ZrStatementEvent event;
        event.statement = statement;
        event.succeeded = failure == nullptr;
        if (failure) event.diagnostic = "[" + failure->sqlState + "] " + failure->message;
        trace(event);
    } catch (...) {
        // An observer's own failure must not change the statement's outcome.
    }
}

// The pointer is borrowed: a holder must detach before it dies, as the cursor's destructor does,
// or be told to forget the connection first.
void ZrODBCCIConnection::Impl::Attach(odbc::StatementHolder* holder) {
    holders.push_back(holder);
}

// Removes every entry for this holder; one that is not listed changes nothing.
void ZrODBCCIConnection::Impl::Detach(odbc::StatementHolder* holder) noexcept {
    holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
}

// ---- connection ----

ZrODBCCIConnection::ZrODBCCIConnection() : impl_(std::make_unique<Impl>()) {}

// Cursors may outlive the connection. ForgetConnection clears their owner pointer, so that their
// later destruction does not call Detach on a destroyed Impl.
ZrODBCCIConnection::~ZrODBCCIConnection() {
    DisConnect();
    for (odbc::StatementHolder* holder : impl_->holders) holder->ForgetConnection();
}

// The environment is made once and kept across reconnects. It is stored only after the version is
// set, so a failed attempt leaves the member empty and the next connect tries again.
bool ZrODBCCIConnection::Impl::EnsureEnvironment(const std::string& context) {
    if (environment) return true;
    SQLHANDLE raw = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw))) {
        // With no environment handle there is nothing to read diagnostics from, so the error is a
        // fixed one.
        KeepError(odbc::MakeError("HY001", "no ODBC environment", context));
        return false;
    }
    odbc::Handle made(SQL_HANDLE_ENV, raw);
    // ODBC requires the version to be declared before a connection handle can be allocated from
    // this environment.
    const SQLRETURN rc =
        SQLSetEnvAttr(raw, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    odbc::Error error;
    if (!odbc::Check(rc, made, context, error)) {
        KeepError(error);
        return false;
    }
    environment = std::move(made);
    return true;
}

// The old session is ended first, its uncommitted work rolled back, even if the new connection
// then fails.
unsigned char ZrODBCCIConnection::DriverConnect(const TAVO::TavoString& driver,
                                                const TAVO::TavoString& server,
                                                const TAVO::TavoString& database,
                                                const TAVO::TavoString& user,
                                                const TAVO::TavoString& password) {
    DisConnect();
    return impl_->Connect(driver, server, database, user, password, false);
}

unsigned char ZrODBCCIConnection::DriverConnectForReading(const TAVO::TavoString& driver,
                                                          const TAVO::TavoString& server,
                                                          const TAVO::TavoString& database,
                                                          const TAVO::TavoString& user,
                                                          const TAVO::TavoString& password) {
    DisConnect();
    return impl_->Connect(driver, server, database, user, password, true);
}

unsigned char ZrODBCCIConnection::Impl::Connect(const TAVO::TavoString& driver,
                                                const TAVO::TavoString& server,
                                                const TAVO::TavoString& database,
                                                const TAVO::TavoString& user,
                                                const TAVO::TavoString& password,
                                                bool forReading) {
    return NeverThrowing<unsigned char>(*this, "connect", [&]() -> unsigned char {
        const std::string context = ConnectContext(driver, server, database, user);
        sqlite::StopMemoryCounts();
        // The native path takes only the database name; server, user and password are not passed
        // on.
        if (sqlite::ChoosesNative(driver.Str()))
            return ConnectNative(database.Str(), forReading, context);
        if (!EnsureEnvironment(context)) return 0;
        SQLHANDLE raw = SQL_NULL_HANDLE;
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, environment.Get(), &raw);
        odbc::Error error;
        if (!odbc::Check(rc, environment, context, error)) {
            KeepError(error);
            return 0;
        }
        // The handle stays local until the driver has connected, so a failed attempt never reaches
        // the connection member.
        odbc::Handle made(SQL_HANDLE_DBC, raw);
        const std::string text = BuildConnectionString(driver.Str(), server.Str(), database.Str(),
                                                       user.Str(), password.Str(), forReading);
        if (text.empty()) {
            KeepError(odbc::MakeError(
                "HY024", "a connection text holds characters this driver cannot take", context));
            return 0;
        }
        const odbc::ReadOnlyMeans means = odbc::ReadOnlyMeansOf(driver.Str());
        if (forReading && means == odbc::ReadOnlyMeans::AccessMode)
            SQLSetConnectAttr(raw, SQL_ATTR_ACCESS_MODE,
                              reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), SQL_IS_UINTEGER);
        // NOPROMPT keeps the driver from opening a dialog: incomplete connection text fails
        // instead of waiting for a user.
        rc = SQLDriverConnect(raw, nullptr, SqlText(text), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
        if (!odbc::Check(rc, made, context, error)) {
            // Must come before KeepError, since LastError hands the stored text to callers.
            Scrub(error, password.Str());
            KeepError(error);
            return 0;
        }
        // Handle and flags are set before the session statement below, because Run refuses to work
        // unless connected and allocates from this member.
        connection = std::move(made);
        connected = true;
        readOnly = forReading;
        if (forReading && means == odbc::ReadOnlyMeans::SessionStatement) {
            // A connection that would accept changes is no connection for reading.
            odbc::Handle handle;
            if (!Run(odbc::kReadOnlySession, context, handle, error)) {
                KeepError(error);
                SQLDisconnect(connection.Get());
                connection.Reset();
                connected = false;
                readOnly = false;
                return 0;
            }
        }
        return 1;
    });
}

// Relies on the callers having disconnected first. The ODBC handle stays empty while native is
// set, and that pointer is what later calls use to choose their path.
unsigned char ZrODBCCIConnection::Impl::ConnectNative(const std::string& database,
                                                      bool forReading,
                                                      const std::string& context) {
    auto made = std::make_unique<sqlite::Connection>();
    odbc::Error error;
    if (!made->Open(database, forReading, error)) {
        // Replaces the context from Open with the full connect context, so both paths report
        // failed connections alike.
        error.context = context;
        KeepError(error);
        return 0;
    }
    native = std::move(made);
    connected = true;
    readOnly = forReading;
    return 1;
}

// Statements are released while their session still exists. Holders stay registered, so a cursor
// can prepare again after a reconnect. Calling this when not connected is harmless: both branches
// are skipped and the empty handle resets to nothing.
void ZrODBCCIConnection::DisConnect() {
    for (odbc::StatementHolder* holder : impl_->holders) holder->ReleaseStatement();
    if (impl_->native) {
        impl_->native.reset();
    } else if (impl_->connected) {
        // Work not committed by now is given up, as a dropped session would.
        SQLEndTran(SQL_HANDLE_DBC, impl_->connection.Get(), SQL_ROLLBACK);
        // ODBC refuses to disconnect while a transaction is open (state 25000), which is why the
        // rollback comes first.
        SQLDisconnect(impl_->connection.Get());
    }
    impl_->connected = false;
    impl_->readOnly = false;
    impl_->connection.Reset();
}

unsigned char ZrODBCCIConnection::IsConnected() const {
    return impl_->IsLive() ? 1 : 0;
}

// Answers from the mode requested at connect time, without asking the driver.
unsigned char ZrODBCCIConnection::IsReadOnly() const {
    return impl_->connected && impl_->readOnly ? 1 : 0;
}

// Neither stores nor reports the error; that is left to the caller. On the ODBC path the open
// statement is returned in handle so that results can be fetched from it; on the native path
// handle stays untouched.
bool ZrODBCCIConnection::Impl::Run(const std::string& statement, const std::string& context,
                                   odbc::Handle& handle, odbc::Error& error) {
    if (!connected) {
        error = odbc::MakeError("08003", kNotConnected, context);
        return false;
    }
    if (native) return native->Run(statement, context, error);
    if (!odbc::AllocateStatement(connection, handle, error)) return false;
    const SQLRETURN rc = SQLExecDirect(handle.Get(), SqlText(statement), SQL_NTS);
    // An UPDATE or DELETE that matched no row reports no data: still a success.
    return odbc::Check(rc, handle, context, error, true);
}

unsigned char ZrODBCCIConnection::ExecUpdate(const TAVO::TavoString& statement) {
    return NeverThrowing<unsigned char>(*impl_, "ExecUpdate", [&]() -> unsigned char {
        const std::string& text = statement.Str();
        odbc::Handle handle;
        odbc::Error error;
        const bool ran = impl_->Run(text, text, handle, error);
        impl_->Report(text, ran ? nullptr : &error);
        return ran ? 1 : 0;
    });
}

// Returns the first column of the first row as a count. No result set, no row, NULL and failure
// all give 0; LastStatementFailed tells a failure from a real zero.
unsigned int ZrODBCCIConnection::ExecStatCount(const TAVO::TavoString& statement,
                                               const char* sourcePath) {
    return NeverThrowing<unsigned int>(*impl_, "ExecStatCount", [&]() -> unsigned int {
        const std::string& text = statement.Str();
        const std::string context = text + " at " + (sourcePath ? sourcePath : "");
        if (impl_->native) return impl_->NativeCount(text, context);
        odbc::Handle handle;
        odbc::Error error;
        // The source path goes into the error context only; the observer receives the bare
        // statement.
        if (!impl_->Run(text, context, handle, error)) {
            impl_->Report(text, &error);
            return 0;
        }
        SQLSMALLINT columns = 0;
        SQLRETURN rc = SQLNumResultCols(handle.Get(), &columns);
        if (!odbc::Check(rc, handle, context, error)) {
            impl_->Report(text, &error);
            return 0;
        }
        if (columns == 0) {  // no result set: no row
            impl_->Report(text, nullptr);
            return 0;
        }
        // With no row, rc is SQL_NO_DATA, SQLGetData is skipped, the check below accepts that
        // code, and the untouched indicator turns the result into 0.
        rc = SQLFetch(handle.Get());
        SQLBIGINT value = 0;
        SQLLEN indicator = SQL_NULL_DATA;  // stays so when there is no row
        if (SQL_SUCCEEDED(rc))
            rc = SQLGetData(handle.Get(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator);
        if (!odbc::Check(rc, handle, context, error, true)) {
            impl_->Report(text, &error);
            return 0;
        }
        impl_->Report(text, nullptr);
        return indicator == SQL_NULL_DATA ? 0 : ClampCount(value);
    });
}

// Keeps the rules of the ODBC path: NULL counts as 0 and values outside the range are clamped.
unsigned int ZrODBCCIConnection::Impl::NativeCount(const std::string& statement,
                                                   const std::string& context) {
    long long value = 0;
    bool isNull = true;
    odbc::Error error;
    if (!native->FirstValue(statement, context, value, isNull, error)) {
        Report(statement, &error);
        return 0;
    }
    Report(statement, nullptr);
    return isNull ? 0 : ClampCount(value);
}

// The error must stay a reference. Callers fill it inside the expression that yields done, in the
// same argument list, and a copy could be taken before that happens.
unsigned char ZrODBCCIConnection::Impl::Native(bool done, const odbc::Error& error) {
    if (done) return 1;
    KeepError(error);
    return 0;
}

unsigned char ZrODBCCIConnection::Impl::NotConnected(const char* what) {
    KeepError(odbc::MakeError("08003", kNotConnected, what));
    return 0;
}

// Only for results of calls made on the connection handle, since diagnostics are read from there.
// Call it at once: the next ODBC call on that handle discards them. Success stores nothing, so an
// earlier error and its flag remain.
unsigned char ZrODBCCIConnection::Impl::Checked(const char* what, short rc) {
    odbc::Error error;
    if (odbc::Check(rc, connection, what, error)) return 1;
    KeepError(error);
    return 0;
}

// In ODBC autocommit mode there is nothing left to commit, and the call still succeeds.
unsigned char ZrODBCCIConnection::TransCommit() {
    return NeverThrowing<unsigned char>(*impl_, "commit", [&]() -> unsigned char {
        if (!impl_->connected) return impl_->NotConnected("commit");
        odbc::Error error;
        if (impl_->native) return impl_->Native(impl_->native->Commit(error), error);
        return impl_->Checked("commit",
                              SQLEndTran(SQL_HANDLE_DBC, impl_->connection.Get(), SQL_COMMIT));
    });
}

unsigned char ZrODBCCIConnection::TransRollback() {
    return NeverThrowing<unsigned char>(*impl_, "rollback", [&]() -> unsigned char {
        if (!impl_->connected) return impl_->NotConnected("rollback");
        odbc::Error error;
        if (impl_->native) return impl_->Native(impl_->native->Rollback(error), error);
        return impl_->Checked("rollback",
                              SQLEndTran(SQL_HANDLE_DBC, impl_->connection.Get(), SQL_ROLLBACK));
    });
}

// In ODBC, turning autocommit on commits a transaction that is still open; roll back first if that
// work is unwanted.
unsigned char ZrODBCCIConnection::SetAutoCommit(bool on) {
    return NeverThrowing<unsigned char>(*impl_, "set autocommit", [&]() -> unsigned char {
        if (!impl_->connected) return impl_->NotConnected("set autocommit");
        odbc::Error error;
        if (impl_->native) return impl_->Native(impl_->native->SetAutoCommit(on, error), error);
        // ODBC passes integer attributes inside a pointer argument, so the value is held in a
        // pointer-sized type before the cast.
        const SQLULEN mode = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        return impl_->Checked(
            "set autocommit",
            SQLSetConnectAttr(impl_->connection.Get(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER));
    });
}

// An empty trace switches reporting off, as Report tests it before each call.
void ZrODBCCIConnection::SetTrace(ZrStatementTrace trace) {
    try {
        impl_->trace = std::move(trace);
    } catch (...) {
        impl_->trace = nullptr;
    }
}

// Refers to live state: the next failure changes the text, and it must not be used after the
// connection is destroyed. A later success does not clear it, so ask LastStatementFailed whether
// it is current.
const std::string& ZrODBCCIConnection::LastError() const {
    return impl_->lastError;
}

std::string ZrODBCCIConnection::GetDbmsName() const {
    // The name the SQLite3 driver gives, which the dialect is chosen by.
    if (impl_->connected && impl_->native) return "SQLite";
    if (!impl_->connected || !impl_->connection) return std::string();
    // Room for 127 characters and the zero; a longer name is cut, which still counts as success.
    // An empty result means not connected or no answer from the driver.
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetInfo(impl_->connection.Get(), SQL_DBMS_NAME, name, sizeof name, &length);
    if (!SQL_SUCCEEDED(rc)) return std::string();
    return std::string(reinterpret_cast<const char*>(name));
}

const std::string& ZrODBCCIConnection::LastSqlState() const { return impl_->lastSqlState; }

// Belongs to the same failure as LastError and LastSqlState, and like them outlasts later
// successes.
int ZrODBCCIConnection::LastNativeCode() const { return impl_->lastNativeCode; }

unsigned char ZrODBCCIConnection::LastStatementFailed() const {
    return impl_->lastCallFailed ? 1 : 0;
}

}  // namespace ZRK
