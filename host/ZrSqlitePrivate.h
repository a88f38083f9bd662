#ifndef ZR_SQLITE_PRIVATE_H
#define ZR_SQLITE_PRIVATE_H

// Internal to the access layer: the embedded store reached through SQLite's
// own interface instead of the ODBC driver. It keeps every promise of
// ZrODBCCI.h as the ODBC path keeps it for the SQLite3 driver: the same
// opening, waiting and pragmas, the same storage classes for bound values,
// the same native codes. sqlite3 types appear only as opaque structs here.

#include <memory>
#include <string>
#include <vector>

#include "ZrODBCPrivate.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ZRK {
namespace sqlite {

// Whether a connection record's driver text asks for the native connection:
// "SQLite3" (any letter case), the embedded default. Every other text,
// among them the driver's own shared object ("libsqlite3odbc.so"), goes
// through ODBC.
bool ChoosesNative(const std::string& driver);

// Switches off SQLite's allocation counts, once per process and before any
// connection of either path starts SQLite: they take one process-wide
// mutex at every allocation, which then paces every thread.
void StopMemoryCounts() noexcept;

// Native code the ODBC driver gives for failures of its own (no statement,
// more than one statement), kept so that messages and tests read the same.
constexpr int kDriverOwnCode = -1;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file as the ODBC path's connection text does: created when
    // missing, or for reading with mode=ro (and immutable=1 for a file
    // nothing can be changing); the same busy wait and pragmas.
    bool Open(const std::string& path, bool forReading, odbc::Error& error);
    void Close() noexcept;

    // One statement without rows; a statement that changed nothing counts as run.
    bool Run(const std::string& statement, const std::string& context, odbc::Error& error);
    // The first column of the first row as an integer; isNull when there
    // is no row, no column or a NULL.
    bool FirstValue(const std::string& statement, const std::string& context, long long& value,
                    bool& isNull, odbc::Error& error);
    bool Commit(odbc::Error& error);
    bool Rollback(odbc::Error& error);
    bool SetAutoCommit(bool on, odbc::Error& error);

    // A prepared statement for sql, from the cache when an idle one is
    // there; null with error set when it cannot be prepared. Hand it back
    // with Give, which makes it idle again; statements not handed back are
    // finalized by their holder.
    sqlite3_stmt* Take(const std::string& sql, const std::string& context, odbc::Error& error);
    void Give(const std::string& sql, sqlite3_stmt* statement) noexcept;
    // Without autocommit, the transaction the next statement runs in is
    // opened first, as the ODBC driver opens it.
    bool EnterStatement(const std::string& context, odbc::Error& error);
    // The error SQLite reports for rc on this connection.
    odbc::Error ErrorOf(int rc, const std::string& context, bool preparing) const;

private:
    struct Idle {
        std::string sql;
        sqlite3_stmt* statement;
    };
    void Configure();
    bool RunText(const char* sql, const std::string& context, odbc::Error& error);
    void FinalizeIdle() noexcept;

    sqlite3* db_ = nullptr;
    bool autoCommit_ = true;
    // Most recently handed back last; bounded, see kCachedStatements.
    std::vector<Idle> idle_;
};

// The native side of one cursor: its statement, the caller's buffers and
// values, and the row at hand. Every failure throws the access layer's
// exception after the owner kept it as its last error.
class Cursor {
public:
    explicit Cursor(ZrODBCCIConnection::Impl& owner) : owner_(&owner) {}
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    void Prepare(const std::string& text);
    bool IsPrepared() const { return statement_ != nullptr; }
    void Define(int position, void* buffer, int size, int typeCode);
    void Bind(int position, void* value, int size, int typeCode);
    void Execute(const std::string& where, int charset);
    short Fetch();
    bool GetLongText(int position, std::string& out);
    // Hands the statement back to the connection; buffers and values are forgotten.
    void Reset() noexcept;
    // The connection goes: the statement goes first, back to it.
    void Release() noexcept { Reset(); }
    void Forget() noexcept;

private:
    struct Column {
        int position;
        int typeCode;
        char* target;
        int size;
    };
    struct Parameter {
        int position;
        int typeCode;
        const void* value;
        int size;
    };
    [[noreturn]] void Fail(const odbc::Error& error);
    [[noreturn]] void Fail(int rc, const char* what);
    void BindAll(bool valuesOutliveExecute);
    bool Step(const char* what);
    bool Deliver(const Column& column) const;

    ZrODBCCIConnection::Impl* owner_;
    sqlite3_stmt* statement_ = nullptr;
    std::string text_;
    std::vector<Column> columns_;
    std::vector<Parameter> parameters_;
    int charset_ = 0;
    bool rowAtHand_ = false;  // stepped to at Execute, not yet fetched
    bool done_ = false;
    bool executed_ = false;
};

}  // namespace sqlite
}  // namespace ZRK

#endif
