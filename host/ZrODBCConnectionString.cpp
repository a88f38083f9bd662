#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "ZrODBCPrivate.h"

namespace ZRK {

namespace {

enum class DriverKind { DataSourceName, Sqlite, Postgres, FreeTds, SqlServer, Oracle, Other };

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

DriverKind KindOf(const std::string& driver) {
    if (driver.empty()) return DriverKind::DataSourceName;
    const std::string name = Lower(driver);
    if (Contains(name, "sqlite")) return DriverKind::Sqlite;
    if (Contains(name, "postgres") || Contains(name, "psql")) return DriverKind::Postgres;
    if (Contains(name, "freetds")) return DriverKind::FreeTds;
    if (Contains(name, "sql server") || Contains(name, "sqlserver") ||
        Contains(name, "native client"))
        return DriverKind::SqlServer;
    if (Contains(name, "oracle")) return DriverKind::Oracle;
    return DriverKind::Other;
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

struct HostPort {
    std::string host;  // brackets of an IPv6 literal removed
    std::string port;  // empty when the server text names none
    bool bracketed = false;
};

// Accepts "host", "host:port", "host,port" and "[v6]:port"; a bare IPv6
// literal has several colons and is taken as a host.
HostPort SplitServer(const std::string& server) {
    HostPort result{server, "", false};
    if (!server.empty() && server.front() == '[') {
        const std::size_t close = server.find(']');
        if (close == std::string::npos) return result;
        const std::string rest = server.substr(close + 1);
        if (!rest.empty() && (rest.front() == ':' || rest.front() == ',') &&
            AllDigits(rest.substr(1))) {
            result = {server.substr(1, close - 1), rest.substr(1), true};
        } else if (rest.empty()) {
            result = {server.substr(1, close - 1), "", true};
        }
        return result;
    }
    const std::size_t comma = server.rfind(',');
    if (comma != std::string::npos && comma > 0 && AllDigits(server.substr(comma + 1)))
        return {server.substr(0, comma), server.substr(comma + 1), false};
    const std::size_t colon = server.find(':');
    if (colon != std::string::npos && colon > 0 && colon == server.rfind(':') &&
        AllDigits(server.substr(colon + 1)))
        return {server.substr(0, colon), server.substr(colon + 1), false};
    return result;
}

// How a value is written so that nothing in it can end it early. Drivers
// differ: braces with "}" doubled are the standard form, but the SQLite3
// driver reads every value up to the next ";" and psqlODBC keeps the braces
// as part of every value except the password.
enum class Quoting {
    Braced,          // always {value}, "}" doubled
    BracedIfNeeded,  // bare when nothing in it needs braces
    BareOnly,        // bare; a value that would need braces cannot be passed
    AsIs             // already in a form that holds no special character
};

bool NeedsBraces(const std::string& value) {
    if (value.empty()) return false;
    if (value.find_first_of(";{}=") != std::string::npos) return true;
    return std::isspace(static_cast<unsigned char>(value.front())) ||
           std::isspace(static_cast<unsigned char>(value.back()));
}

std::string Braced(const std::string& value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

// SQLite decodes the URI, so the path reaches the file system as it was
// given; "file://" keeps a path starting with "//" from naming a host.
std::string FileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = !path.empty() && path.front() == '/' ? "file://" : "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool HoldsBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// An SQLite file that nothing can be changing: its folder cannot take the
// journal, log or shared-memory file a writer must make, and none is there.
// SQLite cannot open such a file in write-ahead-log mode even read-only (it
// would have to make the shared-memory file), but may read it in place.
bool IsFrozenSqliteFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access(folder.c_str(), W_OK) == 0) return false;
    return Exists(path) && !HoldsBytes(path + "-wal") && !Exists(path + "-shm") &&
           !Exists(path + "-journal");
}

class Builder {
public:
    void Add(const char* key, const std::string& value, Quoting quoting) {
        std::string written;
        switch (quoting) {
            case Quoting::Braced:
                written = Braced(value);
                break;
            case Quoting::BracedIfNeeded:
                written = NeedsBraces(value) ? Braced(value) : value;
                break;
            case Quoting::BareOnly:
                if (value.find(';') != std::string::npos || (!value.empty() && value[0] == '{'))
                    refused_ = true;
                written = value;
                break;
            case Quoting::AsIs:
                written = value;
                break;
        }
        if (!text_.empty()) text_ += ';';
        text_ += key;
        text_ += '=';
        text_ += written;
    }
    void AddIfSet(const char* key, const std::string& value, Quoting quoting) {
        if (!value.empty()) Add(key, value, quoting);
    }
    std::string Text() const { return refused_ ? std::string() : text_; }

private:
    std::string text_;
    bool refused_ = false;
};

}  // namespace

namespace odbc {

std::string SqliteFileUri(const std::string& path, bool readOnly) {
    if (!readOnly) return FileUri(path);
    return FileUri(path) + (IsFrozenSqliteFile(path) ? "?mode=ro&immutable=1" : "?mode=ro");
}

ReadOnlyMeans ReadOnlyMeansOf(const std::string& driver) {
    switch (KindOf(driver)) {
        case DriverKind::Sqlite: return ReadOnlyMeans::ConnectionText;
        case DriverKind::Postgres: return ReadOnlyMeans::SessionStatement;
        default: return ReadOnlyMeans::AccessMode;
    }
}

}  // namespace odbc

std::string ZrODBCCIConnection::BuildConnectionString(const std::string& driver,
                                                      const std::string& server,
                                                      const std::string& database,
                                                      const std::string& user,
                                                      const std::string& password,
                                                      bool readOnly) {
    Builder out;
    const DriverKind kind = KindOf(driver);
    if (kind == DriverKind::DataSourceName) {
        // The driver behind a DSN is unknown: bare values where they can be.
        out.Add("DSN", server, Quoting::BracedIfNeeded);
        out.AddIfSet("Database", database, Quoting::BracedIfNeeded);
        out.AddIfSet("UID", user, Quoting::BracedIfNeeded);
        out.AddIfSet("PWD", password, Quoting::BracedIfNeeded);
        return out.Text();
    }
    // Only the driver manager reads this one, and it honours braces.
    out.Add("Driver", driver, Quoting::Braced);
    switch (kind) {
        case DriverKind::Sqlite:
            // The file needs no login; leaving it out keeps the password off the wire.
            // Read-only, the journal mode staying whatever the file has.
            // No journal mode otherwise: the file keeps the one it has, which
            // every other program that uses it meets (a store the library
            // creates gets its own, see CreateMtDataBase). A store locked by
            // another process's write transaction fails after a short wait
            // instead of hanging the caller for minutes.
            out.Add("Database", odbc::SqliteFileUri(database, readOnly), Quoting::AsIs);
            out.Add("Timeout", std::to_string(odbc::kSqliteBusyMilliseconds), Quoting::BareOnly);
            break;
        case DriverKind::Postgres: {
            const HostPort where = SplitServer(server);
            out.AddIfSet("Server", where.host, Quoting::BareOnly);
            out.AddIfSet("Port", where.port, Quoting::BareOnly);
            out.AddIfSet("Database", database, Quoting::BareOnly);
            out.AddIfSet("UID", user, Quoting::BareOnly);
            // A bare password would be percent-decoded; a braced one is taken as written.
            out.AddIfSet("PWD", password, Quoting::Braced);
            break;
        }
        case DriverKind::FreeTds: {
            const HostPort where = SplitServer(server);
            out.AddIfSet("Server", where.host, Quoting::BracedIfNeeded);
            out.AddIfSet("Port", where.port, Quoting::BracedIfNeeded);
            out.AddIfSet("Database", database, Quoting::BracedIfNeeded);
            out.AddIfSet("UID", user, Quoting::BracedIfNeeded);
            out.AddIfSet("PWD", password, Quoting::BracedIfNeeded);
            break;
        }
        case DriverKind::SqlServer: {
            const HostPort where = SplitServer(server);
            std::string host = where.bracketed ? "[" + where.host + "]" : where.host;
            if (!where.port.empty()) host += "," + where.port;
            out.AddIfSet("Server", host, Quoting::BracedIfNeeded);
            out.AddIfSet("Database", database, Quoting::BracedIfNeeded);
            out.AddIfSet("UID", user, Quoting::BracedIfNeeded);
            out.AddIfSet("PWD", password, Quoting::BracedIfNeeded);
            break;
        }
        case DriverKind::Oracle:
            // The driver finds the service through DBQ alone (a TNS name or
            // host:port/service); with no server text the database names it.
            out.AddIfSet("DBQ", server.empty() ? database : server, Quoting::BracedIfNeeded);
            out.AddIfSet("UID", user, Quoting::BracedIfNeeded);
            out.AddIfSet("PWD", password, Quoting::BracedIfNeeded);
            break;
        case DriverKind::Other:
        case DriverKind::DataSourceName:
            out.AddIfSet("Server", server, Quoting::BracedIfNeeded);
            out.AddIfSet("Database", database, Quoting::BracedIfNeeded);
            out.AddIfSet("UID", user, Quoting::BracedIfNeeded);
            out.AddIfSet("PWD", password, Quoting::BracedIfNeeded);
            break;
    }
    return out.Text();
}

}  // namespace ZRK
