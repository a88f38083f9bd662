/*
 * Plays a SQL Server in memory behind the connection and cursor classes, so that code which
 * creates a database can run without one. Connections and cursors read and change one shared
 * script, which decides which connects succeed, which databases exist and which statement throws,
 * and which gathers the log. A database created through ExecUpdate enters the script's set, where
 * later connects and existence queries find it. A cursor keeps the prepared statement, turns it
 * into pending rows on Execute, which needs a connected connection, and hands them out one by one
 * through Fetch.
 */
#include "ScriptedOdbc.h"

#include <cstring>
#include <utility>

#include "ZrMtStoredDocument.h"
#include "ZrODBCCI.h"

namespace zrtest {

// The object is built on the first call and lives until the program ends, so its state carries
// over from one test to the next unless it is reset.
OdbcScript& Script() {
    static OdbcScript script;
    return script;
}

// An entry shorter than prefix simply compares unequal, and an empty prefix returns the whole log.
std::vector<std::string> LogEntries(const std::string& prefix) {
    std::vector<std::string> entries;
    for (const std::string& entry : Script().log)
        if (entry.compare(0, prefix.size(), prefix) == 0) entries.push_back(entry);
    return entries;
}

namespace {

// Ends inside the opening quote, so what follows in a statement is the database name and its
// closing quote.
const char kExistsQuery[] = "SELECT * FROM MASTER.DBO.SYSDATABASES WHERE NAME='";
const char kFileQuery[] = "SELECT filename FROM MASTER.DBO.SYSDATABASES WHERE DBID=1";
const char kCreateDatabase[] = "CREATE DATABASE ";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

}  // namespace zrtest

namespace ZRK {

using zrtest::Script;

ZrODBCCIException::ZrODBCCIException(std::string sqlState, int nativeCode, std::string message,
                                     std::string context)
    : sqlState_(std::move(sqlState)),
      nativeCode_(nativeCode),
      message_(std::move(message)),
      context_(std::move(context)) {}

ZrODBCCIException::~ZrODBCCIException() = default;

// For example "42000 [229]: permission denied (a.cpp)", with the context in the parentheses.
std::string ZrODBCCIException::Describe() const {
    return sqlState_ + " [" + std::to_string(nativeCode_) + "]: " + message_ + " (" + context_ +
           ")";
}

struct ZrODBCCIConnection::Impl {
    bool connected = false;
    // Set by DriverConnect alone: empty after a successful connect, and left as it was by a failed
    // statement.
    std::string lastError;
};

// Counted up here and down in the destructor, so a test can see a leaked connection as a count
// above 0.
ZrODBCCIConnection::ZrODBCCIConnection() : impl_(new Impl) { ++Script().liveConnections; }

ZrODBCCIConnection::~ZrODBCCIConnection() {
    Script().log.push_back("delete");
    --Script().liveConnections;
}

unsigned char ZrODBCCIConnection::DriverConnect(const TAVO::TavoString& driver,
                                                const TAVO::TavoString& server,
                                                const TAVO::TavoString& database,
                                                const TAVO::TavoString& user,
                                                const TAVO::TavoString& password) {
    // A connect to master neither uses up a refusal nor needs an entry in the set. For other names
    // the refusals come first: with refusals = 2 and "Sales" in the set, two connects to it fail
    // and the third succeeds.
    zrtest::OdbcScript& script = Script();
    const std::string name = database.Str();
    bool accepted = false;
    if (name == "master") {
        accepted = script.masterAccepts;
    } else if (script.refusals > 0) {
        --script.refusals;
    } else {
        accepted = script.databases.count(name) > 0;
    }
    // A failed connect also ends an earlier successful one on the same object.
    impl_->connected = accepted;
    impl_->lastError = accepted ? "" : "28000 [4060]: Cannot open database \"" + name + "\"";
    script.log.push_back("connect " + name + (accepted ? " ok" : " fail"));
    script.lastConnectArguments = driver.Str() + "|" + server.Str() + "|" + name + "|" +
                                  user.Str() + "|" + password.Str();
    return accepted ? 1 : 0;
}

// The creation path never opens for reading; this only completes the class.
unsigned char ZrODBCCIConnection::DriverConnectForReading(const TAVO::TavoString& driver,
                                                          const TAVO::TavoString& server,
                                                          const TAVO::TavoString& database,
                                                          const TAVO::TavoString& user,
                                                          const TAVO::TavoString& password) {
    return DriverConnect(driver, server, database, user, password);
}

unsigned char ZrODBCCIConnection::IsReadOnly() const { return 0; }

void ZrODBCCIConnection::DisConnect() {
    impl_->connected = false;
    Script().log.push_back("disconnect");
}

unsigned char ZrODBCCIConnection::IsConnected() const { return impl_->connected ? 1 : 0; }

unsigned char ZrODBCCIConnection::ExecUpdate(const TAVO::TavoString& statement) {
    const std::string& text = statement.Str();
    // Logged before the connection is checked, so the log also shows statements that were refused.
    Script().log.push_back("update " + text);
    if (!impl_->connected) return 0;
    if (zrtest::StartsWith(text, zrtest::kCreateDatabase)) {
        // The name runs from the end of the prefix to the next space: in "CREATE DATABASE Sales
        // ON" it starts at 16, the space is at 21, and 5 characters are taken. Without a space the
        // length stays huge and substr stops at the end of the text.
        const std::size_t start = std::strlen(zrtest::kCreateDatabase);
        Script().databases.insert(text.substr(start, text.find(' ', start) - start));
    }
    return 1;
}

unsigned int ZrODBCCIConnection::ExecStatCount(const TAVO::TavoString& statement, const char*) {
    Script().log.push_back("count " + statement.Str());
    return 0;
}

unsigned char ZrODBCCIConnection::TransCommit() { return 1; }
unsigned char ZrODBCCIConnection::TransRollback() { return 1; }
unsigned char ZrODBCCIConnection::SetAutoCommit(bool) { return 1; }
void ZrODBCCIConnection::SetTrace(ZrStatementTrace) {}
const std::string& ZrODBCCIConnection::LastError() const { return impl_->lastError; }
// The script's failures are told by their text alone.
const std::string& ZrODBCCIConnection::LastSqlState() const {
    // Static because the caller receives a reference, which must outlive this call.
    static const std::string none;
    return none;
}
int ZrODBCCIConnection::LastNativeCode() const { return 0; }
// Every scripted count answers 0 without failing: the store the script plays
// has every table it is asked about.
unsigned char ZrODBCCIConnection::LastStatementFailed() const { return 0; }
std::string ZrODBCCIConnection::GetDbmsName() const { return "Microsoft SQL Server"; }

struct ZrODBCCICursor::Impl {
    // Not owned; it must outlive the cursor's last Execute, which asks it whether it is connected.
    ZrODBCCIConnection* connection = nullptr;
    std::string statement;
    char* textColumn = nullptr;
    int textSize = 0;
    std::vector<std::string> rows;   // the first column of each pending row
};

ZrODBCCICursor::ZrODBCCICursor(ZrODBCCIConnection* connection) : impl_(new Impl) {
    impl_->connection = connection;
}

ZrODBCCICursor::~ZrODBCCICursor() = default;

unsigned char ZrODBCCICursor::Open(int) { return 1; }

unsigned char ZrODBCCICursor::Prepare(const TAVO::TavoString& statement) {
    impl_->statement = statement.Str();
    return 1;
}

unsigned char ZrODBCCICursor::DefineByPos(int position, void* buffer, int bufferSize, int* indicator,
                                          int typeCode) {
    // Written once at binding and not touched by Fetch, so a bound column does not report null.
    if (indicator) *indicator = 0;
    // Just a text buffer for column 1 is remembered; other bindings succeed but receive nothing.
    // The buffer stays the caller's and must live until the last Fetch or Close.
    if (position == 1 && typeCode == ZR_ODBC_TEXT) {
        impl_->textColumn = static_cast<char*>(buffer);
        impl_->textSize = bufferSize;
    }
    return 1;
}

unsigned char ZrODBCCICursor::BindByPos(int, void*, int, int*, int) { return 1; }

unsigned char ZrODBCCICursor::Execute(int, const char* sourcePath) {
    const std::string& text = impl_->statement;
    Script().log.push_back("exec " + text);
    // Exceptions are thrown as pointers, so whoever catches one has to delete it. A closed
    // connection is reported ahead of a scripted failure.
    if (!impl_->connection->IsConnected())
        throw new ZrODBCCIException("08003", 0, "connection not open", text);
    // The check for an empty throwOn is needed because find locates empty text in any statement,
    // which would make every Execute throw.
    if (!Script().throwOn.empty() && text.find(Script().throwOn) != std::string::npos)
        throw new ZrODBCCIException("42000", 229, "permission denied", sourcePath);
    impl_->rows.clear();
    if (zrtest::StartsWith(text, zrtest::kExistsQuery)) {
        const std::size_t start = std::strlen(zrtest::kExistsQuery);
        // The extra 1 drops the closing quote: a statement ending in NAME='Sales' gives Sales. An
        // unknown name leaves no row, which Fetch reports as no data.
        const std::string name = text.substr(start, text.size() - start - 1);
        if (Script().databases.count(name)) impl_->rows.push_back(name);
    } else if (text == zrtest::kFileQuery && !Script().masterFile.empty()) {
        impl_->rows.push_back(Script().masterFile);
    }
    return 1;
}

short ZrODBCCICursor::Fetch() {
    if (impl_->rows.empty()) return ZR_FETCH_NO_DATA;
    if (impl_->textColumn && impl_->textSize > 0) {
        // Cuts the value to leave room for the terminating null, which the copy below includes: a
        // 4-byte buffer receives "Sal" from "Sales".
        const std::string value = impl_->rows.front().substr(0, impl_->textSize - 1);
        std::memcpy(impl_->textColumn, value.c_str(), value.size() + 1);
    }
    // The row is used up even when no buffer was bound.
    impl_->rows.erase(impl_->rows.begin());
    return ZR_FETCH_ROW;
}

unsigned char ZrODBCCICursor::Close() {
    // The bindings go with the rows, so columns must be defined again before the next read; the
    // prepared statement stays.
    impl_->rows.clear();
    impl_->textColumn = nullptr;
    impl_->textSize = 0;
    return 1;
}

}  // namespace ZRK

// The scripted stores keep no catalogue index, so nothing asks them for a
// document to date; export's reading of rows is not linked in.
namespace ZRK {
namespace mt {

bool DocumentRebuilder::Rebuild(ZrODBCCIConnection&, const TAVO::TavoString&,
                                const TAVO::TavoString&, bool, std::string&,
                                TAVO::TavoString& error) {
    error = "the scripted access layer holds no documents";
    return false;
}

}  // namespace mt
}  // namespace ZRK
