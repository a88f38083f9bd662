#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ZrODBCPrivate.h"
#include "ZrSqlitePrivate.h"
#include "ZrTextCodec.h"

namespace ZRK {

namespace {

// Beyond this a text parameter is sent as a long text, which every driver
// takes without a declared size limit.
constexpr SQLULEN kLongTextFrom = 8000;

// Texts are fetched this many bytes beyond the caller's room, so that a
// character crossing the cut is seen whole and can be left out whole.
constexpr std::size_t kSequenceTail = 3;

// Column and parameter numbers are 16-bit in every ODBC call.
constexpr int kMaxPosition = 0xFFFF;

struct Column {
    int position = 0;
    int typeCode = 0;
    char* target = nullptr;
    int size = 0;
    SQLINTEGER intValue = 0;
    double doubleValue = 0;
    std::vector<char> text;
    SQLLEN length = 0;
};

struct Parameter {
    int position = 0;
    int typeCode = 0;
    void* value = nullptr;
    int size = 0;
    SQLLEN length = 0;
    // Bound to the driver as it stands. A text that ends within its size is
    // bound by address and read up to its zero at every execution, so a
    // statement run many times needs no new binding.
    bool bound = false;
};

// Long texts are read in pieces: a small first one, as most texts are short
// and some drivers fill the rest of a piece with zeros, then large ones.
constexpr SQLLEN kFirstLongTextPiece = 1024;
constexpr SQLLEN kLongTextPiece = 32768;

bool KnownType(int typeCode) {
    return typeCode == ZR_ODBC_INT || typeCode == ZR_ODBC_DOUBLE || typeCode == ZR_ODBC_TEXT;
}

bool KnownParameterType(int typeCode) {
    return KnownType(typeCode) || typeCode == ZR_ODBC_LONG_TEXT;
}

SQLCHAR* SqlText(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

struct ZrODBCCICursor::Impl final : odbc::StatementHolder {
    ZrODBCCIConnection::Impl* owner = nullptr;
    odbc::Handle statement;
    std::string text;
    // Drivers keep the addresses bound here until the next fetch, so each
    // binding stays where it was put.
    std::vector<std::unique_ptr<Column>> columns;
    std::vector<std::unique_ptr<Parameter>> parameters;
    int charset = TAVO::TavoString::UTF8;
    // Where long texts arrive piece by piece; made on first use, kept.
    std::vector<char> piece;
    // In place of all the above while the connection is native.
    std::unique_ptr<sqlite::Cursor> native;

    ~Impl() {
        statement.Reset();
        native.reset();
        if (owner) owner->Detach(this);
    }

    void ReleaseStatement() noexcept override {
        statement.Reset();
        if (native) native->Release();
    }
    void ForgetConnection() noexcept override {
        statement.Reset();
        if (native) native->Forget();
        owner = nullptr;
    }

    [[noreturn]] void Fail(const odbc::Error& error) {
        if (owner) owner->KeepError(error);
        throw new ZrODBCCIException(error.sqlState, error.nativeCode, error.message, error.context);
    }
    [[noreturn]] void Fail(const char* sqlState, const char* message, const std::string& context) {
        Fail(odbc::MakeError(sqlState, message, context));
    }

    void RequireConnection(const std::string& context) {
        if (!owner || !owner->connected) Fail("08003", "not connected", context);
    }

    void EnsureStatement(const std::string& context) {
        RequireConnection(context);
        if (owner->native) {
            if (!native) native = std::make_unique<sqlite::Cursor>(*owner);
            return;
        }
        native.reset();
        if (statement) return;
        odbc::Error error;
        if (!odbc::AllocateStatement(owner->connection, statement, error)) Fail(error);
    }

    bool Prepared() const {
        if (!owner || !owner->connected) return false;
        if (owner->native) return native && native->IsPrepared();
        return statement && !text.empty();
    }
    // For the calls that need a prepared statement on a live handle.
    void RequirePrepared(const std::string& context) {
        RequireConnection(context);
        if (!Prepared()) Fail("HY010", "no statement prepared", context);
    }

    // Builds its context only on failure: it runs for every row and value.
    void Check(SQLRETURN rc, const char* what, int number = 0) {
        if (SQL_SUCCEEDED(rc)) return;
        std::string context = what;
        if (number > 0) context += " " + std::to_string(number);
        context += ": " + text;
        odbc::Error error;
        odbc::Check(rc, statement, context, error);
        Fail(error);
    }

    void ResetStatement() noexcept {
        if (native) native->Reset();
        if (statement) {
            SQLFreeStmt(statement.Get(), SQL_CLOSE);
            SQLFreeStmt(statement.Get(), SQL_UNBIND);
            SQLFreeStmt(statement.Get(), SQL_RESET_PARAMS);
        }
        columns.clear();
        parameters.clear();
        text.clear();
    }

    void BindColumn(Column& column) {
        SQLRETURN rc = SQL_SUCCESS;
        const auto number = static_cast<SQLUSMALLINT>(column.position);
        switch (column.typeCode) {
            case ZR_ODBC_INT:
                rc = SQLBindCol(statement.Get(), number, SQL_C_SLONG, &column.intValue,
                                sizeof column.intValue, &column.length);
                break;
            case ZR_ODBC_DOUBLE:
                rc = SQLBindCol(statement.Get(), number, SQL_C_DOUBLE, &column.doubleValue,
                                sizeof column.doubleValue, &column.length);
                break;
            default:
                rc = SQLBindCol(statement.Get(), number, SQL_C_CHAR, column.text.data(),
                                static_cast<SQLLEN>(column.text.size()), &column.length);
                break;
        }
        Check(rc, "define column", column.position);
    }

    void BindParameter(Parameter& parameter) {
        SQLRETURN rc = SQL_SUCCESS;
        const auto number = static_cast<SQLUSMALLINT>(parameter.position);
        parameter.length = 0;
        switch (parameter.typeCode) {
            case ZR_ODBC_INT:
                rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SLONG,
                                      SQL_INTEGER, 0, 0, parameter.value, 0, &parameter.length);
                break;
            case ZR_ODBC_DOUBLE:
                rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE,
                                      SQL_DOUBLE, 15, 0, parameter.value, 0, &parameter.length);
                break;
            case ZR_ODBC_LONG_TEXT: {
                // By length: the value needs no zero and may hold any byte but NUL.
                const SQLLEN length = std::max(parameter.size, 0);
                parameter.length = length;
                rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                      SQL_LONGVARCHAR, static_cast<SQLULEN>(std::max<SQLLEN>(length, 1)),
                                      0, parameter.value, length, &parameter.length);
                break;
            }
            default: {
                // Never read past the stated size: a text without its zero
                // there is read now, up to that size.
                const char* value = static_cast<const char*>(parameter.value);
                const std::size_t length =
                    parameter.size > 0 ? strnlen(value, static_cast<std::size_t>(parameter.size))
                                       : std::strlen(value);
                const bool terminated = EndsWithinSize(parameter, length);
                const SQLULEN columnSize =
                    terminated ? static_cast<SQLULEN>(std::max(parameter.size - 1, 1))
                               : static_cast<SQLULEN>(std::max<std::size_t>(length, 1));
                parameter.length = terminated ? SQL_NTS : static_cast<SQLLEN>(length);
                rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                      columnSize >= kLongTextFrom ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                      columnSize, 0, parameter.value,
                                      terminated ? parameter.size : parameter.length,
                                      &parameter.length);
                Check(rc, "bind parameter", parameter.position);
                parameter.bound = terminated;
                return;
            }
        }
        Check(rc, "bind parameter", parameter.position);
        parameter.bound = true;
    }

    static bool EndsWithinSize(const Parameter& parameter, std::size_t length) {
        return parameter.size > 0 && length < static_cast<std::size_t>(parameter.size);
    }

    // Whether the binding still reads the value right: a text bound by address
    // must still end within its size.
    static bool StillBound(const Parameter& parameter) {
        if (!parameter.bound) return false;
        if (parameter.typeCode != ZR_ODBC_TEXT) return true;
        const char* value = static_cast<const char*>(parameter.value);
        return EndsWithinSize(parameter,
                              strnlen(value, static_cast<std::size_t>(parameter.size)));
    }

    // Copies one fetched column to the caller; false when a text was cut.
    bool Deliver(Column& column) const {
        if (column.length == SQL_NULL_DATA) return true;
        switch (column.typeCode) {
            case ZR_ODBC_INT:
                std::memcpy(column.target, &column.intValue, sizeof column.intValue);
                return true;
            case ZR_ODBC_DOUBLE:
                std::memcpy(column.target, &column.doubleValue, sizeof column.doubleValue);
                return true;
            default:
                break;
        }
        const std::size_t room = static_cast<std::size_t>(column.size) - 1;
        const std::size_t fetched = strnlen(column.text.data(), column.text.size());
        const bool cut = column.length == SQL_NO_TOTAL ||
                         (column.length > 0 && static_cast<std::size_t>(column.length) > room);
        std::size_t length = std::min(fetched, room);
        if (cut) length = ZrTextCodec::FitLength(column.text.data(), fetched, room, charset);
        std::memcpy(column.target, column.text.data(), length);
        column.target[length] = '\0';
        return !cut;
    }

    template <class Container>
    static auto& Slot(Container& slots, int position) {
        for (auto& slot : slots)
            if (slot->position == position) return slot;
        slots.emplace_back(std::make_unique<typename Container::value_type::element_type>());
        return slots.back();
    }
};

namespace {

// Cursor calls report failures only as exceptions of the access layer.
template <class Call>
auto Guarded(const char* what, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (ZrODBCCIException*) {
        throw;
    } catch (const std::bad_alloc&) {
        throw new ZrODBCCIException("HY001", 0, "out of memory", what);
    } catch (const std::exception& e) {
        throw new ZrODBCCIException("HY000", 0, std::string("exception: ") + e.what(), what);
    }
}

// The cursor's state, which only a failed construction leaves missing.
template <class State>
State& Present(State* state, const char* what) {
    if (!state) throw new ZrODBCCIException("HY001", 0, "cursor not constructed", what);
    return *state;
}

}  // namespace

ZrODBCCICursor::ZrODBCCICursor(ZrODBCCIConnection* connection) {
    try {
        impl_ = std::make_unique<Impl>();
        if (connection) {
            connection->GetImpl()->Attach(impl_.get());
            impl_->owner = connection->GetImpl();
        }
    } catch (const std::exception&) {
        // Left without a connection: every call then fails as "not connected".
        if (impl_) impl_->owner = nullptr;
    }
}

ZrODBCCICursor::~ZrODBCCICursor() = default;

unsigned char ZrODBCCICursor::Open(int) {
    return Guarded("open", [&]() -> unsigned char {
        Impl& d = Present(impl_.get(), "open");
        d.ResetStatement();
        d.EnsureStatement("open");
        return 1;
    });
}

unsigned char ZrODBCCICursor::Prepare(const TAVO::TavoString& statement) {
    return Guarded("prepare", [&]() -> unsigned char {
        Impl& d = Present(impl_.get(), "prepare");
        d.ResetStatement();
        d.EnsureStatement(statement.Str());
        if (d.native) {
            d.native->Prepare(statement.Str());
            d.text = statement.Str();
            return 1;
        }
        const SQLRETURN rc = SQLPrepare(d.statement.Get(), SqlText(statement.Str()), SQL_NTS);
        odbc::Error error;
        if (!odbc::Check(rc, d.statement, statement.Str(), error)) {
            if (d.owner) d.owner->Report(statement.Str(), &error);
            d.Fail(error);
        }
        d.text = statement.Str();
        return 1;
    });
}

unsigned char ZrODBCCICursor::DefineByPos(int position, void* buffer, int bufferSize,
                                          int* indicator, int typeCode) {
    return Guarded("define", [&]() -> unsigned char {
        Impl& d = Present(impl_.get(), "define");
        const std::string context = "define column " + std::to_string(position) + " of " + d.text;
        if (position < 1 || position > kMaxPosition)
            d.Fail("07009", "invalid column number", context);
        if (!KnownType(typeCode)) d.Fail("HY003", "unknown type code", context);
        if (!buffer) d.Fail("HY009", "no buffer", context);
        if (typeCode == ZR_ODBC_TEXT && bufferSize < 1)
            d.Fail("HY090", "text buffer without room for its zero", context);
        d.EnsureStatement(context);
        if (indicator) *indicator = 0;
        if (d.native) {
            d.native->Define(position, buffer, bufferSize, typeCode);
            return 1;
        }
        auto& column = Impl::Slot(d.columns, position);
        column->position = position;
        column->typeCode = typeCode;
        column->target = static_cast<char*>(buffer);
        column->size = bufferSize;
        column->length = 0;
        column->text.assign(
            typeCode == ZR_ODBC_TEXT ? static_cast<std::size_t>(bufferSize) + kSequenceTail : 0,
            '\0');
        d.BindColumn(*column);
        return 1;
    });
}

unsigned char ZrODBCCICursor::BindByPos(int position, void* value, int size, int* indicator,
                                        int typeCode) {
    return Guarded("bind", [&]() -> unsigned char {
        Impl& d = Present(impl_.get(), "bind");
        const std::string context = "bind parameter " + std::to_string(position) + " of " + d.text;
        if (position < 1 || position > kMaxPosition)
            d.Fail("07009", "invalid parameter number", context);
        if (!KnownParameterType(typeCode)) d.Fail("HY003", "unknown type code", context);
        if (!value) d.Fail("HY009", "no value", context);
        d.EnsureStatement(context);
        if (indicator) *indicator = 0;
        if (d.native) {
            d.native->Bind(position, value, size, typeCode);
            return 1;
        }
        auto& parameter = Impl::Slot(d.parameters, position);
        parameter->position = position;
        parameter->typeCode = typeCode;
        parameter->value = value;
        parameter->size = size;
        parameter->bound = false;
        return 1;
    });
}

unsigned char ZrODBCCICursor::Execute(int sourceLine, const char* sourcePath) {
    return Guarded("execute", [&]() -> unsigned char {
        Impl& d = Present(impl_.get(), "execute");
        auto where = [&] {
            return std::string(sourcePath ? sourcePath : "") + ":" + std::to_string(sourceLine);
        };
        if (!d.Prepared()) d.RequirePrepared("execute at " + where());
        if (d.native) {
            d.native->Execute(where(), ZrToolkit::GetCurCharset());
            return 1;
        }
        SQLFreeStmt(d.statement.Get(), SQL_CLOSE);
        // A value changed since its bind counts: texts are read at execution.
        for (auto& parameter : d.parameters)
            if (!Impl::StillBound(*parameter)) d.BindParameter(*parameter);
        d.charset = ZrToolkit::GetCurCharset();
        const SQLRETURN rc = SQLExecute(d.statement.Get());
        // A statement that changed no row reports no data: still a success.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            odbc::Error error;
            odbc::Check(rc, d.statement, d.text + " at " + where(), error);
            d.owner->Report(d.text, &error);
            d.Fail(error);
        }
        d.owner->Report(d.text, nullptr);
        return 1;
    });
}

short ZrODBCCICursor::Fetch() {
    return Guarded("fetch", [&]() -> short {
        Impl& d = Present(impl_.get(), "fetch");
        if (!d.Prepared()) d.RequirePrepared("fetch");
        if (d.native) return d.native->Fetch();
        const SQLRETURN rc = SQLFetch(d.statement.Get());
        if (rc == SQL_NO_DATA) return ZR_FETCH_NO_DATA;
        d.Check(rc, "fetch");
        bool whole = rc == SQL_SUCCESS;
        for (auto& column : d.columns) whole = d.Deliver(*column) && whole;
        return whole ? ZR_FETCH_ROW : ZR_FETCH_ROW_WITH_INFO;
    });
}

bool ZrODBCCICursor::GetLongText(int position, std::string& out) {
    return Guarded("get long text", [&]() -> bool {
        Impl& d = Present(impl_.get(), "get long text");
        out.clear();
        if (!d.Prepared()) d.RequirePrepared("get long text");
        if (position < 1 || position > kMaxPosition)
            d.Fail("07009", "invalid column number", "get long text: " + d.text);
        if (d.native) return d.native->GetLongText(position, out);
        const auto number = static_cast<SQLUSMALLINT>(position);
        std::vector<char>& piece = d.piece;
        if (piece.empty()) piece.resize(static_cast<std::size_t>(kLongTextPiece));
        // After the last piece a driver answers SQL_NO_DATA; one that
        // answers anything else then has nothing more to give either.
        for (SQLLEN room = kFirstLongTextPiece, last = 0;; room = kLongTextPiece) {
            SQLLEN length = 0;
            const SQLRETURN rc =
                SQLGetData(d.statement.Get(), number, SQL_C_CHAR, piece.data(), room, &length);
            if (rc == SQL_NO_DATA || last) return true;
            d.Check(rc, "get long text of column", position);
            if (length == SQL_NULL_DATA) return false;
            // A piece that did not hold the rest is full up to its zero.
            const bool partial = length == SQL_NO_TOTAL || length >= room;
            out.append(piece.data(), static_cast<std::size_t>(partial ? room - 1 : length));
            last = partial ? 0 : 1;
        }
    });
}

unsigned char ZrODBCCICursor::Close() {
    if (impl_) impl_->ResetStatement();
    return 1;
}

}  // namespace ZRK
