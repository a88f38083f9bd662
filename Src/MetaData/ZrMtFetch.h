#ifndef ZR_MT_FETCH_H
#define ZR_MT_FETCH_H

// Fetch buffers and row loops shared by the listing and the queries.

#include <cstring>

#include "TavoArray.h"
#include "TavoString.h"
#include "ZrMetaData.h"
#include "ZrMtDialect.h"
#include "ZrMtStoreError.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

// Status 1 still delivers a row: a text arrived cut to its buffer.
inline bool IsRow(short status) {
    return status == ZR_FETCH_ROW || status == ZR_FETCH_ROW_WITH_INFO;
}

// A zeroed text buffer of Size bytes, terminating zero included. Cleared after
// every row so that a NULL column reads as the empty text.
template <int Size>
class TextBuffer {
public:
    TextBuffer() { Clear(); }
    void Clear() { std::memset(bytes_, 0, sizeof bytes_); }
    void Define(ZrODBCCICursor& cursor, int position) {
        cursor.DefineByPos(position, bytes_, Size, &indicator_, ZR_ODBC_TEXT);
    }
    TAVO::TavoString Text() const { return TAVO::TavoString(bytes_); }

private:
    char bytes_[Size];
    int indicator_ = 0;
};

// The numbers of a dataset register row. A NULL number keeps the value of the
// row before it, as the access layer leaves the buffer untouched.
struct DtNumbers {
    int dtType = 0;
    int recordCount = 0;
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    int indicator = 0;

    void DefineType(ZrODBCCICursor& cursor, int position) {
        cursor.DefineByPos(position, &dtType, sizeof dtType, &indicator, ZR_ODBC_INT);
    }
    void DefineCount(ZrODBCCICursor& cursor, int position) {
        cursor.DefineByPos(position, &recordCount, sizeof recordCount, &indicator, ZR_ODBC_INT);
    }
    // KyLeft, KyRight, KyTop, KyBottom from position on.
    void DefineBounds(ZrODBCCICursor& cursor, int position) {
        cursor.DefineByPos(position, &left, sizeof left, &indicator, ZR_ODBC_DOUBLE);
        cursor.DefineByPos(position + 1, &right, sizeof right, &indicator, ZR_ODBC_DOUBLE);
        cursor.DefineByPos(position + 2, &top, sizeof top, &indicator, ZR_ODBC_DOUBLE);
        cursor.DefineByPos(position + 3, &bottom, sizeof bottom, &indicator, ZR_ODBC_DOUBLE);
    }
    void CopyCountAndBounds(ZrDtMetaData& record) const {
        record.recordCount = recordCount;
        record.boundLeft = left;
        record.boundRight = right;
        record.boundTop = top;
        record.boundBottom = bottom;
    }
};

// Runs statement for the caller at sourceLine. Its columns are KyMtDtName,
// KyMtDtType when withType, then KyRecordCount and the four bounds; a copy of
// record with those fields set is appended for each row. On a database error
// the error is taken over into error and false returned; records appended
// before it stay.
inline bool FetchDtRegisterRows(ZrODBCCIConnection* connection, const TAVO::TavoString& statement,
                                int sourceLine, bool withType, ZrDtMetaData& record,
                                TAVO::TavoArray<ZrDtMetaData>& records, TAVO::TavoString& error) {
    TextBuffer<kDatasetNameWidth> name;
    DtNumbers numbers;
    ZrODBCCICursor cursor(connection);
    try {
        cursor.Open(0);
        cursor.Prepare(statement);
        int position = 1;
        name.Define(cursor, position++);
        if (withType) numbers.DefineType(cursor, position++);
        numbers.DefineCount(cursor, position++);
        numbers.DefineBounds(cursor, position);
        cursor.Execute(sourceLine, kStoreSource);
        while (IsRow(cursor.Fetch())) {
            record.dataName = name.Text();
            if (withType) record.dtType = numbers.dtType;
            numbers.CopyCountAndBounds(record);
            records.Add(record);
            name.Clear();
        }
        cursor.Close();
        return true;
    } catch (ZrODBCCIException* thrown) {
        error = TakeDatabaseError(thrown);
        cursor.Close();
        return false;
    }
}

}  // namespace mt
}  // namespace ZRK

#endif
