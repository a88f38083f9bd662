/*
 * Gives each test a store of its own and clears it away afterwards: a temporary SQLite file, or a
 * role and schema on a PostgreSQL server. Environment variables choose the kind and describe the
 * server. The constructor fills a connection record for the code under test, and Inspect opens a
 * second connection from the same record, through which Count, Exec and Rows work. An
 * administrating connection is opened for each set-up or clean-up step that needs it. Problems are
 * recorded as test failures without stopping the test, so helpers also return an empty value.
 */
#include "TestStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "PgAdmin.h"

namespace zrtest {

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

std::string MakeTempPath(const std::string& suffix) {
    std::string pattern = Env("TMPDIR", "/tmp") + "/zrtest-XXXXXX" + suffix;
    // mkstemps overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy. It is told the suffix length to find them: 3 for ".db".
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    // The file itself stays, empty, which reserves the name; the caller has to remove it. A
    // failure gives an empty path instead.
    close(fd);
    return buffer.data();
}

std::string RandomHex(int bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::random_device device;
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        const unsigned value = device() & 0xffu;
        // High half first, two digits a byte: 0xa7 adds "a7", and RandomHex(3) gives six
        // characters.
        text += kDigits[value >> 4];
        text += kDigits[value & 0xfu];
    }
    return text;
}

// Each PostgreSQL test store is a role with a schema of the same name, which
// is the role's whole search path: the library's connection, which carries no
// settings of its own, then sees only that schema. Lower case, as the server
// folds unquoted names.
std::string UniquePgRole() {
    // The counter separates stores within a process, the process id separates processes, and the
    // random part guards against roles left by an earlier run. A name such as zt_4711_1_0a9f3c
    // needs no quoting in the statements built from it.
    static std::atomic<int> serial{0};
    return "zt_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + "_" + RandomHex(3);
}

void DropPgStore(const std::string& role) {
    const std::unique_ptr<ZRK::ZrODBCCIConnection> admin = ConnectPgAdmin();
    if (!admin) return;
    // The schema goes first because PostgreSQL refuses to drop a role while objects or grants
    // still depend on it. If Exists lets this also clean up after a half-finished set-up.
    admin->ExecUpdate(("Drop Schema If Exists " + role + " Cascade").c_str());
    admin->ExecUpdate(("Drop Role If Exists " + role).c_str());
}

// Makes the role and schema of one store and fills record to reach it;
// returns the role, or empty text when the server refused.
std::string CreatePgStore(TAVO::TavoDsConnection& record) {
    if (!PgConfigured()) {
        ADD_FAILURE() << "ZR_TEST_STORE=postgres needs the server's ZR_TEST_PG_* variables; "
                         "run the suite through scripts/pg-cluster.sh run";
        return {};
    }
    const std::unique_ptr<ZRK::ZrODBCCIConnection> admin = ConnectPgAdmin();
    if (!admin) {
        ADD_FAILURE() << "cannot connect to the PostgreSQL test server at " << PgServer();
        return {};
    }
    const std::string role = UniquePgRole();
    const std::string password = RandomHex(12);
    // The SQL Server dialect's date type is the one thing PostgreSQL lacks.
    const std::string setup[] = {
        "Create Role " + role + " Login Password '" + password + "'",
        "Create Schema " + role,
        "Grant Usage, Create On Schema " + role + " To " + role,
        "Alter Role " + role + " Set search_path = " + role,
        "Create Domain " + role + ".smalldatetime As timestamp(0) without time zone",
    };
    record.driver = "PostgreSQL Unicode";
    record.server = PgServer().c_str();
    record.database = Env("ZR_TEST_PG_DATABASE", "zrtest").c_str();
    record.user = role.c_str();
    record.password = password.c_str();
    // The order matters: the role must exist before it is granted anything, and the schema before
    // the domain inside it.
    for (const std::string& statement : setup) {
        if (!admin->ExecUpdate(statement.c_str())) {
            ADD_FAILURE() << "test store set-up failed: " << admin->LastError();
            // Removes whatever the earlier statements made, as the empty result leaves the
            // destructor no name to drop.
            DropPgStore(role);
            return {};
        }
    }
    // The text indexes' extension, as whoever manages the database adds it
    // (the store's user may not): another test may be adding it meanwhile.
    admin->ExecUpdate("Create Extension If Not Exists pg_trgm");
    return role;
}

}  // namespace

// The port alone decides, since the other settings have fallbacks.
bool PgConfigured() { return std::getenv("ZR_TEST_PG_PORT") != nullptr; }

std::string PgServer() {
    return Env("ZR_TEST_PG_SERVER", "127.0.0.1") + ":" + Env("ZR_TEST_PG_PORT", "5432");
}

std::unique_ptr<ZRK::ZrODBCCIConnection> ConnectPgAdmin() {
    auto admin = std::make_unique<ZRK::ZrODBCCIConnection>();
    if (!admin->DriverConnect("PostgreSQL Unicode", PgServer().c_str(),
                              Env("ZR_TEST_PG_DATABASE", "zrtest").c_str(),
                              Env("ZR_TEST_PG_USER", "zrtest").c_str(),
                              Env("ZR_TEST_PG_PASSWORD", "").c_str()))
        return nullptr;
    // A store that a failed test left connected must not hold up the clean-up for ever.
    admin->ExecUpdate("Set lock_timeout = '20s'");
    return admin;
}

StoreKind CurrentStoreKind() {
    const std::string kind = Env("ZR_TEST_STORE", ZR_TEST_DEFAULT_STORE);
    // Anything but "postgres" means SQLite, "sqlite-odbc" included; SqliteThroughOdbc tells that
    // one apart.
    return kind == "postgres" ? StoreKind::Postgres : StoreKind::Sqlite;
}

bool SqliteThroughOdbc() { return Env("ZR_TEST_STORE", ZR_TEST_DEFAULT_STORE) == "sqlite-odbc"; }

const char* SqliteDriver() { return SqliteThroughOdbc() ? kSqliteOdbc : kSqliteNative; }

const char* StoreKindName(StoreKind kind) {
    return kind == StoreKind::Postgres ? "postgres" : "sqlite";
}

std::vector<int> StoreDialects() {
    if (CurrentStoreKind() == StoreKind::Postgres) return {16};
    return {12, 16};
}

// Just one of path_ and schema_ is filled, according to the kind, and the destructor cleans up by
// whichever is not empty.
TestStore::TestStore(int dialect) : kind_(CurrentStoreKind()) {
    record_.engineType = dialect;
    if (kind_ == StoreKind::Sqlite) {
        path_ = MakeTempPath(".db");
        // The library creates the file's tables itself; start from no file at all.
        std::remove(path_.c_str());
        record_.driver = SqliteDriver();
        record_.database = path_.c_str();
        return;
    }
    schema_ = CreatePgStore(record_);
}

TestStore::~TestStore() {
    // Closed first, because a connection still holding locks on the store's tables would make
    // dropping the schema wait.
    inspect_.reset();
    if (!readers_.empty()) {
        if (const auto admin = ConnectPgAdmin()) {
            for (const std::string& reader : readers_) {
                // Drop Owned By takes back the role's grants in this database; while it holds any,
                // PostgreSQL refuses to drop it.
                admin->ExecUpdate(("Drop Owned By " + reader).c_str());
                admin->ExecUpdate(("Drop Role If Exists " + reader).c_str());
            }
        }
    }
    if (!schema_.empty()) DropPgStore(schema_);
    if (!path_.empty()) {
        std::remove(path_.c_str());
        // SQLite may leave these files beside the database; removing one that does not exist does
        // no harm.
        std::remove((path_ + "-journal").c_str());
        std::remove((path_ + "-wal").c_str());
        std::remove((path_ + "-shm").c_str());
    }
}

ZRK::ZrODBCCIConnection& TestStore::Inspect() {
    // Connects on first use and keeps the connection for the store's lifetime. A failed connect is
    // kept too, so it is reported once and not tried again.
    if (!inspect_) {
        inspect_ = std::make_unique<ZRK::ZrODBCCIConnection>();
        if (!inspect_->DriverConnect(record_.driver, record_.server, record_.database,
                                     record_.user, record_.password))
            ADD_FAILURE() << "inspection connection failed: " << inspect_->LastError();
    }
    return *inspect_;
}

int TestStore::Count(const std::string& statement) {
    return static_cast<int>(Inspect().ExecStatCount(statement.c_str(), "tests"));
}

void TestStore::Exec(const std::string& statement) {
    if (!Inspect().ExecUpdate(statement.c_str()))
        ADD_FAILURE() << "statement failed: " << statement << ": " << Inspect().LastError();
}

std::vector<std::vector<std::string>> TestStore::Rows(const std::string& statement, int columns) {
    std::vector<std::vector<std::string>> rows;
    ZRK::ZrODBCCICursor cursor(&Inspect());
    // All buffers are made at full size before binding, because the cursor keeps raw pointers to
    // them. Each holds 256 characters and the terminating null.
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns),
                                           std::vector<char>(257));
    std::vector<int> indicators(static_cast<std::size_t>(columns));
    const char kNull[] = "<null>";
    try {
        cursor.Open(0);
        cursor.Prepare(statement.c_str());
        for (int i = 0; i < columns; ++i)
            cursor.DefineByPos(i + 1, buffers[i].data(), 257, &indicators[i], ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        for (;;) {
            // Refilled before each Fetch, so a column that Fetch leaves untouched reads as
            // "<null>" and not as the previous row's value.
            for (auto& buffer : buffers) std::strcpy(buffer.data(), kNull);
            const short status = cursor.Fetch();
            if (status != 0 && status != 1) break;
            std::vector<std::string> row;
            for (auto& buffer : buffers) row.emplace_back(buffer.data());
            rows.push_back(row);
        }
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        ADD_FAILURE() << "select failed: " << statement << ": " << e->Describe();
        // The exception arrives as a pointer and is the catcher's to delete, after its text has
        // been used. Rows read before the failure are still returned.
        delete e;
        cursor.Close();
    }
    return rows;
}

// The select grant covers the tables that exist at the time of the call, so the store's tables
// have to be made first.
TAVO::TavoDsConnection TestStore::ReaderRecord(bool mayRead) { return NewRole(true, mayRead); }

TAVO::TavoDsConnection TestStore::StrangerRecord() { return NewRole(false, false); }

TAVO::TavoDsConnection TestStore::NewRole(bool mayUseSchema, bool mayRead) {
    // Starts from the store's own record so that driver, server and database match; only user and
    // password are replaced.
    TAVO::TavoDsConnection reader = record_;
    const auto admin = ConnectPgAdmin();
    if (!IsPostgres() || !admin) {
        ADD_FAILURE() << "a reader role needs the PostgreSQL store";
        return TAVO::TavoDsConnection();
    }
    // Numbered by the roles made so far, so the first ends in _r0 and the second in _r1.
    const std::string role = schema_ + "_r" + std::to_string(readers_.size());
    const std::string password = RandomHex(12);
    // Noted before the role is created, so the destructor also drops one whose set-up stopped
    // halfway.
    readers_.push_back(role);
    for (const std::string& statement :
         {"Create Role " + role + " Login Password '" + password + "'",
          mayUseSchema ? "Grant Usage On Schema " + schema_ + " To " + role : std::string(),
          "Alter Role " + role + " Set search_path = " + schema_}) {
        // An empty entry stands for the schema grant that was not asked for.
        if (statement.empty()) continue;
        if (!admin->ExecUpdate(statement.c_str())) {
            ADD_FAILURE() << statement << ": " << admin->LastError();
            return TAVO::TavoDsConnection();
        }
    }
    // The tables' owner grants on them.
    if (mayRead) Exec("Grant Select On All Tables In Schema " + schema_ + " To " + role);
    reader.user = role.c_str();
    reader.password = password.c_str();
    return reader;
}

std::string Fixture(const std::string& name) { return std::string(ZR_TEST_FIXTURES) + "/" + name; }

TempFile::TempFile(const std::string& content, const std::string& suffix)
    : path_(MakeTempPath(suffix)) {
    // Binary mode writes the bytes unchanged. The stream closes when the constructor ends, so the
    // content is in the file before a test opens it.
    std::ofstream out(path_, std::ios::binary);
    out << content;
}

TempFile::~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace zrtest
