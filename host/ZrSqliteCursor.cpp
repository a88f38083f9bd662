#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "ZrSqlitePrivate.h"
#include "ZrTextCodec.h"

namespace ZRK {
namespace sqlite {

namespace {

// As on the ODBC path, a cut text is judged on this many bytes beyond the
// caller's room, so that a character crossing the cut is left out whole.
constexpr std::size_t kSequenceTail = 3;

template <class Slot>
Slot& SlotAt(std::vector<Slot>& slots, int position) {
    for (Slot& slot : slots)
        if (slot.position == position) return slot;
    slots.push_back(Slot{});
    slots.back().position = position;
    return slots.back();
}

}  // namespace

Cursor::~Cursor() { Reset(); }

void Cursor::Fail(const odbc::Error& error) {
    if (owner_) owner_->KeepError(error);
    throw new ZrODBCCIException(error.sqlState, error.nativeCode, error.message, error.context);
}

void Cursor::Fail(int rc, const char* what) {
    if (!owner_ || !owner_->native) Fail(odbc::MakeError("08003", "not connected", what));
    Fail(owner_->native->ErrorOf(rc, std::string(what) + ": " + text_, false));
}

void Cursor::Reset() noexcept {
    if (statement_ && owner_ && owner_->native)
        owner_->native->Give(text_, statement_);
    else if (statement_)
        sqlite3_finalize(statement_);
    statement_ = nullptr;
    text_.clear();
    columns_.clear();
    parameters_.clear();
    rowAtHand_ = false;
    done_ = false;
    executed_ = false;
}

void Cursor::Forget() noexcept {
    Reset();
    owner_ = nullptr;
}

void Cursor::Prepare(const std::string& text) {
    Reset();
    odbc::Error error;
    sqlite3_stmt* statement =
        owner_ && owner_->native ? owner_->native->Take(text, text, error) : nullptr;
    if (!statement) {
        if (!owner_ || !owner_->native) error = odbc::MakeError("08003", "not connected", text);
        if (owner_) owner_->Report(text, &error);
        Fail(error);
    }
    statement_ = statement;
    text_ = text;
}

void Cursor::Define(int position, void* buffer, int size, int typeCode) {
    Column& column = SlotAt(columns_, position);
    column.typeCode = typeCode;
    column.target = static_cast<char*>(buffer);
    column.size = size;
}

void Cursor::Bind(int position, void* value, int size, int typeCode) {
    Parameter& parameter = SlotAt(parameters_, position);
    parameter.typeCode = typeCode;
    parameter.value = value;
    parameter.size = size;
}

// The values are read now, as the ODBC driver reads them at execution, and
// bound with the storage classes it gives them: integers, doubles, texts.
// A text is referred to in place unless the statement goes on reading
// after Execute (it yields rows), where the caller's value need not live.
void Cursor::BindAll(bool valuesOutliveExecute) {
    sqlite3_stmt* s = statement_;
    for (const Parameter& p : parameters_) {
        int rc = SQLITE_OK;
        switch (p.typeCode) {
            case ZR_ODBC_INT:
                rc = sqlite3_bind_int(s, p.position, *static_cast<const int*>(p.value));
                break;
            case ZR_ODBC_DOUBLE:
                rc = sqlite3_bind_double(s, p.position, *static_cast<const double*>(p.value));
                break;
            default: {
                const char* text = static_cast<const char*>(p.value);
                const std::size_t length =
                    p.typeCode == ZR_ODBC_LONG_TEXT ? static_cast<std::size_t>(std::max(p.size, 0))
                    : p.size > 0 ? strnlen(text, static_cast<std::size_t>(p.size))
                                 : std::strlen(text);
                rc = sqlite3_bind_text64(s, p.position, text, length,
                                         valuesOutliveExecute ? SQLITE_STATIC : SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
        }
        // A position past the statement's markers binds nothing, as ODBC lets it.
        if (rc != SQLITE_OK && rc != SQLITE_RANGE) Fail(rc, "bind parameter");
    }
}

// One step; true when a row is at hand.
bool Cursor::Step(const char* what) {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    if (rc == SQLITE_DONE) return false;
    const odbc::Error error = owner_->native->ErrorOf(rc, std::string(what) + ": " + text_, false);
    // Leaves no read or write lock behind the failure.
    sqlite3_reset(statement_);
    Fail(error);
}

void Cursor::Execute(const std::string& where, int charset) {
    sqlite3_reset(statement_);
    rowAtHand_ = false;
    done_ = false;
    executed_ = false;
    charset_ = charset;
    const std::string context = text_ + " at " + where;
    const bool yieldsRows = sqlite3_column_count(statement_) > 0;
    BindAll(!yieldsRows);
    odbc::Error error;
    if (!owner_->native->EnterStatement(context, error)) {
        owner_->Report(text_, &error);
        Fail(error);
    }
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = owner_->native->ErrorOf(rc, context, false);
        sqlite3_reset(statement_);
        owner_->Report(text_, &error);
        Fail(error);
    }
    rowAtHand_ = rc == SQLITE_ROW;
    done_ = rc == SQLITE_DONE;
    executed_ = true;
    owner_->Report(text_, nullptr);
}

short Cursor::Fetch() {
    if (!executed_)
        Fail(odbc::MakeError("HY010", "statement not executed", "fetch: " + text_));
    if (sqlite3_column_count(statement_) == 0)
        Fail(odbc::MakeError("24000", "no result set to fetch from", "fetch: " + text_));
    if (rowAtHand_) {
        rowAtHand_ = false;
    } else if (done_ || !Step("fetch")) {
        return ZR_FETCH_NO_DATA;
    }
    const int available = sqlite3_column_count(statement_);
    bool whole = true;
    for (const Column& column : columns_) {
        if (column.position > available)
            Fail(odbc::MakeError("07009", "invalid column number",
                                 "fetch column " + std::to_string(column.position) + ": " + text_));
        whole = Deliver(column) && whole;
    }
    return whole ? ZR_FETCH_ROW : ZR_FETCH_ROW_WITH_INFO;
}

// Copies one column of the row to the caller; false when a text was cut.
// Numbers convert as SQLite converts them; a NULL leaves the buffer.
bool Cursor::Deliver(const Column& column) const {
    // A NULL reads as 0 or as no text: only then is its type asked, which
    // costs as much again as the value.
    const int index = column.position - 1;
    const auto isNull = [this, index] { return sqlite3_column_type(statement_, index) == SQLITE_NULL; };
    switch (column.typeCode) {
        case ZR_ODBC_INT: {
            const int value = static_cast<int>(sqlite3_column_int64(statement_, index));
            if (value == 0 && isNull()) return true;
            std::memcpy(column.target, &value, sizeof value);
            return true;
        }
        case ZR_ODBC_DOUBLE: {
            const double value = sqlite3_column_double(statement_, index);
            if (value == 0.0 && isNull()) return true;
            std::memcpy(column.target, &value, sizeof value);
            return true;
        }
        default:
            break;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    if (!text && isNull()) return true;
    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
    const std::size_t room = static_cast<std::size_t>(column.size) - 1;
    // Up to a zero inside the value, as a driver's text buffer holds it.
    const std::size_t fetched = text ? strnlen(text, std::min(bytes, room + kSequenceTail)) : 0;
    const bool cut = bytes > room;
    const std::size_t length =
        cut ? ZrTextCodec::FitLength(text, fetched, room, charset_) : std::min(fetched, room);
    if (length > 0) std::memcpy(column.target, text, length);
    column.target[length] = '\0';
    return !cut;
}

bool Cursor::GetLongText(int position, std::string& out) {
    out.clear();
    if (!executed_ || done_)
        Fail(odbc::MakeError("24000", "no row fetched", "get long text: " + text_));
    if (position > sqlite3_column_count(statement_))
        Fail(odbc::MakeError("07009", "invalid column number", "get long text: " + text_));
    const int index = position - 1;
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return false;
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const int bytes = sqlite3_column_bytes(statement_, index);
    if (!text && bytes > 0) Fail(SQLITE_NOMEM, "get long text");
    out.assign(text ? text : "", static_cast<std::size_t>(bytes));
    return true;
}

}  // namespace sqlite
}  // namespace ZRK
