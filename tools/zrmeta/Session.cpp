/*
 * Opens the metadata store for creating, reading or changing, and reports what goes wrong as an
 * OperationError that names the store. The constructor only notes the options and hooks up the
 * trace; Create, OpenForReading or OpenForChanges must run before the store is queried. Each makes
 * the file checks its purpose needs, which apply to a file store only, and then leaves the
 * connection to Connect. Statements the store reports pass through Observe, and its last error
 * comes out through Reason.
 */
#include "Session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Failure.h"

namespace zrmeta {

namespace {

// Gives 'meta.db' for a file and database 'gis' on 'host1' for a server.
std::string StoreName(const StoreOptions& options, bool fileStore) {
    if (fileStore) return "'" + options.database + "'";
    std::string name = "database '" + options.database + "'";
    if (!options.server.empty()) name += " on '" + options.server + "'";
    return name;
}

}  // namespace

Session::Session(const GlobalOptions& options)
    : options_(options.store),
      fileStore_(zrmeta::IsFileStore(options.store)),
      name_(StoreName(options.store, fileStore_)),
      trace_(options.trace) {
    // The callback holds this, so it would point at the wrong object if the Session were copied or
    // moved.
    store_.SetStatementTrace([this](const ZRK::ZrStatementEvent& event) { Observe(event); });
}

void Session::Observe(const ZRK::ZrStatementEvent& event) {
    if (!trace_) return;
    // Goes to stderr, so results on stdout stay unmixed.
    std::cerr << "zrmeta: trace: " << event.statement << '\n';
    if (!event.succeeded) std::cerr << "zrmeta: trace:   failed: " << event.diagnostic << '\n';
}

void Session::Create() {
    // The driver's own complaint about a missing folder is lost behind the
    // library's attempt to create a server database.
    if (fileStore_) {
        const std::filesystem::path folder =
            std::filesystem::path(options_.database).parent_path();
        std::error_code ignored;
        // The folder is empty for a bare file name, which lies in the current directory. With the
        // error code overload a failed look counts as no folder instead of throwing.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
            throw OperationError("cannot create the store " + name_ + ": the folder '" +
                                 folder.string() + "' does not exist");
        if (std::filesystem::exists(options_.database, ignored)) RequireWritableStoreFile();
    }
    Connect(Mode::Create);
}

void Session::RequireStoreFile() const {
    // The SQLite driver would quietly make an empty file: a typo in the path
    // must not look like an empty catalogue.
    std::error_code ignored;
    if (fileStore_ && !std::filesystem::exists(options_.database, ignored))
        throw OperationError("there is no metadata store at " + name_ +
                             "; create it with 'zrmeta init'");
}

void Session::RequireWritableStoreFile() const {
    if (!fileStore_) return;
    // SQLite writes the file and makes its journal (or log) beside it.
    std::string why;
    const std::filesystem::path folder = std::filesystem::path(options_.database).parent_path();
    // Making a file in a folder takes both write and search permission, hence W_OK | X_OK below.
    const std::string folderName = folder.empty() ? "." : folder.string();
    if (::access(options_.database.c_str(), W_OK) != 0)
        why = "the file is read-only for this user (" + std::string(std::strerror(errno)) + ")";
    else if (::access(folderName.c_str(), W_OK | X_OK) != 0)
        why = "its folder '" + folderName + "' is not writable for this user, and SQLite keeps " +
              "its journal there";
    if (!why.empty())
        throw OperationError("cannot change the store " + name_ + ": " + why +
                             "; it can only be read ('list', 'find', 'get', 'export')");
}

void Session::OpenForReading() {
    RequireStoreFile();
    Connect(Mode::Read);
}

void Session::OpenForChanges() {
    // Comes first, so that a missing file is called missing and not read-only.
    RequireStoreFile();
    RequireWritableStoreFile();
    Connect(Mode::Change);
}

void Session::Connect(Mode mode) {
    // The record holds the password only for the moment of connecting.
    TAVO::TavoDsConnection record = StoreRecord(options_);
    bool connected = false;
    const char* failure = "cannot open the store ";
    switch (mode) {
        case Mode::Create:
            connected = store_.CreateMtDataBase(record);
            failure = "cannot create the store ";
            break;
        case Mode::Change: connected = store_.OpenMtDataBase(record); break;
        case Mode::Read: connected = store_.OpenMtDataBaseForReading(record); break;
    }
    if (!connected)
        throw OperationError(failure + name_ + ": " + Reason("the driver gave no reason"));
}

std::string Session::Reason(const std::string& fallback) const {
    // Callers pass a fallback because the store may hold no message, which would end the error in
    // a bare colon.
    const std::string reason = store_.GetLastError().Str();
    return reason.empty() ? fallback : reason;
}

}  // namespace zrmeta
