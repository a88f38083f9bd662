#ifndef ZR_TEST_STORE_H
#define ZR_TEST_STORE_H

// A fresh, empty metadata store for one test, of the kind the run chose:
// ZR_TEST_STORE=sqlite (default: a temporary SQLite file, reached natively),
// ZR_TEST_STORE=sqlite-odbc (the same through the SQLite3 ODBC driver) or
// ZR_TEST_STORE=postgres (a fresh schema on the server named by
// ZR_TEST_PG_SERVER / ZR_TEST_PG_DATABASE / ZR_TEST_PG_USER, through the
// "PostgreSQL Unicode" driver).

#include <memory>
#include <string>
#include <vector>

#include "TavoDsConnection.h"
#include "ZrODBCCI.h"

namespace zrtest {

enum class StoreKind { Sqlite, Postgres };

// The store kind of this run.
StoreKind CurrentStoreKind();
const char* StoreKindName(StoreKind kind);

// The driver texts of an SQLite store: the embedded default, which the
// access layer serves natively, and the ODBC driver named by its shared
// object, which keeps the connection on ODBC.
constexpr const char* kSqliteNative = "SQLite3";
constexpr const char* kSqliteOdbc = "libsqlite3odbc.so";
// True when this run reaches SQLite stores through ODBC.
bool SqliteThroughOdbc();
// The driver text of this run's SQLite stores.
const char* SqliteDriver();

// The dialects (engine type codes 12, 16) the store-level tests run in on
// this store kind: both on SQLite, 16 on PostgreSQL.
std::vector<int> StoreDialects();

class TestStore {
public:
    // Makes an empty store; the record carries engineType = dialect.
    explicit TestStore(int dialect = 16);
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    StoreKind Kind() const { return kind_; }
    bool IsPostgres() const { return kind_ == StoreKind::Postgres; }
    int Dialect() const { return record_.engineType; }
    // The store's connection record, for CreateMtDataBase / OpenMtDataBase.
    TAVO::TavoDsConnection& Record() { return record_; }
    // SQLite only: the database file.
    const std::string& Path() const { return path_; }

    // A second connection to the same store, for setting up and inspecting
    // rows behind the library's back. Connected on first use.
    ZRK::ZrODBCCIConnection& Inspect();
    // Count(1)-style helper over the inspection connection.
    int Count(const std::string& statement);
    // Runs one statement on the inspection connection; fails the test when it fails.
    void Exec(const std::string& statement);
    // Rows of a select, each column as text (NULL as "<null>"), at most 256 bytes a value.
    std::vector<std::vector<std::string>> Rows(const std::string& statement, int columns);

    // PostgreSQL only: the connection record of a new role that may use the
    // store's schema and, with mayRead, select from the tables it holds now,
    // but change nothing. Dropped with the store; a default record when the
    // server refused.
    TAVO::TavoDsConnection ReaderRecord(bool mayRead);
    // PostgreSQL only: the same for a role granted nothing at all on the
    // store's schema (its search path names it all the same).
    TAVO::TavoDsConnection StrangerRecord();

private:
    StoreKind kind_;
    TAVO::TavoDsConnection record_;
    std::string path_;
    std::string schema_;
    std::vector<std::string> readers_;
    TAVO::TavoDsConnection NewRole(bool mayUseSchema, bool mayRead);
    std::unique_ptr<ZRK::ZrODBCCIConnection> inspect_;
};

// Path of a file in tests/fixtures.
std::string Fixture(const std::string& name);

// A temporary file holding text, removed on destruction.
class TempFile {
public:
    explicit TempFile(const std::string& content, const std::string& suffix = ".xml");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zrtest

#endif
