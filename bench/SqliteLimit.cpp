/*
 * Times bare SQLite calls for writing a set of rows and for reading them back, with no layer of
 * the library in between. Each of the two entry points opens its own connection, does its work and
 * returns a LimitResult; the first failing step puts its message in the error field and ends the
 * run. The insert creates the table, so it has to run before the select on the same file.
 * Connections and statements are held by owning pointers, and a statement must be finalized before
 * its connection closes, which is why the connection is declared first.
 */
#include "SqliteLimit.h"

#include <sqlite3.h>

#include <memory>

#include "BenchClock.h"

namespace zrbench {

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Db OpenDb(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    // SQLite can hand back a handle even when opening fails, and that handle must still be closed,
    // so ownership is taken before the result code is looked at. The message is read from the
    // handle before reset closes it.
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory");
        db.reset();
    }
    return db;
}

// On failure the raw pointer stays null, so the returned Statement tests false; callers check that
// rather than the error text.
Statement PrepareStatement(sqlite3* db, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        error = sql + ": " + sqlite3_errmsg(db);
    return Statement(raw);
}

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = sql + ": " + sqlite3_errmsg(db);
    return false;
}

// Returns -1 when the count cannot be had, which keeps a failure apart from an empty table's 0.
// The name is joined into the SQL because SQLite cannot bind a table name as a parameter.
long long CountRows(sqlite3* db, const std::string& tableName, std::string& error) {
    Statement count = PrepareStatement(db, "Select Count(1) From " + tableName, error);
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(count.get(), 0);
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
// unchanged until the parameter is bound again or the statement is finalized. Positions count from
// 1, unlike result columns, which count from 0.
void BindText(sqlite3_stmt* statement, int position, const std::string& text) {
    sqlite3_bind_text(statement, position, text.c_str(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

bool InsertAll(sqlite3* db, const std::string& tableName, const std::vector<Row>& rows,
               std::string& error) {
    Statement insert = PrepareStatement(
        db,
        "Insert Into " + tableName +
            "(KyRID,KyMtDataName,KyMtParentName,KyMtChildName,KyMtName,KyMtAttriButeName,"
            "KyMtAttriButeValue,KyMtLevel,KyMtNO,KyMtnDs,KyMtValueStr) "
            "Values(?,?,?,?,?,?,?,?,?,?,?)",
        error);
    if (!insert) return false;
    for (const Row& row : rows) {
        sqlite3_stmt* s = insert.get();
        sqlite3_bind_int(s, 1, row.rid);
        BindText(s, 2, row.dataName);
        BindText(s, 3, row.parentName);
        BindText(s, 4, row.childName);
        BindText(s, 5, row.name);
        BindText(s, 6, row.attribNames);
        BindText(s, 7, row.attribValues);
        sqlite3_bind_int(s, 8, row.level);
        sqlite3_bind_int(s, 9, row.itemNo);
        sqlite3_bind_int(s, 10, row.dsFlag);
        BindText(s, 11, row.value);
        if (sqlite3_step(s) != SQLITE_DONE) {
            error = std::string("insert: ") + sqlite3_errmsg(db);
            return false;
        }
        // A stepped statement refuses new bindings until it is reset. Reset keeps the old values,
        // but the next row overwrites all eleven.
        sqlite3_reset(s);
    }
    return true;
}

}  // namespace

LimitResult InsertThroughCApi(const std::string& dbPath, const std::string& createStatement,
                              const std::string& tableName, const std::vector<Row>& rows) {
    LimitResult result;
    Db db = OpenDb(dbPath, result.error);
    // The durability the library's store has: a write-ahead log (which the
    // library sets on a file it makes) synced at checkpoints, not at every
    // commit (which it sets on every connection). With the default rollback
    // journal the limit would pay a sync per commit and write each page once
    // where the store's log writes it twice, which is no like-for-like bound.
    if (!db || !Exec(db.get(), "PRAGMA journal_mode=WAL", result.error) ||
        !Exec(db.get(), "PRAGMA synchronous=NORMAL", result.error) ||
        !Exec(db.get(), createStatement, result.error))
        return result;

    const Stopwatch watch;
    if (!Exec(db.get(), "Begin", result.error)) return result;
    if (!InsertAll(db.get(), tableName, rows, result.error)) {
        Exec(db.get(), "Rollback", result.error);
        return result;
    }
    if (!Exec(db.get(), "Commit", result.error)) return result;
    result.seconds = watch.Seconds();
    // Counted after the time is taken, so checking the table adds nothing to the figure. The count
    // covers the whole table, not just this call's rows.
    result.rows = CountRows(db.get(), tableName, result.error);
    return result;
}

LimitResult SelectThroughCApi(const std::string& dbPath, const std::string& tableName) {
    LimitResult result;
    Db db = OpenDb(dbPath, result.error);
    if (!db) return result;
    const Stopwatch watch;
    Statement select = PrepareStatement(
        db.get(),
        "Select KyMtName,KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue,KyMtParentName,"
        "KyMtLevel From " + tableName + " Where KyMtnDs = 1 Order by KyRID ASC",
        result.error);
    if (!select) return result;
    // The texts are copied out as a caller would, so the select is not cheaper
    // than reading the rows for real.
    std::string sink;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        for (int column = 0; column < 5; ++column) {
            const unsigned char* text = sqlite3_column_text(select.get(), column);
            // A NULL column comes back as a null pointer, which a string cannot be assigned from,
            // so it is read as empty text.
            sink.assign(text ? reinterpret_cast<const char*>(text) : "");
        }
        sink += static_cast<char>(sqlite3_column_int(select.get(), 5));
        ++result.rows;
    }
    // The loop ends on any code other than a row, and only SQLITE_DONE means the result was read
    // to its end. After an error, rows holds the number delivered before it.
    if (rc != SQLITE_DONE) result.error = std::string("select: ") + sqlite3_errmsg(db.get());
    result.seconds = watch.Seconds();
    return result;
}

}  // namespace zrbench
