/*
 * Checks the connection and cursor classes against real SQLite files, and the connection strings
 * they build for several other drivers. The string tests compare the built text with an exact
 * expectation or read it back with two small parsers. The parameterized tests run once for the
 * native way and once for the ODBC driver, with the driver text as their parameter. Cursor work
 * goes through Open, Prepare, binding or defining variables by address, Execute, Fetch and Close.
 * Connection calls report failure by their result and LastError, while cursors throw an exception
 * by pointer, which Thrown catches and turns into an owned object that the test can inspect.
 */
#include "ZrODBCCI.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "StatementLog.h"
#include "TestStore.h"

namespace {

using ZRK::ZrODBCCIConnection;
using ZRK::ZrODBCCICursor;
using ZRK::ZrODBCCIException;

// ---- helpers ----

// A connection string read the standard way: values may be braced, "}}"
// inside braces standing for "}". Returns the keys in order.
std::vector<std::pair<std::string, std::string>> ParseBraced(const std::string& text) {
    // For "PWD={p;w}}d}" the key is "PWD" and the value becomes "p;w}d": the semicolon is plain
    // text inside braces, the doubled brace yields one, and the last brace ends the value.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eq = text.find('=', at);
        // Text left over without "=" is an error rather than a key, so a value that spilled past
        // its attribute makes the parse fail instead of going unnoticed.
        if (eq == std::string::npos) throw std::runtime_error("key without value: " + text);
        std::string key = text.substr(at, eq - at);
        std::string value;
        at = eq + 1;
        if (at < text.size() && text[at] == '{') {
            ++at;
            for (;;) {
                if (at >= text.size()) throw std::runtime_error("open brace: " + text);
                if (text[at] == '}') {
                    // The pair has to be looked for before the brace is taken as the end.
                    // Otherwise "a}}b" would stop after "a" and fail on the brace that follows.
                    if (at + 1 < text.size() && text[at + 1] == '}') {
                        value += '}';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at++];
            }
            if (at < text.size() && text[at] != ';')
                throw std::runtime_error("after brace: " + text);
        } else {
            // An unbraced value runs to the next semicolon or the end of the text, and further "="
            // signs belong to it: "Database=d=e}f" gives the value "d=e}f".
            const std::size_t semi = text.find(';', at);
            value = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
            at = semi == std::string::npos ? text.size() : semi;
        }
        out.emplace_back(key, value);
        // Both branches leave the position on the semicolon or at the end of the text, so one step
        // reaches the next key. A trailing semicolon adds no pair.
        if (at < text.size()) ++at;  // the ';'
    }
    return out;
}

// How the SQLite3 driver reads it: every value up to the next ";".
std::vector<std::string> KeysSplitAtSemicolons(const std::string& text) {
    std::vector<std::string> keys;
    std::size_t at = 0;
    // The "<=" lets an empty last part count: "a=1;" gives the keys "a" and "", so a stray
    // semicolon at the end shows up in the comparison.
    while (at <= text.size()) {
        const std::size_t semi = text.find(';', at);
        const std::string part =
            text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        // A part without "=" becomes a key as a whole. A value "a;b" that was sent unescaped would
        // therefore show up as an extra key "b".
        keys.push_back(part.substr(0, part.find('=')));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return keys;
}

// Drops the values but keeps order and duplicates, so a comparison with the expected list also
// catches a repeated or displaced attribute.
std::vector<std::string> KeysOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.first);
    return keys;
}

// A directory of its own, removed with what is in it.
class TempDir {
public:
    // mkdtemp writes the final name into its argument, which is why the pattern is a local array
    // and not a pointer to a literal. On failure the path stays empty, which users of the class
    // have to check.
    TempDir() {
        char pattern[] = "/tmp/zrodbc-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    // rmdir takes only an empty directory, so the entries go first. Entries() returns a finished
    // set, so nothing is deleted while the directory is still being read. A subdirectory that has
    // content of its own would stay behind, and with it the directory.
    ~TempDir() {
        for (const std::string& name : Entries()) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    // Returns bare names without the path, sorted by the set. A directory that can't be opened
    // gives the same empty set as one without entries.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                    names.insert(entry->d_name);
            closedir(dir);
        }
        return names;
    }

private:
    std::string path_;
};

// Passes the file path as the database text and leaves server, user and password empty. The driver
// text alone decides which way to SQLite is taken.
unsigned char ConnectSqlite(ZrODBCCIConnection& connection, const std::string& path,
                            const char* driver) {
    return connection.DriverConnect(driver, "", path.c_str(), "", "");
}

// The tests of an SQLite file run on both ways to it: natively (the
// embedded default's driver text) and through the SQLite3 ODBC driver
// (named by its shared object); each keeps every promise of the interface.
class BothPaths : public ::testing::TestWithParam<const char*> {};

// googletest allows just letters, digits and underscores in these names, so the driver text is
// mapped to a fixed word. Building a std::string makes "==" compare characters and not pointers.
std::string PathName(const ::testing::TestParamInfo<const char*>& info) {
    return std::string(info.param) == zrtest::kSqliteNative ? "Native" : "Odbc";
}

// Runs `body` and returns the exception it threw (owned), or null.
template <class Body>
std::unique_ptr<ZrODBCCIException> Thrown(Body&& body) {
    // Takes over just the exception type that cursors throw by pointer. Anything else, such as a
    // std::runtime_error, passes through and fails the test in googletest.
    try {
        body();
    } catch (ZrODBCCIException* e) {
        // The catcher has to delete an exception thrown by pointer, and the unique_ptr does so
        // when the test drops it. Tests read the result as a condition: set means thrown, null
        // means the body ran to its end.
        return std::unique_ptr<ZrODBCCIException>(e);
    }
    return nullptr;
}

// A fresh SQLite file with a connection on it.
class SqliteTest : public BothPaths {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so the tests can rely
    // on an open connection.
    void SetUp() override {
        ASSERT_TRUE(ConnectSqlite(db, file.Path(), GetParam())) << db.LastError();
    }
    // For statements that have to succeed as preparation. ASSERT_TRUE returns from this helper
    // alone: the failure is recorded, but the calling test goes on with its next line.
    void Exec(const std::string& statement) {
        ASSERT_TRUE(db.ExecUpdate(statement.c_str())) << statement << ": " << db.LastError();
    }

    // Members are destroyed in reverse order, so the connection goes before the file object it
    // works on. Swapping the two declarations would turn that round.
    zrtest::TempFile file{"", ".db"};
    ZrODBCCIConnection db;
};

// ---- connection strings ----

TEST(OdbcConnectionString, MapsEachDriverToTheAttributesItReads) {
    struct Case {
        const char* driver;
        const char* server;
        const char* database;
        const char* user;
        const char* password;
        const char* expected;
    } cases[] = {
        // SQLite: the database text is the file, sent as a URI so nothing in it is special.
        // The journal settings follow: a write-ahead log synced at checkpoints.
        {"SQLite3", "", "/tmp/store.db", "u", "secret",
         "Driver={SQLite3};Database=file:///tmp/store.db;Timeout=5000"},
        {"SQLite3", "", "/tmp/a;b}c d%.db", "", "",
         "Driver={SQLite3};Database=file:///tmp/a%3Bb%7Dc%20d%25.db;Timeout=5000"},
        {"SQLite3", "", "rel/x.db", "", "",
         "Driver={SQLite3};Database=file:rel/x.db;Timeout=5000"},
        {"SQLite3", "", "//net/x.db", "", "",
         "Driver={SQLite3};Database=file:////net/x.db;Timeout=5000"},
        // psqlODBC: bare values, but the password always braced.
        {"PostgreSQL Unicode", "127.0.0.1:55432", "meta", "me", "p;w}d",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=55432;"
         "Database=meta;UID=me;PWD={p;w}}d}"},
        {"PostgreSQL ANSI", "db.example,5433", "d=e}f", "", "",
         "Driver={PostgreSQL ANSI};Server=db.example;Port=5433;Database=d=e}f"},
        {"PostgreSQL Unicode", "[::1]:5432", "m", "", "",
         "Driver={PostgreSQL Unicode};Server=::1;Port=5432;Database=m"},
        {"PostgreSQL Unicode", "/var/run/postgresql", "m", "", "",
         "Driver={PostgreSQL Unicode};Server=/var/run/postgresql;Database=m"},
        // SQL Server drivers take "host,port" in Server.
        {"ODBC Driver 18 for SQL Server", "sql.example:1433", "meta", "sa", "x;y",
         "Driver={ODBC Driver 18 for SQL Server};"
         "Server=sql.example,1433;Database=meta;UID=sa;PWD={x;y}"},
        {"ODBC Driver 17 for SQL Server", "tcp:sql.example,1433", "meta", "", "",
         "Driver={ODBC Driver 17 for SQL Server};Server=tcp:sql.example,1433;Database=meta"},
        {"ODBC Driver 17 for SQL Server", "host\\SQLEXPRESS", "", "", "",
         "Driver={ODBC Driver 17 for SQL Server};Server=host\\SQLEXPRESS"},
        {"ODBC Driver 18 for SQL Server", "fe80::1", "", "", "",
         "Driver={ODBC Driver 18 for SQL Server};Server=fe80::1"},
        // FreeTDS reads the port apart.
        {"FreeTDS", "sql.example,1433", "meta", "sa", "a}b",
         "Driver={FreeTDS};Server=sql.example;Port=1433;Database=meta;UID=sa;PWD={a}}b}"},
        // Oracle's driver finds the service through DBQ.
        {"Oracle in OraClient19Home1", "orahost:1521/ORCL", "ignored", "scott", "tiger",
         "Driver={Oracle in OraClient19Home1};DBQ=orahost:1521/ORCL;UID=scott;PWD=tiger"},
        {"Oracle 21 ODBC driver", "", "ORCL", "scott", " lead",
         "Driver={Oracle 21 ODBC driver};DBQ=ORCL;UID=scott;PWD={ lead}"},
        // No driver: the server text names a DSN.
        {"", "My Store", "", "me", "pw", "DSN=My Store;UID=me;PWD=pw"},
        {"", "odd;name", "db", "", "", "DSN={odd;name};Database=db"},
        // Anything else gets the standard attributes, braced where needed.
        {"Some Driver", "s", "{d}", "", "", "Driver={Some Driver};Server=s;Database={{d}}}"},
        {"Bad}Name", "", "", "", "", "Driver={Bad}}Name}"},
    };
    // The whole string is compared, so the order of the attributes, their spelling, the braces and
    // the absence of a final semicolon are all fixed by the table.
    for (const Case& c : cases) {
        EXPECT_EQ(ZrODBCCIConnection::BuildConnectionString(c.driver, c.server, c.database, c.user,
                                                            c.password),
                  c.expected)
            << c.driver << " / " << c.server << " / " << c.database;
    }
}

// Puts each awkward text into server, database, user and password in turn, with plain values in
// the other fields. A text that broke out of its value would change the list of keys read back.
// The values themselves aren't compared here.
TEST(OdbcConnectionString, NoTextAddsOrChangesAnAttribute) {
    const char* hostile[] = {
        "x;Database=/tmp/other.db",
        "x};PWD={y",
        "{x",
        "x}",
        "a=b;Port=1",
        " spaced ",
        "}};DSN=evil;{",
        "x;",
        ";",
        "{}",
    };
    // The keys stand in the order in which the string is built. They hold for whichever field is
    // replaced, because an attribute that a driver doesn't take, such as the user for SQLite,
    // never appears in its list. No "Port" is expected, since the plain server "srv" has none.
    struct Driver {
        const char* name;
        std::vector<std::string> keys;  // those a full record yields
        bool splitsAtSemicolons;        // the driver reads values up to ";"
    } drivers[] = {
        {"SQLite3", {"Driver", "Database", "Timeout"}, true},
        {"PostgreSQL Unicode", {"Driver", "Server", "Database", "UID", "PWD"}, false},
        {"ODBC Driver 18 for SQL Server", {"Driver", "Server", "Database", "UID", "PWD"}, false},
        {"FreeTDS", {"Driver", "Server", "Database", "UID", "PWD"}, false},
        {"Oracle in XE", {"Driver", "DBQ", "UID", "PWD"}, false},
        {"Other", {"Driver", "Server", "Database", "UID", "PWD"}, false},
        {"", {"DSN", "Database", "UID", "PWD"}, false},
    };
    for (const Driver& driver : drivers) {
        for (const char* text : hostile) {
            const std::string fields[5] = {driver.name, "srv", "db", "usr", "pwd"};
            for (int field = 1; field < 5; ++field) {
                // A fresh copy for each field, so that a text placed in the round before doesn't
                // stay in its old position and exactly one field differs. Field 0, the driver, is
                // left alone.
                std::string values[5] = {fields[0], fields[1], fields[2], fields[3], fields[4]};
                values[field] = text;
                const std::string built = ZrODBCCIConnection::BuildConnectionString(
                    values[0], values[1], values[2], values[3], values[4]);
                // Adds driver, field, text and result to any failure below. Without it a failure
                // inside three nested loops wouldn't tell which combination caused it.
                SCOPED_TRACE(std::string(driver.name) + " field " + std::to_string(field) + " = [" +
                             text + "] -> " + built);
                if (built.empty()) continue;  // refused: nothing is sent at all
                std::vector<std::pair<std::string, std::string>> pairs;
                // ParseBraced throws on an open brace, on text after a closing brace and on a key
                // without a value, so getting through it already shows that the string is well
                // formed.
                ASSERT_NO_THROW(pairs = ParseBraced(built));
                EXPECT_EQ(KeysOf(pairs), driver.keys);
                // Braces don't hide a semicolon from this driver, so the string has to give the
                // same keys under both readings. That works because the file name carries ";" as
                // "%3B".
                if (driver.splitsAtSemicolons) {
                    EXPECT_EQ(KeysSplitAtSemicolons(built), driver.keys);
                }
            }
        }
    }
}

TEST(OdbcConnectionString, PostgresRefusesTextsItCannotReadBackWhole) {
    // psqlODBC keeps braces inside every value but the password, so a text
    // that would need them cannot be sent safely.
    EXPECT_EQ(
        ZrODBCCIConnection::BuildConnectionString("PostgreSQL Unicode", "h", "a;Port=1", "", ""),
        "");
    // Braces in the text itself are refused as well, not just semicolons, and the rule covers the
    // user as much as the database.
    EXPECT_EQ(ZrODBCCIConnection::BuildConnectionString("PostgreSQL Unicode", "h", "d", "{u}", ""),
              "");
    // The same refusal as seen through DriverConnect: the empty string turns into a failed
    // connect. State HY024, an invalid attribute value, tells it apart from a server that didn't
    // answer.
    ZrODBCCIConnection connection;
    EXPECT_FALSE(
        connection.DriverConnect("PostgreSQL Unicode", "127.0.0.1:1", "a;b", "u", "MARKER"));
    EXPECT_NE(connection.LastError().find("[HY024]"), std::string::npos) << connection.LastError();
}

// ---- connecting, for real ----

TEST_P(BothPaths, SqlitePathWithSpecialCharactersOpensThatFileAndNoOther) {
    // Each name would lead to another file if it were passed on raw. "x;Database=other.db" could
    // open other.db, and "p%41 q=1.db" would turn into "pA q=1.db" if its percent sign weren't
    // escaped before the URI is decoded.
    const char* names[] = {"a;b}c.db", "x;Database=other.db", "{braced}.db", "p%41 q=1.db"};
    for (const char* name : names) {
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::string path = dir.Path() + "/" + name;
        {
            // The inner block destroys this connection before the directory is listed. Journal
            // side files that SQLite may keep next to an open database would otherwise count as
            // entries.
            ZrODBCCIConnection connection;
            ASSERT_TRUE(ConnectSqlite(connection, path, GetParam()))
                << name << ": " << connection.LastError();
            // SQLite may put off creating the file until something is written, so the table is
            // what makes sure there is an entry to find.
            EXPECT_TRUE(connection.ExecUpdate("Create Table t (a Integer)"))
                << connection.LastError();
        }
        // Comparing the full set catches both a file under a wrong name and a second file beside
        // the right one.
        EXPECT_EQ(dir.Entries(), std::set<std::string>{name});
        // Reopened, the same file holds the table.
        ZrODBCCIConnection again;
        // The insert needs the table made by the first connection, so it fails if the path now led
        // to a new, empty file. This connection is declared after the directory and so is
        // destroyed before it.
        ASSERT_TRUE(ConnectSqlite(again, path, GetParam()));
        EXPECT_TRUE(again.ExecUpdate("Insert Into t Values (1)")) << again.LastError();
    }
}

TEST_P(BothPaths, FailuresReportWithoutThrowingOrShowingThePassword) {
    // The semicolon and brace force quoting, which may double the brace. The checks below
    // therefore look for the plain letters "MARKER", which also turn up in a quoted or shortened
    // copy.
    const char* kMarker = "MARKER-pw;}x";
    struct Case {
        const char* driver;
        const char* server;
        const char* database;
    } cases[] = {
        {GetParam(), "", "/nonexistent-dir/sub/store.db"},
        {"PostgreSQL Unicode", "127.0.0.1:1", "meta"},
        {"No Such Driver", "srv", "db"},
        {"", "No Such DSN", ""},
    };
    for (const Case& c : cases) {
        ZrODBCCIConnection connection;
        zrtest::StatementLog log;
        // Set before the connect, so that whatever the connection traces during the attempt is
        // searched for the password too.
        connection.SetTrace(log.Tracer());
        // Starts as success, so the check below can't pass merely because the call never assigned
        // a result.
        unsigned char connected = 1;
        EXPECT_NO_THROW(connected = connection.DriverConnect(c.driver, c.server, c.database,
                                                             "someone", kMarker));
        EXPECT_FALSE(connected) << c.driver;
        EXPECT_FALSE(connection.IsConnected());
        const std::string& error = connection.LastError();
        EXPECT_EQ(error.front(), '[') << error;
        EXPECT_EQ(error.find("MARKER"), std::string::npos) << error;
        // Statements on the failed connection fail cleanly too.
        EXPECT_FALSE(connection.ExecUpdate("Create Table t (a Integer)"));
        // A count of 0 is also a valid answer, so the result doesn't prove a failure. State 08003,
        // connection not open, in LastError does.
        EXPECT_EQ(connection.ExecStatCount("Select 1", "tests"), 0u);
        EXPECT_NE(connection.LastError().find("[08003]"), std::string::npos);
        for (const auto& event : log.Events()) {
            EXPECT_EQ(event.statement.find("MARKER"), std::string::npos);
            EXPECT_EQ(event.diagnostic.find("MARKER"), std::string::npos);
        }
    }
}

TEST_P(BothPaths, AcceptsAnotherConnectAfterAFailureAndReconnects) {
    // BothPaths has no members of its own, so a test that derives from it alone brings its file
    // and connection along.
    zrtest::TempFile file("", ".db");
    ZrODBCCIConnection connection;
    // Nothing of the failed attempt may linger in the object: the next connect uses the same one
    // without any DisConnect between.
    EXPECT_FALSE(ConnectSqlite(connection, "/nonexistent-dir/x.db", GetParam()));
    ASSERT_TRUE(ConnectSqlite(connection, file.Path(), GetParam())) << connection.LastError();
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_TRUE(connection.ExecUpdate("Create Table t (a Integer)"));
    // A second connect on a connected object disconnects first.
    ASSERT_TRUE(ConnectSqlite(connection, file.Path(), GetParam()));
    // The table was created before the second connect, so this insert also shows that the object
    // is back on the same file.
    EXPECT_TRUE(connection.ExecUpdate("Insert Into t Values (1)"));
    connection.DisConnect();
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.ExecUpdate("Insert Into t Values (2)"));
    connection.DisConnect();  // twice is harmless
}

// ---- statements on the connection ----

TEST_P(SqliteTest, ExecUpdateSucceedsEvenWhenNoRowMatchedAndFailsOnErrors) {
    Exec("Create Table t (a Integer Primary Key, b Text)");
    // Success means that the statement ran, not that it changed something. ODBC 3 answers an
    // update or delete without a match with SQL_NO_DATA rather than SQL_SUCCESS, and that answer
    // has to count as success here.
    EXPECT_TRUE(db.ExecUpdate("Update t Set b = 'x' Where a = 42"));
    EXPECT_TRUE(db.ExecUpdate("Delete From t Where a = 42"));
    EXPECT_TRUE(db.ExecUpdate("Insert Into t Values (1, 'one')"));

    // Key 1 is taken by the insert above. The error text has to quote the failing statement, so
    // that a log entry can be understood without the code that ran it.
    EXPECT_FALSE(db.ExecUpdate("Insert Into t Values (1, 'again')"));
    EXPECT_NE(db.LastError().find("Insert Into t Values (1, 'again')"), std::string::npos)
        << db.LastError();
    EXPECT_FALSE(db.ExecUpdate("Selec nonsense"));
    EXPECT_EQ(db.LastError().substr(0, 1), "[");
    // An empty text counts as a failure, not as a statement with nothing to do.
    EXPECT_FALSE(db.ExecUpdate(""));
}

TEST_P(SqliteTest, ExecStatCountReadsTheFirstValueOrZero) {
    Exec("Create Table t (a Integer)");
    Exec("Create Table e (a Integer)");
    Exec("Insert Into t Values (5)");
    Exec("Insert Into t Values (7)");
    Exec("Insert Into t Values (9)");
    // Several quite different outcomes give 0, so the third field tells them apart: NULL, no row,
    // a negative value and no result set succeed, while a missing table fails. Values outside the
    // range of unsigned int are held at its ends: -5 gives 0, and 5000000000 gives 4294967295
    // instead of wrapping round.
    struct Case {
        const char* statement;
        unsigned int expected;
        bool succeeds;
    } cases[] = {
        {"Select Count(1) From t", 3, true},
        {"Select Max(a) From t", 9, true},
        {"Select a From t Order By a Desc", 9, true},
        {"Select Count(1) From e", 0, true},
        {"Select Max(a) From e", 0, true},           // NULL
        {"Select a From t Where a > 100", 0, true},  // no row
        {"Select -5", 0, true},                      // below any count
        {"Select 5000000000", std::numeric_limits<unsigned int>::max(), true},
        {"Select Count(1) From missing", 0, false},
        {"Delete From e", 0, true},  // no result set at all
    };
    for (const Case& c : cases) {
        // A new log per case makes the size check mean that this statement was reported exactly
        // once, and event 0 is sure to be the one just run.
        zrtest::StatementLog log;
        db.SetTrace(log.Tracer());
        EXPECT_EQ(db.ExecStatCount(c.statement, "Src/MetaData/ZrMetaDatabase"), c.expected)
            << c.statement;
        ASSERT_EQ(log.Size(), 1u);
        EXPECT_EQ(log.Events()[0].succeeded, c.succeeds) << c.statement;
    }
    // The failing count wasn't the last statement: the "Delete From e" after it succeeded.
    // LastError thus keeps the latest failure, and a later success doesn't clear it.
    EXPECT_NE(db.LastError().find("missing"), std::string::npos) << db.LastError();
    EXPECT_NE(db.LastError().find("Src/MetaData/ZrMetaDatabase"), std::string::npos);
}

TEST_P(SqliteTest, AutocommitAndTransactions) {
    Exec("Create Table t (a Integer)");
    // A second connection sees just what has been committed, which makes it the witness for the
    // first one's transactions.
    ZrODBCCIConnection other;
    ASSERT_TRUE(ConnectSqlite(other, file.Path(), GetParam()));
    Exec("Insert Into t Values (1)");
    EXPECT_EQ(other.ExecStatCount("Select Count(1) From t", "tests"), 1u);  // committed at once

    ASSERT_TRUE(db.SetAutoCommit(false)) << db.LastError();
    Exec("Insert Into t Values (2)");
    // The rollback takes back row 2 and leaves row 1, which was committed while autocommit was on.
    // Autocommit stays off afterwards, so the next insert waits for TransCommit.
    EXPECT_TRUE(db.TransRollback());
    EXPECT_EQ(db.ExecStatCount("Select Count(1) From t", "tests"), 1u);
    Exec("Insert Into t Values (3)");
    EXPECT_TRUE(db.TransCommit()) << db.LastError();
    EXPECT_EQ(other.ExecStatCount("Select Count(1) From t", "tests"), 2u);

    // Turning autocommit back on commits the work at hand.
    ASSERT_TRUE(db.SetAutoCommit(false));
    Exec("Insert Into t Values (5)");
    // Row 5 becomes visible without a TransCommit, which brings the count from 2 to 3. Code that
    // switches autocommit back on must not count on pending work being dropped.
    ASSERT_TRUE(db.SetAutoCommit(true)) << db.LastError();
    EXPECT_EQ(other.ExecStatCount("Select Count(1) From t", "tests"), 3u);
    ASSERT_TRUE(db.SetAutoCommit(false));

    // Work not committed when the connection goes is given up.
    Exec("Insert Into t Values (4)");
    // Row 4 is still pending here, so the other connection goes on seeing 3 rows. Without a
    // connection, TransCommit and SetAutoCommit then return false.
    db.DisConnect();
    EXPECT_EQ(other.ExecStatCount("Select Count(1) From t", "tests"), 3u);
    EXPECT_FALSE(db.TransCommit());
    EXPECT_FALSE(db.SetAutoCommit(true));
}

TEST_P(SqliteTest, TraceSeesEveryStatementInOrderWithItsOutcome) {
    zrtest::StatementLog log;
    db.SetTrace(log.Tracer());
    // Results are ignored on purpose, since the third statement has to fail on its duplicate key.
    // The log is what gets checked.
    db.ExecUpdate("Create Table t (a Integer Primary Key, b Text)");
    db.ExecUpdate("Insert Into t Values (1, 'x')");
    db.ExecUpdate("Insert Into t Values (1, 'dup')");
    db.ExecStatCount("Select Count(1) From t", "tests");
    ZrODBCCICursor cursor(&db);
    int a = 0;
    int indicator = 0;
    cursor.Open(0);
    // Prepare and Execute together give a single event for this text, and Open, DefineByPos, Fetch
    // and Close add none.
    cursor.Prepare("Select a From t");
    cursor.DefineByPos(1, &a, 4, &indicator, ZRK::ZR_ODBC_INT);
    cursor.Execute(__LINE__, __FILE__);
    cursor.Fetch();
    cursor.Close();
    // This statement fails in Prepare and is never executed, yet it has to appear in the log. A
    // failed Prepare therefore reports its own event.
    auto failed = Thrown([&] { cursor.Prepare("Select nothing From nowhere"); });
    ASSERT_TRUE(failed);

    const std::vector<std::string> expected = {"Create Table t (a Integer Primary Key, b Text)",
                                               "Insert Into t Values (1, 'x')",
                                               "Insert Into t Values (1, 'dup')",
                                               "Select Count(1) From t",
                                               "Select a From t",
                                               "Select nothing From nowhere"};
    EXPECT_EQ(log.Statements(), expected);
    const bool outcomes[] = {true, true, false, true, true, false};
    ASSERT_EQ(log.Size(), 6u);
    // A diagnostic is present exactly when the statement failed, so an observer can rely on either
    // field.
    for (std::size_t i = 0; i < log.Size(); ++i) {
        const auto& event = log.Events()[i];
        EXPECT_EQ(event.succeeded, outcomes[i]) << event.statement;
        EXPECT_EQ(event.diagnostic.empty(), outcomes[i]) << event.statement;
        if (!outcomes[i]) {
            EXPECT_EQ(event.diagnostic.front(), '[') << event.diagnostic;
        }
    }
}

TEST_P(SqliteTest, AThrowingObserverChangesNoOutcome) {
    // The connection has to swallow what the observer throws. Otherwise a logging problem would
    // make a statement that succeeded look like a failed one.
    db.SetTrace([](const ZRK::ZrStatementEvent&) { throw std::runtime_error("observer"); });
    unsigned char ran = 0;
    EXPECT_NO_THROW(ran = db.ExecUpdate("Create Table t (a Integer)"));
    EXPECT_TRUE(ran);
    EXPECT_NO_THROW(EXPECT_EQ(db.ExecStatCount("Select 3", "tests"), 3u));
    ZrODBCCICursor cursor(&db);
    // Thrown lets a std::runtime_error through, so an observer's exception that escaped from the
    // cursor would also fail this test.
    EXPECT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (1)");
        cursor.Execute(__LINE__, __FILE__);
        cursor.Close();
    }));
    // A null observer switches tracing off. The count of 1 then shows that the insert ran once
    // although its report threw.
    db.SetTrace(nullptr);
    EXPECT_EQ(db.ExecStatCount("Select Count(1) From t", "tests"), 1u);
}

// ---- cursors ----

TEST_P(SqliteTest, DefinesDeliverIntsDoublesAndTexts) {
    Exec("Create Table t (i Integer, d Double, s Text)");
    Exec("Insert Into t Values (-7, 2.5, 'first')");
    Exec("Insert Into t Values (2147483647, -1e-3, 'second')");
    ZrODBCCICursor cursor(&db);
    int i = 0;
    double d = 0;
    char s[64] = {};
    // Starts at a value that no result gives, so the 0 checked later must have been written by the
    // cursor. The three columns share this variable.
    int indicator = 99;
    std::vector<std::tuple<int, double, std::string>> rows;
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select i, d, s From t Order By rowid");
        // The variables are defined once, before Execute, and each Fetch overwrites them. That is
        // why the loop copies them into the rows before it fetches again.
        cursor.DefineByPos(1, &i, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.DefineByPos(2, &d, 8, &indicator, ZRK::ZR_ODBC_DOUBLE);
        cursor.DefineByPos(3, s, sizeof s, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        // Both 0 and 1 mean that a row arrived, as with SQL_SUCCESS and SQL_SUCCESS_WITH_INFO in
        // ODBC. Stopping at 1 would lose the rows after a shortened text.
        for (short status = cursor.Fetch(); status == 0 || status == 1; status = cursor.Fetch())
            rows.emplace_back(i, d, s);
        // The loop has already seen the end once. Asking again must give the same answer and not
        // throw.
        EXPECT_EQ(cursor.Fetch(), ZRK::ZR_FETCH_NO_DATA);
        cursor.Close();
    }));
    EXPECT_EQ(indicator, 0);
    const std::vector<std::tuple<int, double, std::string>> expected = {
        {-7, 2.5, "first"}, {2147483647, -1e-3, "second"}};
    EXPECT_EQ(rows, expected);
}

TEST_P(SqliteTest, NullColumnsLeaveTheirBuffersAsTheyWere) {
    Exec("Create Table t (i Integer, d Double, s Text)");
    Exec("Insert Into t Values (Null, Null, Null)");
    ZrODBCCICursor cursor(&db);
    int i = 77;
    double d = 1.5;
    // The bytes after the inner zero are there to show that not even the tail is touched. The
    // comparison covers 10 bytes: "keep", the zero, "tail" and the final zero. A string comparison
    // would stop after "keep".
    char s[16] = "keep\0tail";
    int indicator = 0;
    short status = -1;
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select i, d, s From t");
        cursor.DefineByPos(1, &i, 4, &indicator, ZRK::ZR_ODBC_INT);
        // The stated size is 4 although the variable is a double. The type code settles how much
        // is written, so the size can't be used to tell the types apart.
        cursor.DefineByPos(2, &d, 4, &indicator, ZRK::ZR_ODBC_DOUBLE);
        cursor.DefineByPos(3, s, sizeof s, &indicator, ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        status = cursor.Fetch();
        cursor.Close();
    }));
    EXPECT_TRUE(status == 0 || status == 1);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(std::memcmp(s, "keep\0tail", 10), 0);

    // The maximum of an empty table leaves a zeroed buffer at 0.
    Exec("Delete From t");
    // An aggregate without rows still returns one row, holding NULL. The caller gets 0 just
    // because the variable started at 0, so it has to be set before each such query.
    int max = 0;
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select Max(i) From t");
        cursor.DefineByPos(1, &max, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.Execute(__LINE__, __FILE__);
        cursor.Fetch();
        cursor.Close();
    }));
    EXPECT_EQ(max, 0);
}

TEST_P(SqliteTest, LongTextsArriveCutAtTheirBufferAndNeverInsideACharacter) {
    Exec("Create Table t (s Text)");
    // One byte of the size goes to the final zero, so size 4 holds "abc" but cuts "abcdef". In
    // size 3 the text a, e-acute has 2 bytes of room, but needs 3; the half character is dropped
    // and "a" remains. In size 5 the 4-byte character just fits and the "z" after it is cut. A cut
    // shows in the status and not in the text.
    struct Case {
        const char* value;
        int size;
        const char* expected;
        short status;
    } cases[] = {
        {"abcdef", 4, "abc", ZRK::ZR_FETCH_ROW_WITH_INFO},
        {"abc", 4, "abc", ZRK::ZR_FETCH_ROW},
        {"", 4, "", ZRK::ZR_FETCH_ROW},
        {"abc", 1, "", ZRK::ZR_FETCH_ROW_WITH_INFO},
        {"a\xC3\xA9", 3, "a", ZRK::ZR_FETCH_ROW_WITH_INFO},  // a, e-acute
        {"a\xC3\xA9", 4, "a\xC3\xA9", ZRK::ZR_FETCH_ROW},
        {"ab\xE2\x82\xAC", 5, "ab", ZRK::ZR_FETCH_ROW_WITH_INFO},  // euro sign, 3 bytes
        {"ab\xE2\x82\xAC", 4, "ab", ZRK::ZR_FETCH_ROW_WITH_INFO},
        {"\xF0\x9F\x98\x80z", 4, "", ZRK::ZR_FETCH_ROW_WITH_INFO},  // 4-byte character
        {"\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80", ZRK::ZR_FETCH_ROW_WITH_INFO},
    };
    for (const Case& c : cases) {
        Exec("Delete From t");
        // The value is pasted straight into the SQL literal, so new cases must not contain a
        // single quote.
        Exec(std::string("Insert Into t Values ('") + c.value + "')");
        // The 8 extra bytes lie past the size given to the cursor and hold a known letter. A write
        // beyond the limit changes them without leaving the vector's memory.
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, 'X');
        int indicator = 0;
        short status = -1;
        ZrODBCCICursor cursor(&db);
        ASSERT_FALSE(Thrown([&] {
            cursor.Open(0);
            cursor.Prepare("Select s From t");
            cursor.DefineByPos(1, buffer.data(), c.size, &indicator, ZRK::ZR_ODBC_TEXT);
            cursor.Execute(__LINE__, __FILE__);
            status = cursor.Fetch();
            cursor.Close();
        }));
        EXPECT_EQ(status, c.status) << c.value << " in " << c.size;
        EXPECT_STREQ(buffer.data(), c.expected) << c.value << " in " << c.size;
        // Nothing is written past the stated size.
        for (std::size_t at = static_cast<std::size_t>(c.size); at < buffer.size(); ++at)
            EXPECT_EQ(buffer[at], 'X') << c.value << " in " << c.size;
    }
}

TEST_P(SqliteTest, PrepareOnceExecuteManyWithReboundValues) {
    Exec("Create Table t (i Integer, d Double, s Text)");
    ZrODBCCICursor cursor(&db);
    int i = 0;
    double d = 0;
    char s[32] = {};
    // A leftover 5 must not be taken for a length or a NULL mark. The cursor resets it, as the
    // check for 0 after the block shows.
    int indicator = 5;
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (?, ?, ?)");
        // Doubles come with 4 as their size; the type code decides.
        cursor.BindByPos(1, &i, 4, &indicator, ZRK::ZR_ODBC_INT);
        // The binding keeps the address and the value is read at Execute. One binding thus serves
        // all the runs below, and the variables have to stay alive until the last one.
        cursor.BindByPos(2, &d, 4, &indicator, ZRK::ZR_ODBC_DOUBLE);
        cursor.BindByPos(3, s, sizeof s, &indicator, ZRK::ZR_ODBC_TEXT);
        for (int row = 1; row <= 3; ++row) {
            i = row * 10;
            // Quarters are exact in binary, so both ways print "1.25" when the column is read back
            // as text.
            d = row + 0.25;
            std::snprintf(s, sizeof s, "row %d", row);
            cursor.Execute(__LINE__, __FILE__);
        }
        // The text is read up to its zero, whatever follows.
        std::memcpy(s, "ab\0zzzz", 8);
        // Only the text has changed since the third round, so the last expected row repeats 30 and
        // 3.25 next to "ab".
        cursor.Execute(__LINE__, __FILE__);
        cursor.Close();
    }));
    EXPECT_EQ(indicator, 0);
    const std::vector<std::vector<std::string>> expected = {{"10", "1.25", "row 1"},
                                                            {"20", "2.25", "row 2"},
                                                            {"30", "3.25", "row 3"},
                                                            {"30", "3.25", "ab"}};
    std::vector<std::vector<std::string>> rows;
    ZrODBCCICursor reader(&db);
    char c1[32], c2[32], c3[32];
    ASSERT_FALSE(Thrown([&] {
        reader.Open(0);
        reader.Prepare("Select i, d, s From t Order By rowid");
        // Numbers are defined as text here, which also tests that conversion, and the indicator
        // may be left out by passing null.
        reader.DefineByPos(1, c1, sizeof c1, nullptr, ZRK::ZR_ODBC_TEXT);
        reader.DefineByPos(2, c2, sizeof c2, nullptr, ZRK::ZR_ODBC_TEXT);
        reader.DefineByPos(3, c3, sizeof c3, nullptr, ZRK::ZR_ODBC_TEXT);
        reader.Execute(__LINE__, __FILE__);
        while (reader.Fetch() == 0) rows.push_back({c1, c2, c3});
        reader.Close();
    }));
    EXPECT_EQ(rows, expected);
}

TEST_P(SqliteTest, OneCursorServesSeveralStatementsInTurn) {
    Exec("Create Table t (a Integer)");
    ZrODBCCICursor cursor(&db);
    int value = 0;
    int indicator = 0;
    // Set as the last step of the block, so the final check proves that the block ran through and
    // didn't just stay free of exceptions.
    int counted = -1;
    ASSERT_FALSE(Thrown([&] {
        for (int round = 1; round <= 3; ++round) {
            cursor.Open(0);
            cursor.Prepare("Insert Into t Values (?)");
            // The loop variable itself is bound. That works because Execute and Close come before
            // it changes or goes out of scope.
            cursor.BindByPos(1, &round, 4, &indicator, ZRK::ZR_ODBC_INT);
            cursor.Execute(__LINE__, __FILE__);
            cursor.Close();
            cursor.Open(0);
            cursor.Prepare("Select Sum(a) From t");
            cursor.DefineByPos(1, &value, 4, &indicator, ZRK::ZR_ODBC_INT);
            cursor.Execute(__LINE__, __FILE__);
            EXPECT_EQ(cursor.Fetch(), 0);
            cursor.Close();
            cursor.Close();  // twice is harmless
            // The sum runs 1, 3, 6: after round 2 the table holds 1 and 2, and 2 * 3 / 2 is 3. A
            // binding left over from the round before would break the series.
            EXPECT_EQ(value, round * (round + 1) / 2);
        }
        // An update through a cursor that matches nothing still succeeds.
        cursor.Open(0);
        cursor.Prepare("Update t Set a = 0 Where a = 99");
        cursor.Execute(__LINE__, __FILE__);
        cursor.Close();
        counted = 1;
    }));
    EXPECT_EQ(counted, 1);
}

TEST_P(SqliteTest, DatabaseErrorsThrowAFilledExceptionAndLeaveTheCursorUsable) {
    Exec("Create Table t (a Integer Primary Key)");
    Exec("Insert Into t Values (1)");
    ZrODBCCICursor cursor(&db);
    int a = 1;
    int indicator = 0;

    // Execute isn't called here, so a missing table has to be reported by Prepare on both ways to
    // SQLite, not put off until the statement runs.
    auto prepare = Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select b From nowhere");
    });
    ASSERT_TRUE(prepare);
    // An SQLSTATE has five characters. The code itself isn't compared, since the two ways to
    // SQLite name errors differently.
    EXPECT_EQ(prepare->GetSqlState().size(), 5u);
    EXPECT_NE(prepare->GetContext().find("Select b From nowhere"), std::string::npos);
    EXPECT_NE(prepare->Describe().find(prepare->GetMessage()), std::string::npos);
    cursor.Close();

    auto execute = Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (?)");
        cursor.BindByPos(1, &a, 4, &indicator, ZRK::ZR_ODBC_INT);
        // The line and file given to Execute are there for the error report: they come back in the
        // context as "Src/MetaData/ZrMetaDatabase:321".
        cursor.Execute(321, "Src/MetaData/ZrMetaDatabase");
    });
    ASSERT_TRUE(execute);
    EXPECT_EQ(execute->GetSqlState().size(), 5u);
    EXPECT_NE(execute->GetContext().find("Insert Into t Values (?)"), std::string::npos);
    EXPECT_NE(execute->GetContext().find("Src/MetaData/ZrMetaDatabase:321"), std::string::npos);
    // The cursor's error is recorded on its connection as well, so code that holds just the
    // connection can still find it.
    EXPECT_NE(db.LastError().find(execute->GetSqlState()), std::string::npos);
    cursor.Close();

    // The same cursor runs the next statement as if nothing happened.
    a = 2;
    // Open, Prepare and BindByPos are all repeated, as Close ended the failed statement. Nothing
    // of its error may carry over.
    EXPECT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (?)");
        cursor.BindByPos(1, &a, 4, &indicator, ZRK::ZR_ODBC_INT);
        cursor.Execute(__LINE__, __FILE__);
        cursor.Close();
    }));
    EXPECT_EQ(db.ExecStatCount("Select Count(1) From t", "tests"), 2u);
}

TEST_P(SqliteTest, OneTextRunsOneStatementOrNone) {
    Exec("Create Table t (a Integer)");
    // The text is refused as a whole. Had the first insert run before the second was noticed, the
    // count below would be 1.
    EXPECT_FALSE(db.ExecUpdate("Insert Into t Values (1); Insert Into t Values (2)"));
    ZrODBCCICursor cursor(&db);
    // Prepare and Execute stand in one block, because the test leaves open which of them refuses
    // the text.
    EXPECT_TRUE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (3); Drop Table t");
        cursor.Execute(__LINE__, __FILE__);
    }));
    // ExecStatCount also gives 0 when its statement fails, for instance on a dropped table. The
    // check on the next line rules that out, and it looks at this last statement, not at the
    // failures before it.
    EXPECT_EQ(db.ExecStatCount("Select Count(1) From t", "tests"), 0u);
    EXPECT_FALSE(db.LastStatementFailed()) << "the table is still there";
}

TEST_P(SqliteTest, CursorsOfOneStatementTextRunSideBySide) {
    Exec("Create Table t (a Integer)");
    for (int a = 1; a <= 3; ++a) Exec("Insert Into t Values (" + std::to_string(a) + ")");
    const char* select = "Select a From t Order By a";
    ZrODBCCICursor outer(&db), inner(&db);
    int a = 0, b = 0;
    std::vector<int> pairs;
    ASSERT_FALSE(Thrown([&] {
        // Each cursor needs a position of its own although the texts are equal. If they shared
        // one, the inner loop would use up the outer one's rows and the list would end after the
        // first group.
        outer.Open(0);
        outer.Prepare(select);
        outer.DefineByPos(1, &a, 4, nullptr, ZRK::ZR_ODBC_INT);
        outer.Execute(__LINE__, __FILE__);
        while (outer.Fetch() == 0) {
            inner.Open(0);
            inner.Prepare(select);
            inner.DefineByPos(1, &b, 4, nullptr, ZRK::ZR_ODBC_INT);
            inner.Execute(__LINE__, __FILE__);
            while (inner.Fetch() == 0) pairs.push_back(a * 10 + b);
            // The inner cursor is reopened for each outer row and starts again from the first one:
            // outer row 2 gives 21, 22, 23.
            inner.Close();
        }
        // The select has to be finished before the table is dropped below, because SQLite refuses
        // to drop a table while a statement on the same connection is still reading it.
        outer.Close();
    }));
    EXPECT_EQ(pairs, (std::vector<int>{11, 12, 13, 21, 22, 23, 31, 32, 33}));

    // The same text after the table changed its shape reads the new shape.
    Exec("Drop Table t");
    // Column "a" has moved from first to second place. A result kept from the old table layout
    // would deliver the wrong column or fail, while a fresh reading gives 7.
    Exec("Create Table t (z Text, a Integer)");
    Exec("Insert Into t Values ('z', 7)");
    ASSERT_FALSE(Thrown([&] {
        outer.Open(0);
        outer.Prepare(select);
        outer.DefineByPos(1, &a, 4, nullptr, ZRK::ZR_ODBC_INT);
        outer.Execute(__LINE__, __FILE__);
        EXPECT_EQ(outer.Fetch(), 0);
        outer.Close();
    }));
    EXPECT_EQ(a, 7);
}

TEST_P(SqliteTest, MisuseThrowsWithItsOwnState) {
    Exec("Create Table t (a Integer)");
    int value = 0;
    // Each case breaks one rule and names the SQLSTATE it must yield. Size 0 for a text is an
    // error because not even the final zero would fit.
    struct Case {
        const char* name;
        const char* state;
        std::function<void(ZrODBCCICursor&)> misuse;
    } cases[] = {
        {"column 0", "07009", [&](ZrODBCCICursor& c) { c.DefineByPos(0, &value, 4, nullptr, 4); }},
        {"unknown type", "HY003",
         [&](ZrODBCCICursor& c) { c.DefineByPos(1, &value, 4, nullptr, 99); }},
        {"no buffer", "HY009",
         [&](ZrODBCCICursor& c) { c.DefineByPos(1, nullptr, 4, nullptr, 4); }},
        {"no text room", "HY090",
         [&](ZrODBCCICursor& c) { c.DefineByPos(1, &value, 0, nullptr, 10); }},
        {"parameter 0", "07009", [&](ZrODBCCICursor& c) { c.BindByPos(0, &value, 4, nullptr, 4); }},
        {"no value", "HY009", [&](ZrODBCCICursor& c) { c.BindByPos(1, nullptr, 4, nullptr, 4); }},
        {"fetch unexecuted", "HY010",
         [&](ZrODBCCICursor& c) {
             // Close takes away the prepared statement from the common preparation below, so the
             // next call comes out of order, which is what HY010 stands for.
             c.Close();
             c.Fetch();
         }},
        {"execute unprepared", "HY010",
         [&](ZrODBCCICursor& c) {
             c.Close();
             c.Execute(1, "x");
         }},
    };
    for (const Case& c : cases) {
        // A new cursor per case keeps one misuse from affecting the next. The statement has one
        // column and one parameter, so position 1 is valid for both and the error can come from
        // nothing but the broken argument.
        ZrODBCCICursor cursor(&db);
        auto thrown = Thrown([&] {
            cursor.Open(0);
            cursor.Prepare("Select a From t Where a = ?");
            c.misuse(cursor);
        });
        ASSERT_TRUE(thrown) << c.name;
        EXPECT_EQ(thrown->GetSqlState(), c.state) << c.name << ": " << thrown->Describe();
    }
    // A fetch after a statement without rows is the driver's error, thrown likewise.
    ZrODBCCICursor cursor(&db);
    // No particular state is asked for, because the two ways to SQLite needn't agree on one. What
    // counts is that the failure is thrown and not returned as an end of data.
    EXPECT_TRUE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (1)");
        cursor.Execute(__LINE__, __FILE__);
        cursor.Fetch();
    }));
}

TEST_P(BothPaths, CursorFailsCleanlyWhenItsConnectionIsGone) {
    zrtest::TempFile file("", ".db");
    // Held by pointer so that the test can destroy the connection while the cursor that was built
    // on it lives on.
    auto connection = std::make_unique<ZrODBCCIConnection>();
    ASSERT_TRUE(ConnectSqlite(*connection, file.Path(), GetParam()));
    ASSERT_TRUE(connection->ExecUpdate("Create Table t (a Integer)"));
    ASSERT_TRUE(connection->ExecUpdate("Insert Into t Values (1)"));

    ZrODBCCICursor cursor(connection.get());
    int a = 0;
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select a From t");
        cursor.DefineByPos(1, &a, 4, nullptr, ZRK::ZR_ODBC_INT);
        cursor.Execute(__LINE__, __FILE__);
    }));

    // Disconnected under the cursor: its calls throw "not connected".
    connection->DisConnect();
    auto fetch = Thrown([&] { cursor.Fetch(); });
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->GetSqlState(), "08003");
    // Close must not throw even without a connection, so that cleanup code can call it after any
    // failure. Here it answers 1.
    EXPECT_EQ(cursor.Close(), 1);

    // Reconnected, the same cursor works again.
    ASSERT_TRUE(ConnectSqlite(*connection, file.Path(), GetParam()));
    // The cursor follows the connection object, not one session: after the reconnect it needs a
    // new Open and Prepare, but doesn't have to be built again.
    EXPECT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select a From t");
        cursor.DefineByPos(1, &a, 4, nullptr, ZRK::ZR_ODBC_INT);
        cursor.Execute(__LINE__, __FILE__);
        EXPECT_EQ(cursor.Fetch(), 0);
        cursor.Close();
    }));
    EXPECT_EQ(a, 1);

    // Deleted under the cursor: every call throws or fails cleanly.
    ASSERT_FALSE(Thrown([&] {
        cursor.Open(0);
        cursor.Prepare("Select a From t");
    }));
    // Destroys the connection while the cursor has a prepared statement. The cursor must notice
    // this without touching the dead object, and then answers with 08003 as it does after a
    // disconnect.
    connection.reset();
    auto open = Thrown([&] { cursor.Open(0); });
    ASSERT_TRUE(open);
    EXPECT_EQ(open->GetSqlState(), "08003");
    EXPECT_TRUE(Thrown([&] { cursor.Execute(1, "x"); }));
    EXPECT_EQ(cursor.Close(), 1);

    // A cursor can be built on a null connection. The error comes with its first real call, not
    // from the constructor.
    ZrODBCCICursor orphan(nullptr);
    EXPECT_TRUE(Thrown([&] { orphan.Prepare("Select 1"); }));
    EXPECT_EQ(orphan.Close(), 1);
}

// The embedded default's driver text goes native, any other through ODBC;
// a failure's SQLSTATE tells the ways apart (the ODBC driver says HY000
// for all of them).
TEST(SqliteSelection, TheDriverTextChoosesTheWay) {
    // Case and surrounding spaces don't matter in the native name, as the second and third rows
    // show. A shared object's name goes through ODBC.
    const struct {
        const char* driver;
        const char* duplicateState;
    } cases[] = {
        {"SQLite3", "23000"},
        {"sqlite3", "23000"},
        {" SQLite3 ", "23000"},
        {"libsqlite3odbc.so", "HY000"},
    };
    for (const auto& c : cases) {
        zrtest::TempFile file("", ".db");
        ZrODBCCIConnection db;
        ASSERT_TRUE(db.DriverConnect(c.driver, "", file.Path().c_str(), "", "")) << c.driver;
        EXPECT_EQ(db.GetDbmsName(), "SQLite");
        ASSERT_TRUE(db.ExecUpdate("Create Table t (a Integer Primary Key)"));
        ASSERT_TRUE(db.ExecUpdate("Insert Into t Values (1)"));
        EXPECT_FALSE(db.ExecUpdate("Insert Into t Values (1)"));
        // The duplicate key is provoked just to read its state: 23000 comes from the native way
        // and HY000 from the driver. The native code 19 is the same for both, so it's the one to
        // use for telling errors apart whichever way is taken.
        EXPECT_EQ(db.LastSqlState(), c.duplicateState) << c.driver << ": " << db.LastError();
        EXPECT_EQ(db.LastNativeCode(), 19) << c.driver;  // SQLITE_CONSTRAINT either way
    }
}

// Runs the tests written on BothPaths once per driver text and names them through PathName, for
// instance with the ending "/Native".
INSTANTIATE_TEST_SUITE_P(Paths, BothPaths,
                         ::testing::Values(zrtest::kSqliteNative, zrtest::kSqliteOdbc), PathName);
// Parameters aren't inherited by a derived fixture, so SqliteTest needs an instantiation of its
// own. A new way to SQLite has to be added to both lists and to PathName, whose names must stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Paths, SqliteTest,
                         ::testing::Values(zrtest::kSqliteNative, zrtest::kSqliteOdbc), PathName);

}  // namespace
