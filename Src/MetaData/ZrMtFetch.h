#ifndef ZR_MT_FETCH_H
#define ZR_MT_FETCH_H

// Fetch buffers and row loops, shared by every operation that reads the
// store through a cursor.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "TavoString.h"
#include "ZrMetaData.h"
#include "ZrMtDialect.h"
#include "ZrMtStoreError.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

// The kinds of record, as recordKind holds them.
constexpr int kDatasourceRecord = 0;
constexpr int kDatasetRecord = 1;

// Status 1 still delivers a row: a text arrived cut to its buffer.
inline bool IsRow(short status) {
    return status == ZR_FETCH_ROW || status == ZR_FETCH_ROW_WITH_INFO;
}

// The first column of a count statement, 0 when it fails. A count beyond the
// 32-bit range reads as negative, and so as no row.
inline int CountRows(ZrODBCCIConnection* connection, const TAVO::TavoString& statement) {
    return static_cast<int>(connection->ExecStatCount(statement, kStoreSource));
}

inline bool HasRows(ZrODBCCIConnection* connection, const TAVO::TavoString& statement) {
    return CountRows(connection, statement) >= 1;
}

// Whether a count statement finds any row, telling a count the store could
// not run (false, with its message in error) from a count of 0 (true, none).
inline bool CheckRows(ZrODBCCIConnection* connection, const TAVO::TavoString& statement,
                      bool& any, TAVO::TavoString& error) {
    any = HasRows(connection, statement);
    if (any || !connection->LastStatementFailed()) return true;
    error = TAVO::TavoString(connection->LastError().c_str());
    return false;
}

// Metadata tables searched by one statement, a Union of one Select for each:
// a search through every table then costs the store a round trip per group
// of small tables, not per table (SQLite allows 500 terms in a compound).
constexpr int kTablesPerStatement = 50;

// Calls run(first, end) for each group of at most kTablesPerStatement of
// count tables, in order; false when a group's run fails (the rest are not
// run).
template <typename Run>
bool ForEachTableBatch(std::size_t count, Run run) {
    const auto perStatement = static_cast<std::size_t>(kTablesPerStatement);
    for (std::size_t first = 0; first < count; first += perStatement)
        if (!run(first, std::min(count, first + perStatement))) return false;
    return true;
}

// Up to this many datasources, what the registers hold of them is read by
// their tables' names, in one statement; past it, whole (as many statements,
// each reading more).
constexpr std::size_t kTablesReadByName = kTablesPerStatement;

// A statement for a cursor of its own, with the caller's source position for
// the access layer's diagnostics. Its "?" take the texts of parameters in
// order: a statement whose text names no value is compiled once per
// connection and kept (the embedded store keeps its recent statements).
struct Select {
    ZrODBCCIConnection* connection;
    const TAVO::TavoString& text;
    int sourceLine;
    const char* sourcePath = kStoreSource;
    const std::vector<TAVO::TavoString>* parameters = nullptr;
};

// Result buffers are objects with Define(cursor), which defines their columns
// from position 1 on, and Clear(), which readies them for the next row.

// A zeroed text buffer of Size bytes, terminating zero included. Cleared after
// every row so that a NULL column reads as the empty text.
template <int Size>
class TextBuffer {
public:
    TextBuffer() { Clear(); }
    void Clear() { std::memset(bytes_, 0, sizeof bytes_); }
    void Define(ZrODBCCICursor& cursor, int position = 1) {
        cursor.DefineByPos(position, bytes_, Size, &indicator_, ZR_ODBC_TEXT);
    }
    TAVO::TavoString Text() const { return TAVO::TavoString(bytes_); }

private:
    char bytes_[Size];
    int indicator_ = 0;
};

// A whole number in column 1. A NULL keeps the value before it.
class IntBuffer {
public:
    void Clear() {}
    void Define(ZrODBCCICursor& cursor) {
        cursor.DefineByPos(1, &value_, sizeof value_, &indicator_, ZR_ODBC_INT);
    }
    int Value() const { return value_; }

private:
    int value_ = 0;
    int indicator_ = 0;
};

// For a statement whose rows matter only by being there.
struct NoColumns {
    void Clear() {}
    void Define(ZrODBCCICursor&) {}
};

// A metadata table's name and a name its rows hold (a dataset's, an item's):
// the two text columns of the row.
struct TableAndName {
    TextBuffer<kTableNameWidth + 1> table;
    TextBuffer<kNameWidth + 1> name;
    void Clear() {
        table.Clear();
        name.Clear();
    }
    void Define(ZrODBCCICursor& cursor) {
        table.Define(cursor, 1);
        name.Define(cursor, 2);
    }
};

// The two text columns of TableAndName, then a whole number in column 3 (a
// NULL reads as 0).
struct TableNameAndNumber {
    TableAndName texts;
    int number = 0;
    int indicator = 0;
    void Clear() {
        texts.Clear();
        number = 0;
    }
    void Define(ZrODBCCICursor& cursor) {
        texts.Define(cursor);
        cursor.DefineByPos(3, &number, sizeof number, &indicator, ZR_ODBC_INT);
    }
};

namespace detail {

// Opens, prepares, defines and executes select, then lets readRows fetch. A
// database error is taken over into error and gives false. Anything else
// thrown passes to the caller; the cursor closes itself on the way.
template <typename Columns, typename ReadRows>
bool RunSelect(const Select& select, Columns& columns, ReadRows readRows, TAVO::TavoString& error) {
    ZrODBCCICursor cursor(select.connection);
    try {
        cursor.Open(0);
        cursor.Prepare(select.text);
        if (select.parameters) {
            int position = 1;
            for (const TAVO::TavoString& value : *select.parameters)
                cursor.BindByPos(position++, const_cast<char*>(value.Cstr()), 0, nullptr, ZR_ODBC_TEXT);
        }
        columns.Define(cursor);
        cursor.Execute(select.sourceLine, select.sourcePath);
        readRows(cursor);
        cursor.Close();
        return true;
    } catch (ZrODBCCIException* thrown) {
        error = TakeDatabaseError(thrown);
        cursor.Close();
        return false;
    }
}

}  // namespace detail

// Runs select and calls row() with each row in columns. False on a database
// error (described in error); what row() did before it stays done.
template <typename Columns, typename Row>
bool ForEachRow(const Select& select, Columns& columns, Row row, TAVO::TavoString& error) {
    return detail::RunSelect(
        select, columns,
        [&](ZrODBCCICursor& cursor) {
            while (IsRow(cursor.Fetch())) {
                row();
                columns.Clear();
            }
        },
        error);
}

// Runs select and fetches its first row into columns; found says whether one
// came (columns are left as they were when none did). False on a database
// error, described in error.
template <typename Columns>
bool ReadFirstRow(const Select& select, Columns& columns, bool& found, TAVO::TavoString& error) {
    return detail::RunSelect(
        select, columns, [&](ZrODBCCICursor& cursor) { found = IsRow(cursor.Fetch()); }, error);
}

template <typename Columns>
bool ReadFirstRow(const Select& select, Columns& columns, TAVO::TavoString& error) {
    bool found = false;
    return ReadFirstRow(select, columns, found, error);
}

// The columns of a datasource register row: KyMtDsType and KyMtConnectName,
// then KyMtDsDescriber, KyMtTableName and KyMtState where the statement
// selects them, in that order. A NULL type keeps the value of the row before it.
class DsRegisterColumns {
public:
    enum Selected { kDescriber = 1, kTable = 2, kState = 4 };

    explicit DsRegisterColumns(int selected) : selected_(selected) {}

    void Define(ZrODBCCICursor& cursor) {
        cursor.DefineByPos(1, &dsType_, sizeof dsType_, &indicator_, ZR_ODBC_INT);
        identity_.Define(cursor, 2);
        int position = 3;
        if (selected_ & kDescriber) describer_.Define(cursor, position++);
        if (selected_ & kTable) table_.Define(cursor, position++);
        if (selected_ & kState)
            cursor.DefineByPos(position, &state_, sizeof state_, &indicator_, ZR_ODBC_INT);
    }
    void Clear() {
        identity_.Clear();
        describer_.Clear();
        table_.Clear();
    }
    // The type, the identity and the selected texts of the row.
    void CopyTo(ZrDsMetaData& record) const {
        record.dsType = dsType_;
        record.connectName = identity_.Text();
        if (selected_ & kDescriber) record.dsDescriber = describer_.Text();
        if (selected_ & kTable) record.tableName = table_.Text();
        if (selected_ & kState) record.registerState = state_;
    }

private:
    int selected_;
    int dsType_ = 0;
    int state_ = 0;
    int indicator_ = 0;
    TextBuffer<kIdentityWidth> identity_;
    TextBuffer<kDescriberWidth> describer_;
    TextBuffer<kTableNameWidth> table_;
};

// The columns of a dataset register row: KyMtTableName, KyMtDtName and
// KyMtDtType where the statement selects them, in that order, then
// KyRecordCount, KyLeft, KyRight, KyTop and KyBottom, and KyMtState where the
// statement selects it. A NULL number keeps the
// value of the row before it, as the access layer leaves the buffer untouched.
class DtRegisterColumns {
public:
    enum Selected { kTable = 1, kName = 2, kType = 4, kState = 8 };

    explicit DtRegisterColumns(int selected) : selected_(selected) {}

    // From position first on: 1 unless the statement selects other columns before.
    void Define(ZrODBCCICursor& cursor, int first = 1) {
        int position = first;
        if (selected_ & kTable) table_.Define(cursor, position++);
        if (selected_ & kName) name_.Define(cursor, position++);
        if (selected_ & kType) DefineNumber(cursor, position++, &dtType_, ZR_ODBC_INT);
        DefineNumber(cursor, position++, &recordCount_, ZR_ODBC_INT);
        DefineNumber(cursor, position++, &left_, ZR_ODBC_DOUBLE);
        DefineNumber(cursor, position++, &right_, ZR_ODBC_DOUBLE);
        DefineNumber(cursor, position++, &top_, ZR_ODBC_DOUBLE);
        DefineNumber(cursor, position++, &bottom_, ZR_ODBC_DOUBLE);
        if (selected_ & kState) DefineNumber(cursor, position, &state_, ZR_ODBC_INT);
    }
    void Clear() {
        table_.Clear();
        name_.Clear();
    }
    TAVO::TavoString Table() const { return table_.Text(); }
    // The selected name and type, the record count and the bounds of the row.
    void CopyTo(ZrDtMetaData& record) const {
        if (selected_ & kName) record.dataName = name_.Text();
        if (selected_ & kType) record.dtType = dtType_;
        record.recordCount = recordCount_;
        record.boundLeft = left_;
        record.boundRight = right_;
        record.boundTop = top_;
        record.boundBottom = bottom_;
        if (selected_ & kState) record.registerState = state_;
    }

private:
    template <typename Number>
    void DefineNumber(ZrODBCCICursor& cursor, int position, Number* number, int typeCode) {
        cursor.DefineByPos(position, number, sizeof *number, &indicator_, typeCode);
    }

    int selected_;
    TextBuffer<kTableNameWidth> table_;
    TextBuffer<kDatasetNameWidth> name_;
    int dtType_ = 0;
    int recordCount_ = 0;
    double left_ = 0.0;
    double right_ = 0.0;
    double top_ = 0.0;
    double bottom_ = 0.0;
    int state_ = 0;
    int indicator_ = 0;
};

}  // namespace mt
}  // namespace ZRK

#endif
