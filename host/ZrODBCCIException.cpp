/*
 * Turns a failed ODBC call into text a caller can read. Check judges a return code and, on
 * failure, walks the handle's diagnostic records through ReadRecord, gathering them into one
 * Error. MakeError fills the same structure for failures found without asking a driver.
 * Diagnostics belong to the latest call on a handle, so Check must run before that handle is used
 * again.
 */
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "ZrODBCPrivate.h"

namespace ZRK {

// The private header spells these types as void* and short; a platform where they differ stops the
// build here.
static_assert(std::is_same<SQLHANDLE, odbc::RawHandle>::value, "handles are untyped pointers");
static_assert(std::is_same<SQLRETURN, short>::value, "return codes are short");
static_assert(std::is_same<SQLSMALLINT, short>::value, "handle types are short");

ZrODBCCIException::ZrODBCCIException(std::string sqlState, int nativeCode, std::string message,
                                     std::string context)
    : sqlState_(std::move(sqlState)),
      nativeCode_(nativeCode),
      message_(std::move(message)),
      context_(std::move(context)) {}

ZrODBCCIException::~ZrODBCCIException() = default;

// Brackets hold the native code here but the SQLSTATE in Error::Describe, so the two texts are not
// interchangeable.
std::string ZrODBCCIException::Describe() const {
    return sqlState_ + " [" + std::to_string(nativeCode_) + "]: " + message_ + " (" + context_ +
           ")";
}

namespace odbc {

namespace {

// Drivers can stack many records (one per failed row or option); the first
// few say what went wrong.
constexpr SQLSMALLINT kMaxRecords = 8;

// Returns false, leaving error untouched, when the record cannot be read, which ends the loop in
// Check.
bool ReadRecord(const Handle& handle, SQLSMALLINT record, Error& error) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    std::string text(512, '\0');
    SQLSMALLINT textLength = 0;
    SQLRETURN rc = SQLGetDiagRec(handle.Type(), handle.Get(), record, state, &native,
                                 reinterpret_cast<SQLCHAR*>(&text[0]),
                                 static_cast<SQLSMALLINT>(text.size()), &textLength);
    // The length excludes the terminator, so a 600-byte message overflows the 512-byte buffer and
    // is read again into 601 bytes. The cap is the largest size an SQLSMALLINT can carry.
    if (rc == SQL_SUCCESS_WITH_INFO && textLength >= static_cast<SQLSMALLINT>(text.size())) {
        text.assign(std::min<std::size_t>(static_cast<std::size_t>(textLength) + 1, 32767), '\0');
        rc = SQLGetDiagRec(handle.Type(), handle.Get(), record, state, &native,
                           reinterpret_cast<SQLCHAR*>(&text[0]),
                           static_cast<SQLSMALLINT>(text.size()), &textLength);
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    // Keeps the reported length within the buffer, less its terminator, and takes a negative one
    // as empty.
    text.resize(std::min<std::size_t>(text.size() - 1, textLength < 0 ? 0 : textLength));
    text.resize(strnlen(text.c_str(), text.size()));
    // Some drivers end their messages with a line break.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (record == 1) {
        error.sqlState = reinterpret_cast<const char*>(state);
        error.nativeCode = native;
        error.message = text;
    } else {
        error.message += "; " + text;
    }
    return true;
}

}  // namespace

std::string Error::Describe() const {
    return "[" + sqlState + "] " + message + " (native " + std::to_string(nativeCode) + "; " +
           context + ")";
}

Error MakeError(const char* sqlState, const std::string& message, const std::string& context) {
    Error error;
    error.sqlState = sqlState;
    error.message = message;
    error.context = context;
    return error;
}

bool Check(short rc, const Handle& handle, const std::string& context, Error& error,
           bool noDataIsSuccess) {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return true;
    if (rc == SQL_NO_DATA && noDataIsSuccess) return true;
    // Clearing old contents lets the empty SQLSTATE test below detect that no record supplied one.
    error = Error();
    error.context = context;
    // An invalid handle has no diagnostics to read.
    if (rc == SQL_INVALID_HANDLE || !handle) {
        error.sqlState = "HY000";
        error.message = "invalid handle";
        return false;
    }
    for (SQLSMALLINT record = 1; record <= kMaxRecords; ++record)
        if (!ReadRecord(handle, record, error)) break;
    if (error.sqlState.empty()) {
        error.sqlState = "HY000";
        error.message = rc == SQL_NO_DATA ? "no data" : "the driver gave no diagnostic";
    }
    return false;
}

}  // namespace odbc
}  // namespace ZRK
