#ifndef ZR_BENCH_STORE_H
#define ZR_BENCH_STORE_H

// The store a measurement runs against, and what the benchmark reads behind
// the library's back to check its results.

#include <memory>
#include <string>
#include <vector>

#include "BenchDocument.h"
#include "TavoDsConnection.h"
#include "ZrODBCCI.h"

namespace zrbench {

enum class StoreKind { Sqlite, Postgres };

struct PostgresSettings {
    std::string driver = "PostgreSQL Unicode";
    std::string server = "127.0.0.1:55433";
    std::string database = "zrbench";
    std::string user = "postgres";
    std::string password;
};

// Reads ZR_BENCH_PG_DRIVER, _SERVER, _DATABASE, _USER and _PASSWORD over the defaults.
PostgresSettings PostgresFromEnvironment();

class BenchStore {
public:
    // A SQLite store in a file that must not exist yet, removed at the end,
    // reached natively or through the SQLite3 ODBC driver.
    static std::unique_ptr<BenchStore> Sqlite(const std::string& path, bool throughOdbc = false);
    // A SQLite store in a file that may exist already and is kept.
    static std::unique_ptr<BenchStore> KeptSqlite(const std::string& path, bool throughOdbc = false);
    // A PostgreSQL store in a database the benchmark may clear of store tables.
    static std::unique_ptr<BenchStore> Postgres(const PostgresSettings& settings);
    ~BenchStore();

    StoreKind Kind() const { return kind_; }
    const char* KindName() const {
        return kind_ == StoreKind::Postgres ? "postgres" : throughOdbc_ ? "sqlite-odbc" : "sqlite";
    }
    bool ThroughOdbc() const { return throughOdbc_; }
    // The record for CreateMtDataBase; engine type 16 on both stores.
    TAVO::TavoDsConnection& Record() { return record_; }
    const std::string& SqlitePath() const { return path_; }

    // Makes the store ready for a fresh run: on PostgreSQL drops what an
    // earlier run left and provides the one type PostgreSQL lacks. Empty on
    // success, else the reason.
    std::string Prepare();

    // A second connection to the store, connected on first use.
    ZRK::ZrODBCCIConnection& Inspect();
    long long Count(const std::string& statement);
    // Every row of a metadata table in KyRID order, for comparing with what
    // the walk must have written. Columns as in Row except childName, which nothing reads.
    std::vector<Row> ReadRows(const std::string& tableName, std::string& error);
    // The table registered for a connection identity; empty when there is none.
    std::string TableOf(const std::string& identity);

    // Seconds to run a select on the inspection connection and fetch every
    // row, each of its `columns` columns as text; rows gets how many came
    // (-1 when the statement failed).
    double PlainSelectSeconds(const std::string& statement, int columns, long long& rows);

    // Seconds per trivial statement ("Select 1"), run `count` times on the
    // inspection connection; negative when one of them did not answer 1.
    double TrivialStatementSeconds(int count);

private:
    BenchStore() = default;

    StoreKind kind_ = StoreKind::Sqlite;
    bool throughOdbc_ = false;
    TAVO::TavoDsConnection record_;
    std::string path_;
    bool removeFile_ = true;
    std::unique_ptr<ZRK::ZrODBCCIConnection> inspect_;
};

// The identity the library registers for an engine-type-16 record.
std::string IdentityOf(const TAVO::TavoDsConnection& record);

}  // namespace zrbench

#endif
