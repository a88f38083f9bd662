#ifndef ZR_ODBCCI_H
#define ZR_ODBCCI_H

#include <memory>
#include <string>

#include "TavoString.h"
#include "ZrHostExport.h"
#include "ZrStatementTrace.h"

namespace ZRK {

// Type codes of DefineByPos and BindByPos.
enum ZrODBCType {
    ZR_ODBC_INT = 4,      // 32-bit signed integer, 4 bytes
    ZR_ODBC_DOUBLE = 7,   // double, 8 bytes (input binds may pass 4 as the size)
    ZR_ODBC_TEXT = 10,    // zero-terminated text; the size counts the terminating zero
    // Parameters only: a text of exactly `size` bytes (no zero needed), of
    // any length, sent as a long text bound by its length.
    ZR_ODBC_LONG_TEXT = 11
};

// Status values of ZrODBCCICursor::Fetch.
enum ZrODBCFetch {
    ZR_FETCH_ROW = 0,
    ZR_FETCH_ROW_WITH_INFO = 1,   // e.g. a text cut to its buffer
    ZR_FETCH_NO_DATA = 100
};

// Error reported by the database to a cursor operation. Thrown by pointer;
// the catcher deletes it.
class ZRHOST_EXPORT ZrODBCCIException {
public:
    ZrODBCCIException(std::string sqlState, int nativeCode, std::string message,
                      std::string context);
    virtual ~ZrODBCCIException();

    const std::string& GetSqlState() const { return sqlState_; }
    int GetNativeCode() const { return nativeCode_; }
    const std::string& GetMessage() const { return message_; }
    // The statement or operation that failed, and the caller's source position.
    const std::string& GetContext() const { return context_; }
    // "SQLSTATE [native]: message (context)"
    std::string Describe() const;

private:
    std::string sqlState_;
    int nativeCode_;
    std::string message_;
    std::string context_;
};

// One connection to a store, through ODBC; or, for the driver text
// "SQLite3" (any letter case, the embedded store's default), natively
// through SQLite, keeping every promise here as the SQLite3 ODBC driver
// keeps it (any other driver text, such as the driver's shared object
// "libsqlite3odbc.so", goes through ODBC). Connection-level calls never
// throw: they report through their results, and LastError() says what failed.
class ZRHOST_EXPORT ZrODBCCIConnection {
public:
    ZrODBCCIConnection();
    ~ZrODBCCIConnection();   // ends the connection if it is still up
    ZrODBCCIConnection(const ZrODBCCIConnection&) = delete;
    ZrODBCCIConnection& operator=(const ZrODBCCIConnection&) = delete;

    // Connects with a connection string built from the five texts (see
    // BuildConnectionString). Returns 1 when connected; 0 otherwise, with
    // LastError() telling why (never the password). After a failure the
    // object accepts another DriverConnect; a second call on a connected object
    // disconnects first.
    unsigned char DriverConnect(const TAVO::TavoString& driver, const TAVO::TavoString& server,
                                const TAVO::TavoString& database, const TAVO::TavoString& user,
                                const TAVO::TavoString& password);
    // The same for reading only: the connection creates and changes nothing,
    // on the store or beside it, and asks the store to refuse every change.
    // An SQLite file is opened read-only with its journal mode left as it
    // is; a file whose folder this process cannot write, with no journal or
    // log beside it, is read in place (nothing can be writing it). A
    // PostgreSQL session is made read-only; other drivers are asked for
    // read-only access, which they may take as a hint.
    unsigned char DriverConnectForReading(const TAVO::TavoString& driver,
                                          const TAVO::TavoString& server,
                                          const TAVO::TavoString& database,
                                          const TAVO::TavoString& user,
                                          const TAVO::TavoString& password);
    // 1 while connected by DriverConnectForReading.
    unsigned char IsReadOnly() const;
    void DisConnect();
    unsigned char IsConnected() const;

    // Runs one statement without rows. Returns 1 on success. In autocommit
    // mode (the default) the statement is committed at once.
    unsigned char ExecUpdate(const TAVO::TavoString& statement);
    // First column of the first row of a count statement; 0 when the statement
    // fails or yields no row (or NULL, or a negative value); a value beyond
    // the 32-bit range reads as its maximum.
    unsigned int ExecStatCount(const TAVO::TavoString& statement, const char* sourcePath);
    unsigned char TransCommit();
    unsigned char TransRollback();
    // Autocommit is on after connecting. Returns 1 when the driver took the mode.
    unsigned char SetAutoCommit(bool on);

    // The observer sees each statement that ExecUpdate, ExecStatCount or a
    // cursor's Execute runs, and each that a cursor's Prepare rejects, in
    // order. Whatever it throws is ignored.
    void SetTrace(ZrStatementTrace trace);
    // What the last failed call reported: SQLSTATE, native code, message and
    // the statement. Never holds a password.
    const std::string& LastError() const;
    // The SQLSTATE of that failure ("42501"), empty when none was told, and
    // the store's own code for it (SQLite's 5 for a busy file).
    const std::string& LastSqlState() const;
    int LastNativeCode() const;
    // 1 when the latest statement (ExecUpdate, ExecStatCount, a cursor's
    // Execute) failed: tells a failed count from a count of 0.
    unsigned char LastStatementFailed() const;
    // The database product as the driver names it ("SQLite", "PostgreSQL",
    // "Microsoft SQL Server", "Oracle"); empty when not connected or not told.
    std::string GetDbmsName() const;

    // The connection string DriverConnect uses through ODBC, shaped by the driver name:
    // SQLite drivers get the database text as the file path; PostgreSQL,
    // FreeTDS and SQL Server drivers get the server as host and port (from
    // "host:port" or "host,port"); Oracle drivers get the server as DBQ; an
    // empty driver makes the server text a DSN. Every value is written in a
    // form the driver reads back whole (braced, "}" doubled, where it honours
    // braces), so no text can add or change an attribute; returns the empty
    // string when a text cannot be passed to that driver so. With readOnly,
    // the text of DriverConnectForReading (for SQLite it depends on the files
    // beside the database). Exposed for tests and tools.
    static std::string BuildConnectionString(const std::string& driver, const std::string& server,
                                             const std::string& database, const std::string& user,
                                             const std::string& password, bool readOnly = false);

    struct Impl;
    Impl* GetImpl() const { return impl_.get(); }   // for the cursor

private:
    std::unique_ptr<Impl> impl_;
};

// A statement handle on a connection, for one operation. Every operation but
// Close() throws a ZrODBCCIException* on a database error and on misuse (a
// position below 1, an unknown type code, a null buffer, no prepared
// statement, the connection down or deleted). Close() never throws and may be
// called again. Destruction frees the handle; the connection may go first.
class ZRHOST_EXPORT ZrODBCCICursor {
public:
    explicit ZrODBCCICursor(ZrODBCCIConnection* connection);
    ~ZrODBCCICursor();
    ZrODBCCICursor(const ZrODBCCICursor&) = delete;
    ZrODBCCICursor& operator=(const ZrODBCCICursor&) = delete;

    unsigned char Open(int mode);
    unsigned char Prepare(const TAVO::TavoString& statement);
    // Result column `position` (from 1) goes to the caller's buffer at every
    // fetch. Texts longer than bufferSize-1 bytes arrive cut (never inside a
    // UTF-8 sequence) and zero-terminated; a NULL column leaves the buffer as
    // it was. Codes 4 and 7 are sized by their type; bufferSize counts for
    // texts only. The indicator (may be null) is set to 0 and not used further.
    unsigned char DefineByPos(int position, void* buffer, int bufferSize, int* indicator,
                              int typeCode);
    // The n-th "?" takes the caller's value at Execute. Text values are read
    // up to their terminating zero (at most `size` bytes when size > 0); codes
    // 4 and 7 are sized by their type. The value must live until Execute.
    unsigned char BindByPos(int position, void* value, int size, int* indicator, int typeCode);
    unsigned char Execute(int sourceLine = 0, const char* sourcePath = "");
    // 0 or 1 (a text was cut): a row is in the buffers; 100: no more rows.
    short Fetch();
    // The whole text of result column `position` of the fetched row, read in
    // pieces however long it is. The column must not be defined, and must
    // come after every defined column. False, with out emptied, for NULL.
    bool GetLongText(int position, std::string& out);
    unsigned char Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ZRK

#endif
