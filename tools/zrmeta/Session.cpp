#include "Session.h"

#include <cctype>
#include <filesystem>
#include <iostream>

#include "Failure.h"

namespace zrmeta {

namespace {

std::string StoreName(const StoreOptions& options, bool fileStore) {
    if (fileStore) return "'" + options.database + "'";
    std::string name = "database '" + options.database + "'";
    if (!options.server.empty()) name += " on '" + options.server + "'";
    return name;
}

bool IsInsert(const std::string& statement) {
    const std::string verb = "insert ";
    if (statement.size() < verb.size()) return false;
    for (std::size_t i = 0; i < verb.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(statement[i])) != verb[i]) return false;
    return true;
}

}  // namespace

Session::Session(const GlobalOptions& options)
    : options_(options.store),
      fileStore_(zrmeta::IsFileStore(options.store)),
      name_(StoreName(options.store, fileStore_)),
      trace_(options.trace) {
    store_.SetStatementTrace([this](const ZRK::ZrStatementEvent& event) { Observe(event); });
}

void Session::Observe(const ZRK::ZrStatementEvent& event) {
    if (event.succeeded && IsInsert(event.statement)) ++inserts_;
    if (!trace_) return;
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
        if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
            throw OperationError("cannot create the store " + name_ + ": the folder '" +
                                 folder.string() + "' does not exist");
    }
    Connect(true);
}

void Session::Open() {
    // The SQLite driver would quietly make an empty file: a typo in the path
    // must not look like an empty catalogue.
    std::error_code ignored;
    if (fileStore_ && !std::filesystem::exists(options_.database, ignored))
        throw OperationError("there is no metadata store at " + name_ +
                             "; create it with 'zrmeta init'");
    Connect(false);
}

void Session::Connect(bool create) {
    // The record holds the password only for the moment of connecting.
    TAVO::TavoDsConnection record = StoreRecord(options_);
    const bool connected = create ? store_.CreateMtDataBase(record) : store_.OpenMtDataBase(record);
    if (!connected)
        throw OperationError(std::string(create ? "cannot create the store " : "cannot open the store ") +
                             name_ + ": " + Reason("the driver gave no reason"));
}

std::string Session::Reason(const std::string& fallback) const {
    const std::string reason = store_.GetLastError().Str();
    return reason.empty() ? fallback : reason;
}

}  // namespace zrmeta
