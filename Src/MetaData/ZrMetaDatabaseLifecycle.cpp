#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtStoreError.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

// The name master's file is read into is cut to 254 bytes.
constexpr int kMasterFileBuffer = 255;

// The engine types whose statements the library writes; a store of another
// is used as it is.
bool WritesEngineStatements(int engineType) {
    return engineType == mt::kOracleEngine || engineType == mt::kSqlServerEngine;
}

void EndConnection(ZrODBCCIConnection* connection) {
    if (!connection) return;
    connection->DisConnect();
    delete connection;
}

// SQL Server reports file names in whatever letter case they were made with;
// upperPart is written in capitals.
void RemoveNoCase(TavoString& text, const char* upperPart) {
    TavoString upper(text);
    upper.MakeUpper();
    const int length = static_cast<int>(std::strlen(upperPart));
    for (int at = upper.Find(upperPart); at >= 0; at = upper.Find(upperPart, at)) {
        text = text.Left(at) + text.Mid(at + length);
        upper = upper.Left(at) + upper.Mid(at + length);
    }
}

TavoString StoreNotReachable(const ZrODBCCIConnection& connection) {
    return TavoString("store not reachable: ") + connection.LastError().c_str();
}

// The new database's files go beside master's, whose file name the server gave.
TavoString CreateDatabaseStatement(const TavoString& name, const TavoString& masterFile) {
    TavoString directory(masterFile);
    RemoveNoCase(directory, "MASTER.MDF");
    const char* n = name.Cstr();
    const char* d = directory.Cstr();
    TavoString statement;
    statement.Format(
        "CREATE DATABASE %s ON PRIMARY (NAME=%s,FILENAME=\"%s%s_Data.mdf\",SIZE=10MB,"
        "FILEGROWTH=20)LOG ON (NAME=%s_log,FILENAME=\"%s%s_Log.ldf\",SIZE=10MB,"
        "FILEGROWTH=20)",
        n, n, d, n, n, d, n);
    return statement;
}

}  // namespace

ZrMetaDatabase::ZrMetaDatabase() = default;

// Copies share the connection through connectionOwner: whichever copy lets go
// last ends it, so it is disconnected and deleted exactly once.
ZrMetaDatabase::ZrMetaDatabase(const ZrMetaDatabase& other) : ZrMetaDatabase() {
    *this = other;
}

ZrMetaDatabase& ZrMetaDatabase::operator=(const ZrMetaDatabase& other) {
    if (this == &other) return *this;
    try {
        static_cast<mt::StoreState&>(*this) = other;
    } catch (...) {
        // A half-made copy must not pass for an open store.
        ReleaseConnection();
        ReportException("copying the store object");
    }
    return *this;
}

ZrMetaDatabase::~ZrMetaDatabase() { CloseMtDataBase(); }

void ZrMetaDatabase::SetError(const TavoString& message) {
    const bool refusedWrite = storeConnection && storeConnection->LastStatementFailed() &&
                              storeConnection->LastSqlState() == mt::kReadOnlyState;
    SetError(refusedWrite ? ZrMtErrorCode::ReadOnly : ZrMtErrorCode::StoreFailed, message);
}

// The kind stands even when the words cannot be kept: a failure must not
// pass for success for want of memory.
void ZrMetaDatabase::SetError(ZrMtErrorCode kind, const TavoString& message) {
    lastErrorCode = message.IsEmpty() ? ZrMtErrorCode::None : kind;
    try {
        lastError = message;
    } catch (...) {
        lastError = TavoString();
    }
}

void ZrMetaDatabase::ReportException(const char* during) noexcept {
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            SetError(ZrMtErrorCode::OutOfMemory, TavoString("out of memory while ") + during);
        } catch (ZrODBCCIException* thrown) {
            // The access layer throws its errors by pointer; they are ours to delete.
            const bool refusedWrite = thrown && thrown->GetSqlState() == mt::kReadOnlyState;
            const TavoString described = mt::TakeDatabaseError(thrown);
            SetError(refusedWrite ? ZrMtErrorCode::ReadOnly : ZrMtErrorCode::StoreFailed,
                     TavoString("store error while ") + during + ": " + described);
        } catch (const std::exception& thrown) {
            SetError(ZrMtErrorCode::Unexpected,
                     TavoString("exception while ") + during + ": " + thrown.what());
        } catch (...) {
            SetError(ZrMtErrorCode::Unexpected, TavoString("unknown exception while ") + during);
        }
    } catch (...) {
        // Describing it ran out of memory.
        lastErrorCode = ZrMtErrorCode::OutOfMemory;
        lastError = TavoString();
    }
}

void ZrMetaDatabase::ClearError() {
    lastError = TavoString();
    lastErrorCode = ZrMtErrorCode::None;
}

bool ZrMetaDatabase::RequireStore() {
    if (storeConnection) return true;
    SetError(ZrMtErrorCode::NotOpen, "store not open");
    return false;
}

bool ZrMetaDatabase::RequireWritableStore() {
    if (!RequireStore()) return false;
    if (!storeConnection->IsReadOnly()) return true;
    SetError(ZrMtErrorCode::ReadOnly, mt::kOpenForReading);
    return false;
}

bool ZrMetaDatabase::CheckCount(const TavoString& statement, bool& any) {
    TavoString error;
    if (mt::CheckRows(storeConnection, statement, any, error)) return true;
    SetError(error);
    return false;
}

unsigned char ZrMetaDatabase::LastOperationFailed() const {
    return lastErrorCode == ZrMtErrorCode::None ? 0 : 1;
}

ZrMtErrorCode ZrMetaDatabase::LastErrorCode() const { return lastErrorCode; }

TavoString ZrMetaDatabase::GetLastError() const {
    try {
        return lastError;
    } catch (...) {
        return TavoString();
    }
}

void ZrMetaDatabase::SetStatementTrace(ZrStatementTrace trace) {
    try {
        statementTrace = std::move(trace);
        if (storeConnection) storeConnection->SetTrace(statementTrace);
    } catch (...) {
        ReportException("setting the statement trace");
    }
}

// Creates what the store lacks of the added schema, where it may be written;
// a store that cannot be written is used with what it has.
// A store of another engine type gets no tables, and none are looked for.
void ZrMetaDatabase::ReadyAddedSchema() {
    addedSchema = AddedSchema();
    if (!WritesEngineStatements(storeType)) return;
    const mt::AddedSchema found = mt::EnsureAddedSchema(*storeConnection, *dialect);
    addedSchema.exactContent = found.exactContent;
    addedSchema.connectionFields = found.connectionFields;
    addedSchema.importClaims = found.importClaims;
    addedSchema.registerBounds = found.registerBounds;
    addedSchema.registerDescribers = found.registerDescribers;
    addedSchema.catalogue = found.catalogue;
    addedSchema.datasourceExtents = found.datasourceExtents;
    addedSchema.catalogueDates = found.catalogueDates;
    // A datasource the index lacks would be searched whole at every search.
    // A table that cannot be indexed stays so, and opening goes on.
    if (addedSchema.catalogue && !storeConnection->IsReadOnly()) {
        FillCatalogue(false);
        ClearError();
    }
}

void ZrMetaDatabase::SetCatalogueProgress(CatalogueProgress progress) {
    catalogueProgress = std::move(progress);
}

bool ZrMetaDatabase::FillCatalogue(bool every) {
    std::vector<TavoString> tables;
    TavoString error;
    if (!mt::CatalogueTablesToIndex(*storeConnection, every, tables, error)) {
        SetError("cannot list the datasources to index: " + error);
        return false;
    }
    const int total = static_cast<int>(tables.size());
    int done = 0;
    bool indexed = true;
    for (const TavoString& table : tables) {
        if (!mt::IndexCatalogueTable(*storeConnection, *dialect, addedSchema.exactContent, table,
                                     error)) {
            SetError("cannot index " + table + " for the catalogue: " + error);
            indexed = false;
        }
        ++done;
        if (catalogueProgress) catalogueProgress(done, total);
    }
    return indexed;
}

unsigned char ZrMetaDatabase::IndexCatalogue(bool every) {
    try {
        ClearError();
        if (!RequireWritableStore()) return 0;
        if (!addedSchema.catalogue) {
            SetError(ZrMtErrorCode::Refused, "the store keeps no catalogue index");
            return 0;
        }
        return FillCatalogue(every) ? 1 : 0;
    } catch (...) {
        ReportException("indexing the catalogue");
        return 0;
    }
}

void ZrMetaDatabase::SetBusyWait(int seconds) { busyWaitSeconds = seconds < 1 ? 1 : seconds; }

TavoString ZrMetaDatabase::DescribeRegisterDuplicates() {
    ClearError();
    if (!RequireStore()) return TavoString();
    const mt::RegisterDuplicates found = mt::FindDuplicates(*storeConnection);
    if (found.failed) {
        SetError(TavoString("cannot read the registers: ") + storeConnection->LastError().c_str());
        return TavoString();
    }
    TavoString report;
    const auto line = [&](int count, const char* what) {
        if (count == 0) return;
        TavoString text;
        text.Format("%d %s registered more than once\n", count, what);
        report += text;
    };
    line(found.dsIds, "datasource numbers (KyMtDsID)");
    line(found.dsTables, "metadata table names");
    line(found.identities, "datasource identities");
    line(found.datasets, "datasets");
    return report;
}

void ZrMetaDatabase::ReleaseConnection() {
    // Ends only this object's share; a copy may still be using the connection.
    connectionOwner.reset();
    storeConnection = nullptr;
    dialect.reset();
    opened = 0;
    addedSchema = AddedSchema();
}

// Makes a fresh connection and connects it with the record's fields and the
// given database. On failure the connection object stays for another attempt.
unsigned char ZrMetaDatabase::ConnectStore(TavoDsConnection& connection,
                                           const TavoString& database, bool forReading) {
    ReleaseConnection();
    connectionOwner.reset(new ZrODBCCIConnection(), EndConnection);
    storeConnection = connectionOwner.get();
    if (statementTrace) storeConnection->SetTrace(statementTrace);
    const bool connected =
        forReading ? storeConnection->DriverConnectForReading(connection.driver, connection.server,
                                                              database, connection.user,
                                                              connection.password)
                   : storeConnection->DriverConnect(connection.driver, connection.server, database,
                                                    connection.user, connection.password);
    if (connected) return 1;
    SetError(StoreNotReachable(*storeConnection));
    return 0;
}

// The database is missing on the SQL Server: create it through "master",
// then connect to it. Leaves the object without connection on failure.
unsigned char ZrMetaDatabase::CreateSqlServerDatabase(TavoDsConnection& connection) {
    const TavoString& name = connection.database;
    // The name stands unquoted in CREATE DATABASE, so only plain names go on.
    if (!mt::IsPlainName(name)) {
        ReleaseConnection();
        SetError(ZrMtErrorCode::Refused, TavoString("database name not admitted for creation: \"") + name + "\"");
        return 0;
    }
    if (!storeConnection->DriverConnect(connection.driver, connection.server, "master",
                                        connection.user, connection.password)) {
        SetError(StoreNotReachable(*storeConnection));
        ReleaseConnection();
        return 0;
    }
    TavoString findDatabase;
    findDatabase.Format("SELECT * FROM MASTER.DBO.SYSDATABASES WHERE NAME='%s'", name.Cstr());
    const TavoString locateMaster("SELECT filename FROM MASTER.DBO.SYSDATABASES WHERE DBID=1");
    mt::NoColumns none;
    mt::TextBuffer<kMasterFileBuffer> masterFile;
    bool exists = false;
    bool located = false;
    TavoString error;
    bool answered =
        mt::ReadFirstRow({storeConnection, findDatabase, __LINE__}, none, exists, error);
    if (answered && !exists)
        answered = mt::ReadFirstRow({storeConnection, locateMaster, __LINE__}, masterFile, located,
                                    error);
    if (!answered) {
        SetError(error);
        ReleaseConnection();
        return 0;
    }
    if (!exists && located &&
        !storeConnection->ExecUpdate(CreateDatabaseStatement(name, masterFile.Text())))
        SetError(TavoString("database not created: ") + storeConnection->LastError().c_str());
    // Leave "master" and start again on the database itself.
    if (ConnectStore(connection, connection.database)) return 1;
    ReleaseConnection();
    return 0;
}

// The journal is the store's own (a store of another engine type is left
// as it is).
void ZrMetaDatabase::ReadyJournal(bool newFile) {
    if (WritesEngineStatements(storeType)) dialect->ReadyJournal(*storeConnection, newFile);
}

void ZrMetaDatabase::AdoptStore(TavoDsConnection& connection) {
    storeType = connection.engineType;
    storeConnectionInfo = connection;
    dialect = mt::Dialect::Of(*storeConnection, storeType);
}

namespace {

// Whether database names no database file yet: none at all, or an empty
// one (for an SQLite store: the file the connection will make, or fill).
bool NoFileAt(const TavoString& database) {
    if (database.IsEmpty() || database.Str().compare(0, 5, "file:") == 0) return false;
    struct stat status;
    if (stat(database.Cstr(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_size == 0;
}

// Whether both registers can be read: a store is usable only then.
bool RegistersReadable(ZrODBCCIConnection* connection, TavoString& error) {
    for (const char* count :
         {"Select Count(1) From KyMtDSRegister", "Select Count(1) From KyMtRegister"}) {
        bool any = false;
        if (!mt::CheckRows(connection, count, any, error)) return false;
    }
    return true;
}

}  // namespace

unsigned char ZrMetaDatabase::CreateMtDataBase(TavoDsConnection& connection) {
    try {
        CloseMtDataBase();
        ClearError();
        const bool newFile = NoFileAt(connection.database);
        if (!ConnectStore(connection, connection.database)) {
            if (connection.engineType != mt::kSqlServerEngine) {
                ReleaseConnection();
                return 0;
            }
            if (!CreateSqlServerDatabase(connection)) return 0;
            ClearError();
        }
        AdoptStore(connection);
        ReadyJournal(newFile);
        // Existing register tables make these fail, and are kept as they are;
        // when one failed and the registers cannot be read, the store is not
        // usable, for the reason of the first statement that failed (no
        // rights on the schema, say).
        ZrMtSql sql;
        std::string firstFailure;
        for (const TavoString& create :
             {sql.GetDsRegisterSql(storeType), sql.GetDtRegisterSql(storeType)})
            if (!create.IsEmpty() && !storeConnection->ExecUpdate(create) && firstFailure.empty())
                firstFailure = storeConnection->LastError();
        TavoString unreadable;
        if (!firstFailure.empty() && !RegistersReadable(storeConnection, unreadable)) {
            SetError(TavoString("store not created: ") + firstFailure.c_str());
            ReleaseConnection();
            return 0;
        }
        ReadyAddedSchema();
        opened = 1;
        return 1;
    } catch (ZrODBCCIException* error) {
        SetError(mt::TakeDatabaseError(error));
    } catch (...) {
        ReportException("creating the store");
    }
    ReleaseConnection();
    return 0;
}

unsigned char ZrMetaDatabase::OpenMtDataBase(TavoDsConnection& connection) {
    return OpenStore(connection, false);
}

unsigned char ZrMetaDatabase::OpenMtDataBaseForReading(TavoDsConnection& connection) {
    return OpenStore(connection, true);
}

// Whatever an open for changing adds to an existing store belongs after the
// count, and only where !forReading.
unsigned char ZrMetaDatabase::OpenStore(TavoDsConnection& connection, bool forReading) {
    ClearError();
    if (opened) return opened;
    try {
        opened = ConnectStore(connection, connection.database, forReading);
        if (!opened) {
            ReleaseConnection();
            return 0;
        }
        AdoptStore(connection);
        dsCount = mt::CountRows(storeConnection, "Select Count(1) From KyMtDsRegister");
        if (!forReading) ReadyJournal(false);
        ReadyAddedSchema();
        return 1;
    } catch (ZrODBCCIException* error) {
        SetError(mt::TakeDatabaseError(error));
    } catch (...) {
        ReportException("opening the store");
    }
    ReleaseConnection();
    return 0;
}

TavoDsConnection& ZrMetaDatabase::GetMtConnectionInfo() { return storeConnectionInfo; }

unsigned char ZrMetaDatabase::CloseMtDataBase() {
    ClearError();
    if (storeConnection) ReleaseConnection();
    return opened == 0 ? 1 : 0;
}

unsigned char ZrMetaDatabase::IsOpen() { return opened; }

unsigned char ZrMetaDatabase::IsReadOnly() {
    return storeConnection && storeConnection->IsReadOnly() ? 1 : 0;
}

unsigned char ZrMetaDatabase::DropMtDataBase() {
    try {
        ClearError();
        if (!IsOpen()) {
            SetError(ZrMtErrorCode::NotOpen, "store not open");
            return 0;
        }
        if (!RequireWritableStore()) return 0;
        TavoString statement;
        for (const TavoString& table : GetAllMtTableNames()) {
            // A register row naming no plain table cannot be dropped safely.
            if (!mt::IsPlainName(table)) continue;
            statement.Format("TrunCate Table %s", table.Cstr());
            storeConnection->ExecUpdate(statement);
            statement.Format("Drop Table %s", table.Cstr());
            storeConnection->ExecUpdate(statement);
            mt::DropTextIndex(*storeConnection, *dialect, table);
        }
        // The added tables go before the registers, which name what they hold.
        const bool addedDropped = mt::DropAddedSchema(*storeConnection, *dialect);
        const std::string addedFailure = storeConnection->LastError();
        if (addedDropped) addedSchema = AddedSchema();
        storeConnection->ExecUpdate("TrunCate Table KyMtRegister");
        storeConnection->ExecUpdate("Drop Table KyMtRegister");
        storeConnection->ExecUpdate("TrunCate Table KyMtDSRegister");
        if (storeConnection->ExecUpdate("Drop Table KyMtDSRegister")) {
            ClearError();
            if (addedDropped) return 1;
            SetError(TavoString("store not dropped: ") + addedFailure.c_str());
            return 0;
        }
        SetError(TavoString("store not dropped: ") + storeConnection->LastError().c_str());
    } catch (...) {
        ReportException("dropping the store");
    }
    return 0;
}

int ZrMetaDatabase::GetMaxID(TavoString& tableName, TavoString& columnName) {
    if (!storeConnection) return -1;
    try {
        TavoString statement;
        statement.Format("Select Max(%s) From %s", columnName.Cstr(), tableName.Cstr());
        mt::IntBuffer maximum;
        TavoString error;
        if (!mt::ReadFirstRow({storeConnection, statement, __LINE__}, maximum, error)) {
            SetError(error);
            return -1;
        }
        if (maximum.Value() == INT_MAX) {
            SetError(TavoString("no free number left in ") + tableName + "." + columnName);
            return -1;
        }
        return maximum.Value() + 1;
    } catch (...) {
        ReportException("numbering new rows");
    }
    return -1;
}

TavoArray<TavoString> ZrMetaDatabase::GetAllMtTableNames() {
    TavoArray<TavoString> names;
    if (!storeConnection) return names;
    try {
        TavoString error;
        bool any = false;
        if (!mt::CheckRows(storeConnection, "Select Count(1) From KyMtDSRegister", any, error))
            SetError("cannot read the datasource register: " + error);
        if (!any) return names;
        mt::TextBuffer<mt::kTableNameWidth> table;
        const TavoString statement("Select KyMtTableName From KyMtDSRegister");
        if (!mt::ForEachRow({storeConnection, statement, __LINE__}, table,
                            [&] { names.Add(table.Text()); }, error))
            SetError(error);
    } catch (...) {
        ReportException("reading the register");
    }
    return names;
}

}  // namespace ZRK
