/*
 * Gives the benchmark one handle for a SQLite or PostgreSQL store: the factories fill a connection
 * record, Prepare readies the database, and the reading and timing methods query it directly.
 * Those direct queries share a single connection that Inspect opens on first use. Results can thus
 * be checked and baseline costs timed with plain statements on the tables. Prepare has to succeed
 * before a PostgreSQL store is used, while for SQLite it does nothing. Failures come back as
 * texts, empty names or negative numbers, so callers must look at those before trusting a figure.
 */
#include "BenchStore.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchClock.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

// A variable that is set but empty counts as unset, so the fallback applies to both.
std::string Env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Doubles each single quote, as an SQL string literal requires: O'Brien becomes O''Brien. The
// surrounding quotes are left to the caller.
std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

}  // namespace

// Each field's initial value serves as its own fallback, so only the variables that are set change
// anything.
PostgresSettings PostgresFromEnvironment() {
    PostgresSettings settings;
    settings.driver = Env("ZR_BENCH_PG_DRIVER", settings.driver);
    settings.server = Env("ZR_BENCH_PG_SERVER", settings.server);
    settings.database = Env("ZR_BENCH_PG_DATABASE", settings.database);
    settings.user = Env("ZR_BENCH_PG_USER", settings.user);
    settings.password = Env("ZR_BENCH_PG_PASSWORD", settings.password);
    return settings;
}

std::unique_ptr<BenchStore> BenchStore::Sqlite(const std::string& path, bool throughOdbc) {
    std::unique_ptr<BenchStore> store(new BenchStore());
    store->kind_ = StoreKind::Sqlite;
    store->throughOdbc_ = throughOdbc;
    // Kept beside the record because the destructor builds the names of the files to remove from
    // it.
    store->path_ = path;
    store->record_.engineType = ZRK::ZrMtEngine::kSqlServer;
    // The embedded default's driver text is served natively; the driver's
    // shared object names the ODBC way.
    store->record_.driver = throughOdbc ? "libsqlite3odbc.so" : "SQLite3";
    store->record_.database = path.c_str();
    return store;
}

// Differs from Sqlite only in that the destructor leaves the database file in place, so that a
// later run can open it again.
std::unique_ptr<BenchStore> BenchStore::KeptSqlite(const std::string& path, bool throughOdbc) {
    std::unique_ptr<BenchStore> store = Sqlite(path, throughOdbc);
    store->removeFile_ = false;
    return store;
}

std::unique_ptr<BenchStore> BenchStore::Postgres(const PostgresSettings& settings) {
    std::unique_ptr<BenchStore> store(new BenchStore());
    store->kind_ = StoreKind::Postgres;
    // The same engine type as for SQLite, so the library speaks its SQL Server dialect here too.
    // That is why Prepare has to supply the smalldatetime type.
    store->record_.engineType = ZRK::ZrMtEngine::kSqlServer;
    store->record_.driver = settings.driver.c_str();
    store->record_.server = settings.server.c_str();
    store->record_.database = settings.database.c_str();
    store->record_.user = settings.user.c_str();
    store->record_.password = settings.password.c_str();
    return store;
}

BenchStore::~BenchStore() {
    // The connection is closed before the files go, so that SQLite is not still holding them or
    // writing its side files during the removal.
    inspect_.reset();
    if (kind_ != StoreKind::Sqlite || !removeFile_) return;
    // The empty suffix is the database itself; the others are SQLite's rollback journal,
    // write-ahead log and shared-memory files. Those that do not exist make remove fail, which is
    // ignored.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::remove((path_ + suffix).c_str());
}

// Returns an empty text on success and the reason otherwise. On PostgreSQL it clears an earlier
// run's tables, so the figures do not depend on what that run left, then creates the date domain
// only if pg_type lacks it, since creating an existing one is an error.
std::string BenchStore::Prepare() {
    if (kind_ == StoreKind::Sqlite) return {};
    if (!Inspect().IsConnected()) return "store not reachable: " + Inspect().LastError();
    // The store tables of an earlier run; DropMtDataBase removes the registered ones.
    ZRK::ZrMetaDatabase earlier;
    if (earlier.OpenMtDataBase(record_)) earlier.DropMtDataBase();
    earlier.CloseMtDataBase();
    // The SQL Server dialect's date type, which PostgreSQL does not have.
    if (Count("Select Count(1) From pg_type Where typname = 'smalldatetime'") < 1 &&
        !Inspect().ExecUpdate("Create Domain smalldatetime As timestamp(0)"))
        return "cannot create the smalldatetime domain: " + Inspect().LastError();
    return {};
}

// Connects once, on the first call. The object stays in place even when connecting fails, so later
// calls return the same unconnected one without another attempt; Prepare tests IsConnected for
// this reason.
ZRK::ZrODBCCIConnection& BenchStore::Inspect() {
    if (!inspect_) {
        inspect_ = std::make_unique<ZRK::ZrODBCCIConnection>();
        inspect_->DriverConnect(record_.driver, record_.server, record_.database, record_.user,
                                record_.password);
    }
    return *inspect_;
}

long long BenchStore::Count(const std::string& statement) {
    return static_cast<long long>(Inspect().ExecStatCount(statement.c_str(), "bench"));
}

// Reads the table in KyRID order, the order in which ExpectedRows lists its rows. childName is not
// selected and stays empty. On an exception error receives the description and the rows read so
// far are still returned, so callers must check error before comparing.
std::vector<Row> BenchStore::ReadRows(const std::string& tableName, std::string& error) {
    std::vector<Row> rows;
    ZRK::ZrODBCCICursor cursor(&Inspect());
    // Each buffer holds 260 bytes, enough for the widest column the walk cuts to (256) and a
    // terminating zero.
    std::array<std::array<char, 260>, 6> texts{};
    int rid = 0, level = 0, itemNo = 0, dsFlag = 0;
    int indicator = 0;
    try {
        cursor.Open(0);
        cursor.Prepare(("Select KyRID,KyMtParentName,KyMtName,KyMtAttriButeName,KyMtAttriButeValue,"
                        "KyMtLevel,KyMtNO,KyMtValueStr,KyMtDataName,KyMtnDs From " + tableName +
                        " Order by KyRID")
                           .c_str());
        // Positions count from 1 and follow the Select list, so a change to that list must be
        // matched here. The text buffers are numbered apart: columns 2 to 5 use 0 to 3, and
        // columns 8 and 9 use 4 and 5.
        cursor.DefineByPos(1, &rid, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.DefineByPos(2, texts[0].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(3, texts[1].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(4, texts[2].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(5, texts[3].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(6, &level, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.DefineByPos(7, &itemNo, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.DefineByPos(8, texts[4].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(9, texts[5].data(), 260, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.DefineByPos(10, &dsFlag, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.Execute(__LINE__, __FILE__);
        for (;;) {
            // All fetches write into the same buffers. Clearing them first means that whatever a
            // fetch does not write reads as empty and not as the previous row's text.
            for (auto& text : texts) text.fill('\0');
            const short status = cursor.Fetch();
            // Statuses 0 and 1 both deliver a row; any other one ends the loop.
            if (status != 0 && status != 1) break;
            Row row;
            row.rid = rid;
            row.parentName = texts[0].data();
            row.name = texts[1].data();
            row.attribNames = texts[2].data();
            row.attribValues = texts[3].data();
            row.level = level;
            row.itemNo = itemNo;
            row.value = texts[4].data();
            row.dataName = texts[5].data();
            row.dsFlag = dsFlag;
            rows.push_back(std::move(row));
        }
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        // The exception arrives as a pointer that this handler has to delete, so its description
        // is taken first.
        error = e->Describe();
        delete e;
        cursor.Close();
    }
    return rows;
}

// Looks up the table registered for a connection identity. The buffer starts out zeroed, so an
// identity without an entry, or a failed query, yields an empty name; this is why the fetch status
// need not be tested.
std::string BenchStore::TableOf(const std::string& identity) {
    ZRK::ZrODBCCICursor cursor(&Inspect());
    std::array<char, 65> name{};
    int indicator = 0;
    try {
        cursor.Open(0);
        cursor.Prepare(("Select KyMtTableName From KyMtDSRegister Where KyMtConnectName = '" +
                        Quoted(identity) + "'")
                           .c_str());
        cursor.DefineByPos(1, name.data(), 65, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        cursor.Fetch();
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        delete e;
        cursor.Close();
    }
    return name.data();
}

// Times a bare query as a baseline: every column is fetched as text into the same buffers, and
// nothing is kept but the row count. The time covers preparing, binding, executing, fetching and
// closing. columns must match the statement's Select list.
double BenchStore::PlainSelectSeconds(const std::string& statement, int columns,
                                      long long& rows) {
    ZRK::ZrODBCCICursor cursor(&Inspect());
    std::vector<std::array<char, 260>> texts(static_cast<std::size_t>(columns));
    int indicator = 0;
    rows = 0;
    // Started after the cursor and buffers exist, so opening the shared connection and allocating
    // memory are not part of the time.
    const Stopwatch watch;
    try {
        cursor.Open(0);
        cursor.Prepare(statement.c_str());
        for (int i = 0; i < columns; ++i)
            cursor.DefineByPos(i + 1, texts[static_cast<std::size_t>(i)].data(), 260, &indicator,
                               ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        for (;;) {
            const short status = cursor.Fetch();
            if (status != 0 && status != 1) break;
            ++rows;
        }
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* error) {
        delete error;
        cursor.Close();
        // Marks a failure, because the time returned is then only what passed before the
        // exception. Callers must test rows before using it.
        rows = -1;
    }
    return watch.Seconds();
}

// Average cost of one minimal round trip. The connection and the statement text are made before
// the clock starts, and any answer other than 1 ends the run with -1.0. count is the divisor, so
// it must be above zero.
double BenchStore::TrivialStatementSeconds(int count) {
    ZRK::ZrODBCCIConnection& connection = Inspect();
    const TAVO::TavoString statement("Select 1");
    const Stopwatch watch;
    for (int i = 0; i < count; ++i)
        if (connection.ExecStatCount(statement, "bench") != 1) return -1.0;
    return watch.Seconds() / count;
}

// Every field is followed by a dot, the last one too, and an empty field keeps its dot: no server,
// database a.db, driver SQLite3 and no user give ".a.db.SQLite3..". The password is not part of
// it.
std::string IdentityOf(const TAVO::TavoDsConnection& record) {
    return std::string(record.server.Cstr()) + "." + record.database.Cstr() + "." +
           record.driver.Cstr() + "." + record.user.Cstr() + ".";
}

}  // namespace zrbench
