/*
 * Declares the command-line options and turns their parsed values into connection records,
 * refusing values that make no sense with a UsageError. The Add functions bind options to the
 * fields of the caller's structs, which CLI11 fills during parsing; StoreRecord, SourceRecord and
 * CheckSourceGiven are meant for after that. SourceRecord and the checks of bounds, names and
 * descriptions also serve the manifest reader, so they take a prefix or a label to name the faulty
 * value in the user's own terms.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "Failure.h"
#include "Files.h"
#include "Identity.h"
#include "Output.h"

namespace zrmeta {

namespace {

constexpr const char* kPasswordVariable = "ZRMETA_STORE_PASSWORD";

// Works byte by byte. The lambda takes an unsigned char because tolower is undefined for negative
// char values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only, so other white space stays. Once a first character is found a last
// one exists too, so the length cannot go wrong: " 12" followed by a tab has first 1 and last 2,
// giving two characters.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first line only, so a file written by an editor with its final newline works.
std::string ReadPasswordFile(const std::string& path) {
    std::string content;
    try {
        content = ReadWholeFile(path);
    } catch (const OperationError& error) {
        // The prefix tells the user which of the files involved could not be read.
        throw OperationError(std::string("password file: ") + error.what());
    }
    // Without a newline find gives npos and the whole content is taken. The carriage return of a
    // Windows line end is dropped next, but spaces are kept, as they may belong to the password.
    std::string password = content.substr(0, content.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

bool ParseNumber(const std::string& text, double& value) {
    const std::string trimmed = Trimmed(text);
    // Needed because strtod converts nothing in an empty text yet leaves end on the terminator, so
    // a blank part would otherwise pass as 0.
    if (trimmed.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale value from
    // an earlier call would look like a failure.
    errno = 0;
    value = std::strtod(trimmed.c_str(), &end);
    // The end test refuses trailing text as in "12x", and isfinite refuses "inf" and "nan", which
    // strtod accepts as numbers. The value has been overwritten even when the result is false.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Names a field as the user wrote it: "--" and "server" give --server, while an empty prefix gives
// 'server' in quotes.
std::string Field(const char* prefix, const char* name) {
    return std::string(*prefix ? "" : "'") + prefix + name + (*prefix ? "" : "'");
}

}  // namespace

// The engine does not count: it has a default, so its value cannot show whether the user gave it,
// and it names no datasource by itself.
bool SourceOptions::IsGiven() const {
    return !identity.empty() || !server.empty() || !database.empty() || !driver.empty() ||
           !user.empty();
}

// CLI11 keeps references to these fields and writes to them while parsing, so the options object
// must outlive the app's parse. default_str changes only the help text; the real defaults are the
// initialisers in StoreOptions, and the two must be kept in step.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    StoreOptions& store = options.store;
    const char* group = "Store (default: the embedded store metadata.db in this folder)";
    app.add_option("--store-engine", store.engine,
                   "Dialect of the store: 16 SQL Server (also for SQLite), 12 Oracle")
        ->check(CLI::IsMember({12, 16}))
        ->default_str("16")
        ->group(group);
    app.add_option("--store-driver", store.driver, "ODBC driver of the store")
        ->default_str(store.driver)
        ->group(group);
    app.add_option("--store-server", store.server, "Server of the store")->group(group);
    app.add_option("--store-database", store.database,
                   "Database of the store; for SQLite the file")
        ->default_str(store.database)
        ->group(group);
    app.add_option("--store-user", store.user, "User of the store")->group(group);
    // Has no default_str because the field stays empty when the option is not given, and DriverVia
    // treats that as a choice of its own.
    app.add_option("--store-via", store.via,
                   "How a file store is reached: native (SQLite itself; the default for "
                   "--store-driver SQLite3) or odbc (the SQLite3 ODBC driver)")
        ->check(CLI::IsMember({"native", "odbc"}))
        ->group(group);
    app.add_option("--store-password-file", store.passwordFile,
                   std::string("File whose first line is the store's password (else $") +
                       kPasswordVariable + ")")
        ->group(group);
    app.add_flag("--json", options.json, "Print results as JSON for scripts")->group("Output");
    app.add_flag("--trace", options.trace, "Print every statement sent to the store on stderr")
        ->group("Output");
}

// The options object must outlive the parse here as well, since the command writes straight into
// it.
void AddSourceOptions(CLI::App& command, SourceOptions& options) {
    const char* group = "Datasource";
    CLI::Option* identity =
        command.add_option("--source", options.identity,
                           "The datasource by the identity that 'zrmeta list' shows")
            ->group(group);
    const std::vector<CLI::Option*> fields = {
        command
            .add_option("--engine", options.engine,
                        "Engine type: 14 named by its server text alone (default), 12 Oracle, "
                        "16 SQL Server, or another code of the engine")
            ->check(CLI::NonNegativeNumber)
            ->group(group),
        command.add_option("--server", options.server, "Server, or for engine 14 the location")
            ->group(group),
        command.add_option("--database", options.database, "Database")->group(group),
        command.add_option("--driver", options.driver, "ODBC driver")->group(group),
        command.add_option("--user", options.user, "User")->group(group),
    };
    // CLI11 makes an exclusion work both ways, so --source together with a record field is a parse
    // error in either order. This includes --engine, whose default alone does not trigger it.
    for (CLI::Option* field : fields) identity->excludes(field);
}

namespace {

// The driver text that reaches the store the way --store-via asks.
std::string DriverVia(const StoreOptions& options) {
    if (options.via.empty()) return options.driver;
    // For a store that is no file, native is an error, while odbc asks for what happens anyway and
    // leaves the driver as it is.
    if (!IsFileStore(options)) {
        if (options.via == "native")
            throw UsageError("--store-via native reaches SQLite files only; the driver '" +
                             options.driver + "' is reached through ODBC");
        return options.driver;
    }
    // Replaces whatever SQLite driver text was given, so "libsqlite3odbc.so" with native becomes
    // "SQLite3". The other way, "sqlite3" in any letter case with odbc becomes
    // "libsqlite3odbc.so".
    if (options.via == "native") return kSqliteNativeDriver;
    // A driver text other than the default names its ODBC driver already.
    return Lower(options.driver) == Lower(kSqliteNativeDriver) ? kSqliteOdbcDriver
                                                                : options.driver;
}

}  // namespace

TAVO::TavoDsConnection StoreRecord(const StoreOptions& options) {
    TAVO::TavoDsConnection record;
    record.engineType = options.engine;
    record.driver = DriverVia(options);
    record.server = options.server;
    record.database = options.database;
    record.user = options.user;
    // A named password file wins outright: even when its first line is empty, the environment
    // variable is not consulted. With neither, the record keeps its default password.
    if (!options.passwordFile.empty()) {
        record.password = ReadPasswordFile(options.passwordFile);
    } else if (const char* password = std::getenv(kPasswordVariable)) {
        record.password = password;
    }
    return record;
}

// A case-blind search for part of the name, so that both "SQLite3" and "libsqlite3odbc.so" count
// as file stores.
bool IsFileStore(const StoreOptions& options) {
    return Lower(options.driver).find("sqlite") != std::string::npos;
}

// Checks run from the missing server, through fields the engine does not use, to the length of the
// finished identity. The first fault is the one reported.
TAVO::TavoDsConnection SourceRecord(const SourceOptions& options, const char* fieldPrefix) {
    if (options.server.empty())
        throw UsageError(
            "the datasource needs " + Field(fieldPrefix, "server") +
            (options.engine == ZRK::ZrMtEngine::kServerNamed ? " (its location)" : ""));
    // An empty value counts as not given and passes.
    auto refuse = [&](const std::string& value, const char* name, const char* why) {
        if (!value.empty())
            throw UsageError(Field(fieldPrefix, name) + " takes no part in a datasource of engine " +
                             "type " + std::to_string(options.engine) + ": " + why);
    };
    if (options.engine == ZRK::ZrMtEngine::kServerNamed) {
        const char* why = "the server text alone identifies it";
        refuse(options.database, "database", why);
        refuse(options.driver, "driver", why);
        // Engine types other than this one and Oracle skip both branches and may carry all the
        // fields.
        refuse(options.user, "user", why);
    } else if (options.engine == ZRK::ZrMtEngine::kOracle) {
        const char* why = "Oracle datasources are identified by server and user";
        refuse(options.database, "database", why);
        refuse(options.driver, "driver", why);
    }
    TAVO::TavoDsConnection record;
    record.engineType = options.engine;
    record.server = options.server;
    record.database = options.database;
    record.driver = options.driver;
    record.user = options.user;
    // The length can be judged only on a filled record, because the identity is derived from its
    // fields. It is counted in bytes, so 127 pass and 128 are refused, and non-ASCII text reaches
    // the limit with fewer characters.
    const std::string identity = IdentityOf(record);
    if (identity.size() > kMaxIdentityBytes)
        throw UsageError("the datasource's identity '" + identity + "' is " +
                         std::to_string(identity.size()) + " bytes long; the store keeps " +
                         std::to_string(kMaxIdentityBytes));
    return record;
}

void CheckSourceGiven(const SourceOptions& options) {
    if (!options.IsGiven())
        throw UsageError("name the datasource with --source IDENTITY (see 'zrmeta list') or "
                         "with --server and the other fields of its record");
    // Called for its exceptions; the record is dropped. With --database alone IsGiven is true, and
    // it is this call that asks for --server. An identity given by --source is not examined here.
    if (options.identity.empty()) SourceRecord(options, "--");
}

TAVO::TavoRect2D ParseBounds(const std::string& text, const std::string& what, bool allowPoint) {
    std::vector<double> values;
    std::stringstream parts(text);
    std::string part;
    // getline yields no empty part after a final comma, so "1,2,3,4," would otherwise count as
    // four good values. An empty part elsewhere, as in "1,,3,4", is caught by ParseNumber.
    bool numeric = !text.empty() && text.back() != ',';
    while (std::getline(parts, part, ',')) {
        double value = 0;
        // After the first bad part the remaining ones are no longer parsed, but each still adds a
        // value; that does no harm, as the text is refused whatever the count.
        numeric = numeric && ParseNumber(part, value);
        values.push_back(value);
    }
    const bool point = allowPoint && values.size() == 2;
    if (!numeric || (values.size() != 4 && !point)) {
        throw UsageError(what + ": expected LEFT,TOP,RIGHT,BOTTOM" +
                         std::string(allowPoint ? " or X,Y" : "") + ", got '" + text + "'");
    }
    // "3,4" gives left 3, top 4, right 3 and bottom 4. Opposite edges are equal, so the order
    // check has nothing to find.
    if (point) return TAVO::TavoRect2D(values[0], values[1], values[0], values[1]);
    TAVO::TavoRect2D bounds(values[0], values[1], values[2], values[3]);
    CheckBounds(bounds, what);
    return bounds;
}

// Equal edges pass, so a rectangle may have no width or no height. With y growing upwards,
// "10,20,30,5" is in order, while "10,5,30,20" fails because bottom 20 exceeds top 5.
void CheckBounds(const TAVO::TavoRect2D& bounds, const std::string& what) {
    if (bounds.left > bounds.right)
        throw UsageError(what + ": left (" + FormatNumber(bounds.left) + ") is beyond right (" +
                         FormatNumber(bounds.right) + ")");
    if (bounds.bottom > bounds.top)
        throw UsageError(what + ": bottom (" + FormatNumber(bounds.bottom) +
                         ") is above top (" + FormatNumber(bounds.top) +
                         "); top is the larger y");
}

// The limit is in bytes, as for identities: a name of 63 bytes passes and one of 64 is refused
// rather than cut short.
void CheckDatasetName(const std::string& name, const std::string& what) {
    if (name.empty()) throw UsageError(what + ": the dataset name is empty");
    if (name.size() > kMaxDatasetNameBytes)
        throw UsageError(what + ": the dataset name is " + std::to_string(name.size()) +
                         " bytes long; the store keeps " + std::to_string(kMaxDatasetNameBytes));
}

// Unlike a dataset name, a description may be empty, which is what the manifest reader passes when
// the key is absent.
void CheckDescriber(const std::string& text, const std::string& what) {
    if (text.size() > kMaxDescriberBytes)
        throw UsageError(what + ": the description is " + std::to_string(text.size()) +
                         " bytes long; the store keeps " + std::to_string(kMaxDescriberBytes));
}

}  // namespace zrmeta
