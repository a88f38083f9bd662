// An SQLite store reached natively and the same store reached through the
// SQLite3 ODBC driver must be one store: what one way writes, the other
// reads, and both leave the very same values with the very same storage
// classes in the file. The file itself is read here with SQLite's own
// interface, the ground truth for both.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestStore.h"
#include "ZrMetaDatabase.h"
#include "ZrODBCCI.h"

namespace {

using ZRK::ZrODBCCIConnection;
using ZRK::ZrODBCCICursor;
using ZRK::ZrODBCCIException;

// The order matters in the document test, which walks this array and so leaves the natively
// written store's dump in files[0] and the ODBC one's in files[1].
const char* const kPaths[] = {zrtest::kSqliteNative, zrtest::kSqliteOdbc};

// Compares contents, as path is a std::string. Anything that isn't the native name maps to the
// native one, so only the two entries of kPaths make sense here.
std::string Other(const std::string& path) {
    return path == zrtest::kSqliteNative ? zrtest::kSqliteOdbc : zrtest::kSqliteNative;
}

// Every value of every row of a select, with its storage class, exactly as
// the file holds it: integers and texts as they are, doubles to the bit.
std::vector<std::string> Dump(const std::string& file, const std::string& select) {
    // The result is flat, with no row boundaries: column c of row r in a select of k columns sits
    // at r * k + c, both counted from 0. Callers must know k to index it.
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database that would
    // dump as no rows.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed all the
        // same; closing null does nothing.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file;
        return out;
    }
    // Stays null when the prepare fails. The failure is recorded without a return, the loop is
    // then skipped, finalizing null is harmless, and the connection is still closed.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << select << ": " << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            std::string value;
            switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    value = "integer " + std::to_string(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT: {
                    char exact[64];
                    // Hexadecimal floating point loses nothing, so two doubles that differ in
                    // their last bit give different strings, where a short decimal form could hide
                    // the difference.
                    std::snprintf(exact, sizeof exact, "real %a",
                                  sqlite3_column_double(statement, i));
                    value = exact;
                    break;
                }
                case SQLITE_TEXT:
                    // The length comes from SQLite rather than from a terminator, so a zero byte
                    // inside a text would show. An empty text gives "text " and stays distinct
                    // from "null".
                    value = "text " + std::string(reinterpret_cast<const char*>(
                                                      sqlite3_column_text(statement, i)),
                                                  sqlite3_column_bytes(statement, i));
                    break;
                case SQLITE_NULL: value = "null"; break;
                default: value = "blob"; break;
            }
            out.push_back(value);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

struct Value {
    int i;
    double d;
    std::string text;      // bound as a zero-terminated text in a 256-byte buffer
    std::string longText;  // bound by its length
};

std::vector<Value> Values() {
    std::string longText;
    // The size is tested before each append, so the text ends at or slightly above 200000 bytes.
    // Sizes here count UTF-8 bytes, not characters, and so does the substr cut below.
    for (int i = 0; longText.size() < 200000; ++i)
        longText += "Zeile " + std::to_string(i) + ": Grüße, 北京, \xF0\x9F\x97\xBA; ";
    return {
        {0, 0.0, "", ""},
        {-7, 0.1, "plain", "short"},
        {std::numeric_limits<int>::max(), 1.0 / 3, "Größe und Maß €", longText},
        {std::numeric_limits<int>::min(), 3.4028234663852886e38, "深圳市 地铁", "x"},
        {42, -1e-300, "emoji \xF0\x9F\x98\x80 at the end", longText.substr(1, 70001)},
        {1, 8.85, "it's \"quoted\"", std::string(300, 'a')},
    };
}

// Returns void because the fatal ASSERT macros need it. They leave only this function, so the
// calling test goes on and notices missing rows by the size of its dump.
void Write(const char* driver, const std::string& file) {
    ZrODBCCIConnection db;
    ASSERT_TRUE(db.DriverConnect(driver, "", file.c_str(), "", "")) << db.LastError();
    // SQLite derives a column's affinity from its declared type: float gives REAL, so even a whole
    // number such as 0.0 comes back as a real, and varchar and text give TEXT.
    ASSERT_TRUE(db.ExecUpdate(
        "Create Table t (n int, i int, d float, s varchar(255), l text, e varchar(10))"))
        << db.LastError();
    // Works on the connection above and, being declared after it, is destroyed before it.
    ZrODBCCICursor cursor(&db);
    int n = 0, i = 0, indicator = 0;
    double d = 0;
    char s[256];
    std::string l;
    // One byte, the terminator alone, so sizeof e is 1. The column must end up holding an empty
    // text, not a null.
    char e[] = "";
    try {
        cursor.Open(0);
        cursor.Prepare("Insert Into t Values (?, ?, ?, ?, ?, ?)");
        for (const Value& value : Values()) {
            // Runs from 1 and is stored as the key the later selects order by, so that row order
            // in a dump matches the order of Values().
            ++n;
            i = value.i;
            d = value.d;
            std::snprintf(s, sizeof s, "%s", value.text.c_str());
            // Assigning a longer text may move the string's buffer, and its size changes from row
            // to row, so the binds are repeated before each execution of the statement prepared
            // once above.
            l = value.longText;
            cursor.BindByPos(1, &n, sizeof n, &indicator, ZRK::ZR_ODBC_INT);
            cursor.BindByPos(2, &i, sizeof i, &indicator, ZRK::ZR_ODBC_INT);
            // The size passed is 4 although d takes more. The test expects the complete double in
            // the file, so the type constant has to decide how much is read: 0.1 cut to a float
            // would differ, and -1e-300 would become zero.
            cursor.BindByPos(3, &d, 4, &indicator, ZRK::ZR_ODBC_DOUBLE);
            cursor.BindByPos(4, s, sizeof s, &indicator, ZRK::ZR_ODBC_TEXT);
            // For an empty string &l[0] still refers to its terminator, so the first row binds a
            // valid address with length 0.
            cursor.BindByPos(5, &l[0], static_cast<int>(l.size()), &indicator,
                             ZRK::ZR_ODBC_LONG_TEXT);
            cursor.BindByPos(6, e, sizeof e, &indicator, ZRK::ZR_ODBC_TEXT);
            cursor.Execute(__LINE__, __FILE__);
        }
        cursor.Close();
    } catch (ZrODBCCIException* thrown) {
        // Exceptions are thrown as pointers and the handler owns them: the description is taken
        // first, then the object is deleted.
        ADD_FAILURE() << driver << ": " << thrown->Describe();
        delete thrown;
    }
}

// The rows as a reader sees them through the access layer.
std::vector<std::string> Read(const char* driver, const std::string& file) {
    std::vector<std::string> rows;
    ZrODBCCIConnection db;
    if (!db.DriverConnectForReading(driver, "", file.c_str(), "", "")) {
        ADD_FAILURE() << db.LastError();
        return rows;
    }
    ZrODBCCICursor cursor(&db);
    int i = 0;
    double d = 0;
    char s[256];
    std::string l;
    try {
        cursor.Open(0);
        // Four columns are selected but only three get a fixed buffer. The long text, up to some
        // 200000 bytes, is fetched by position for each row after Fetch has moved to it.
        cursor.Prepare("Select i, d, s, l From t Order By n");
        cursor.DefineByPos(1, &i, sizeof i, nullptr, ZRK::ZR_ODBC_INT);
        cursor.DefineByPos(2, &d, sizeof d, nullptr, ZRK::ZR_ODBC_DOUBLE);
        cursor.DefineByPos(3, s, sizeof s, nullptr, ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        while (cursor.Fetch() == ZRK::ZR_FETCH_ROW) {
            cursor.GetLongText(4, l);
            char number[64];
            // Seventeen significant digits tell any two different doubles apart. The second row,
            // read exactly, becomes "-7 0.10000000000000001 plain|short".
            std::snprintf(number, sizeof number, "%d %.17g ", i, d);
            rows.push_back(number + std::string(s) + "|" + l);
        }
        cursor.Close();
    } catch (ZrODBCCIException* thrown) {
        ADD_FAILURE() << driver << ": " << thrown->Describe();
        delete thrown;
    }
    return rows;
}

TEST(SqlitePaths, BoundValuesAreStoredAlikeAndReadAlikeEitherWay) {
    zrtest::TempFile native("", ".db"), odbc("", ".db");
    // Whatever lies at the two paths is removed, so each way has to create its own database file.
    std::remove(native.Path().c_str());
    std::remove(odbc.Path().c_str());
    Write(zrtest::kSqliteNative, native.Path());
    Write(zrtest::kSqliteOdbc, odbc.Path());

    const std::string all = "Select n, i, d, s, l, e From t Order By n";
    const std::vector<Value> values = Values();
    const std::vector<std::string> stored = Dump(native.Path(), all);
    // Six columns for each of six values make 36 entries. This must be fatal, since the indexing
    // below would otherwise run past the end.
    ASSERT_EQ(stored.size(), 6 * values.size());
    // Compared whole, not printed: the long texts run to 200 kB.
    EXPECT_TRUE(stored == Dump(odbc.Path(), all)) << "the files differ";
    // What was bound is what the file holds: an integer, a double, texts.
    for (std::size_t row = 0; row < values.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        const Value& value = values[row];
        char exact[64];
        std::snprintf(exact, sizeof exact, "real %a", value.d);
        // Offset 0 of each row is n, so the checked values start at 1. For row = 1 the entries are
        // 6 to 11, and entry 7 must be "integer -7".
        EXPECT_EQ(stored[row * 6 + 1], "integer " + std::to_string(value.i));
        EXPECT_EQ(stored[row * 6 + 2], exact);
        EXPECT_EQ(stored[row * 6 + 3], "text " + value.text);
        EXPECT_TRUE(stored[row * 6 + 4] == "text " + value.longText);
        EXPECT_EQ(stored[row * 6 + 5], "text ");
    }
    // Each reader reads a file the same whichever way it was written.
    for (const char* reader : kPaths) {
        SCOPED_TRACE(reader);
        const std::vector<std::string> fromNative = Read(reader, native.Path());
        // Two failed reads would both give empty lists and compare equal; the count rules that
        // out.
        EXPECT_EQ(fromNative.size(), values.size());
        // Compares two files through one reader, never two readers with each other, because the
        // driver's rounding of doubles would make those differ.
        EXPECT_TRUE(fromNative == Read(reader, odbc.Path())) << "read differently";
    }
}

// Where the ways differ on purpose: natively a double reads back to the bit
// (the driver rounds it to 15 digits on the way), and a failure's SQLSTATE
// tells its kind (the driver says HY000 for every one), the native code
// being SQLite's primary code either way.
TEST(SqlitePaths, NativelyDoublesReadExactlyAndFailuresTellTheirKind) {
    zrtest::TempFile file("", ".db");
    ZrODBCCIConnection db;
    ASSERT_TRUE(db.DriverConnect(zrtest::kSqliteNative, "", file.Path().c_str(), "", ""));
    ASSERT_TRUE(db.ExecUpdate("Create Table t (a Integer Primary Key, d float)"));
    ASSERT_TRUE(db.ExecUpdate("Insert Into t Values (1, 0.1 + 0.2)"));
    double d = 0;
    ZrODBCCICursor cursor(&db);
    try {
        cursor.Open(0);
        cursor.Prepare("Select d From t");
        cursor.DefineByPos(1, &d, sizeof d, nullptr, ZRK::ZR_ODBC_DOUBLE);
        cursor.Execute(__LINE__, __FILE__);
        EXPECT_EQ(cursor.Fetch(), ZRK::ZR_FETCH_ROW);
        cursor.Close();
    } catch (ZrODBCCIException* thrown) {
        ADD_FAILURE() << thrown->Describe();
        delete thrown;
    }
    // Exact equality is meant, without tolerance. The sum is 0.30000000000000004, and rounding to
    // 15 digits would give 0.3, a different double.
    EXPECT_EQ(d, 0.1 + 0.2);

    // The first statement repeats key 1, inserted above, and breaks the constraint. The other
    // three share native code 1, so only the SQLSTATE separates bad syntax, a missing table and a
    // missing column. Primary codes are the low byte of SQLite's extended ones: a primary key
    // conflict is 1555 extended, and 1555 & 255 = 19.
    const struct {
        const char* statement;
        const char* state;
        int native;
    } failures[] = {
        {"Insert Into t Values (1, 0)", "23000", 19},
        {"Insrt Into t Values (2, 0)", "42000", 1},
        {"Select x From nowhere", "42S02", 1},
        {"Select missing From t", "42S22", 1},
    };
    for (const auto& failure : failures) {
        EXPECT_FALSE(db.ExecUpdate(failure.statement));
        EXPECT_EQ(db.LastSqlState(), failure.state) << failure.statement << ": " << db.LastError();
        EXPECT_EQ(db.LastNativeCode(), failure.native) << failure.statement;
    }
    ZrODBCCIConnection reader;
    ASSERT_TRUE(reader.DriverConnectForReading(zrtest::kSqliteNative, "", file.Path().c_str(), "",
                                               ""));
    // Key 3 is unused and the statement is well formed, so the refusal can only come from the
    // connection being opened for reading.
    EXPECT_FALSE(reader.ExecUpdate("Insert Into t Values (3, 0)"));
    EXPECT_EQ(reader.LastSqlState(), "25006") << reader.LastError();
    EXPECT_EQ(reader.LastNativeCode(), 8);
    ZrODBCCIConnection nowhere;
    EXPECT_FALSE(nowhere.DriverConnect(zrtest::kSqliteNative, "", "/nonexistent-dir/x.db", "", ""));
    // The state and code stay readable on a connection that was never established.
    EXPECT_EQ(nowhere.LastSqlState(), "08001") << nowhere.LastError();
    EXPECT_EQ(nowhere.LastNativeCode(), 14);
}

// Import and export each build a new source from the same server text, so a document has to be
// found again by what the record says, not by the identity of the object.
std::unique_ptr<ZRK::ZrDataSource> Source(const std::string& server) {
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kServerNamed;
    record.server = server.c_str();
    return std::make_unique<ZRK::ZrDataSource>(record, "paths");
}

// The engine type is the same for both ways; the driver string alone selects between them.
TAVO::TavoDsConnection StoreRecord(const std::string& driver, const std::string& file) {
    TAVO::TavoDsConnection store;
    store.engineType = ZRK::ZrMtEngine::kSqlServer;
    store.driver = driver.c_str();
    store.database = file.c_str();
    return store;
}

// Import and export both follow this order, so their results can be compared position by position.
// Its length also sets how many KyMetaData_ tables are dumped.
const char* const kDocuments[] = {"iso19139_utf8.xml", "iso19139_latin1.xml", "gb2312.xml",
                                  "worked_example.xml"};

// Stores every document through one way; the exports as that way reads them.
std::vector<std::string> ImportAll(const std::string& driver, const std::string& file) {
    std::vector<std::string> exports;
    ZRK::ZrMetaDatabase db;
    TAVO::TavoDsConnection store = StoreRecord(driver, file);
    if (!db.CreateMtDataBase(store)) {
        ADD_FAILURE() << driver << ": " << db.GetLastError().Cstr();
        return exports;
    }
    for (const char* document : kDocuments) {
        auto source = Source(std::string("/data/") + document);
        TAVO::TavoString path = zrtest::Fixture(document).c_str();
        EXPECT_EQ(db.ImportMetaData(source.get(), path), 1)
            << driver << " " << document << ": " << db.GetLastError().Cstr();
        // Appended even when the import failed, so the list keeps one entry per document and
        // positions stay aligned.
        exports.push_back(db.ExportMetaData(source.get()).Str());
    }
    return exports;
}

// Opens the existing store for reading and imports nothing, so what it returns comes from what the
// other way left in the file.
std::vector<std::string> ExportAll(const std::string& driver, const std::string& file) {
    std::vector<std::string> exports;
    ZRK::ZrMetaDatabase db;
    TAVO::TavoDsConnection store = StoreRecord(driver, file);
    if (!db.OpenMtDataBaseForReading(store)) {
        ADD_FAILURE() << driver << ": " << db.GetLastError().Cstr();
        return exports;
    }
    for (const char* document : kDocuments) {
        auto source = Source(std::string("/data/") + document);
        exports.push_back(db.ExportMetaData(source.get()).Str());
    }
    return exports;
}

TEST(SqlitePaths, ADocumentStoredOneWayIsTheSameDocumentTheOtherWay) {
    std::vector<std::string> files;
    for (const char* writer : kPaths) {
        SCOPED_TRACE(std::string("written ") + writer);
        zrtest::TempFile file("", ".db");
        std::remove(file.Path().c_str());
        const std::vector<std::string> written = ImportAll(writer, file.Path());
        ASSERT_EQ(written.size(), std::size(kDocuments));
        // Empty exports from both ways would compare equal below, so emptiness is checked
        // separately.
        for (const std::string& exported : written) EXPECT_FALSE(exported.empty());
        EXPECT_TRUE(ExportAll(Other(writer), file.Path()) == written) << "exported differently";
        // The rows and the content kept beside them, as the file holds them.
        std::vector<std::string> dump;
        // The tables are numbered from 1, one for each imported document. Ordering by KyRID keeps
        // the dump independent of the order in which SQLite would happen to return rows.
        for (int table = 1; table <= static_cast<int>(std::size(kDocuments)); ++table) {
            const std::vector<std::string> rows =
                Dump(file.Path(), "Select * From KyMetaData_" + std::to_string(table) +
                                      " Order By KyRID");
            EXPECT_FALSE(rows.empty());
            dump.insert(dump.end(), rows.begin(), rows.end());
        }
        const std::vector<std::string> kept =
            Dump(file.Path(), "Select * From KyMtExactContent Order By KyMtTableName, KyRID");
        dump.insert(dump.end(), kept.begin(), kept.end());
        const std::vector<std::string> registered =
            Dump(file.Path(), "Select KyMtDsID, KyMtTableName, KyMtConnectName, KyMtState "
                              "From KyMtDSRegister Order By KyMtDsID");
        // One row per document with four selected columns: 4 * 4 = 16 entries.
        EXPECT_EQ(registered.size(), std::size(kDocuments) * 4);
        dump.insert(dump.end(), registered.begin(), registered.end());
        std::string joined;
        for (const std::string& value : dump) joined += value + "\n";
        // Kept as a string outside the loop, because the temporary file object ends with each pass
        // and the two stores are compared only afterwards.
        files.push_back(joined);
    }
    // Fatal, as both entries are indexed next.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
}

}  // namespace
