#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "ZrFileStdio.h"
#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtSql.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

constexpr int kOracle = 12;
// Claims lost to other imports before a new datasource gives up.
constexpr int kClaimAttempts = 8;

// ---- statements; patterns come from mt::ExactPattern ----

TavoString DsStateCountSql(const TavoString& tablePattern, int state) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDSRegister Where KyMtTableName Like '%s'%s "
                     "And KyMtState = %d",
                     tablePattern.Cstr(), mt::kLikeEscape, state);
    return statement;
}

TavoString DsRegisteredCountSql(const TavoString& tablePattern) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDSRegister Where KyMtTableName Like '%s'%s",
                     tablePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

TavoString ClaimHoldersSql(int id, const TavoString& tablePattern) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDSRegister Where KyMtDsID = %d "
                     "Or KyMtTableName Like '%s'%s",
                     id, tablePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

TavoString WithdrawClaimSql(int id, const TavoString& tablePattern,
                            const TavoString& identityPattern) {
    TavoString statement;
    statement.Format("Delete From KyMtDSRegister Where KyMtDsID = %d And KyMtTableName Like "
                     "'%s'%s And KyMtConnectName Like '%s'%s",
                     id, tablePattern.Cstr(), mt::kLikeEscape, identityPattern.Cstr(),
                     mt::kLikeEscape);
    return statement;
}

TavoString DtStateCountSql(const TavoString& namePattern, const TavoString& tablePattern,
                           int state) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtRegister Where KyMtDtName Like '%s'%s "
                     "And KyMtTableName Like '%s'%s And KyMtState = %d",
                     namePattern.Cstr(), mt::kLikeEscape, tablePattern.Cstr(), mt::kLikeEscape,
                     state);
    return statement;
}

TavoString DropTableSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Drop Table %s", table.Cstr());
    return statement;
}

TavoString DropSequenceSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Drop SEQUENCE ky_seq_%s", table.Cstr());
    return statement;
}

TavoString CreateSequenceSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Create SEQUENCE ky_seq_%s start with 1", table.Cstr());
    return statement;
}

TavoString DeleteOwnRowsSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtnDs = 1", table.Cstr());
    return statement;
}

TavoString DeleteDatasetRowsSql(const TavoString& table, const TavoString& namePattern) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtDataName Like '%s'%s And KyMtnDs = 0",
                     table.Cstr(), namePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

TavoString InsertDsRegisterSql(const TavoString& table, const TavoString& identity,
                               const TavoString& describer) {
    TavoString statement;
    statement.Format("Insert into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,"
                     "KyMtConnectName,KyMtDsDescriber) Values(?,'%s',?,'%s','%s')",
                     mt::Quote(table).Cstr(), mt::Quote(identity).Cstr(),
                     mt::Quote(describer).Cstr());
    return statement;
}

TavoString InsertDtRegisterSql(const TavoString& table, const TavoString& name) {
    TavoString statement;
    statement.Format("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,"
                     "KyRecordCount,KyLeft,KyRight,KyTop,KyBottom) Values(?,'%s','%s',?,?,?,?,?)",
                     mt::Quote(table).Cstr(), mt::Quote(name).Cstr());
    return statement;
}

TavoString ActivateDsSql(const TavoString& tablePattern) {
    TavoString statement;
    statement.Format("Update KyMtDSRegister Set KyMtState=1 Where KyMtTableName Like '%s'%s",
                     tablePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

TavoString ActivateDtSql(const TavoString& tablePattern, const TavoString& namePattern) {
    TavoString statement;
    statement.Format("Update KyMtRegister Set KyMtState=1 Where KyMtTableName Like '%s'%s "
                     "And KyMtDtName Like '%s'%s",
                     tablePattern.Cstr(), mt::kLikeEscape, namePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

// ---- helpers ----

int Count(ZrODBCCIConnection& connection, const TavoString& statement) {
    return static_cast<int>(connection.ExecStatCount(statement, mt::kStoreSource));
}

TavoString TableNameOf(int id) {
    TavoString name;
    name.Format("KyMetaData_%d", id);
    return name;
}

// A text that names something in the store is never cut: it would then name
// something else. Returns the complaint, or empty text when the text fits.
TavoString TooLong(const char* what, const TavoString& text, int width) {
    if (text.GetLength() <= width) return TavoString();
    TavoString complaint;
    complaint.Format("%s is %d bytes long, more than the %d the store keeps: %s", what,
                     text.GetLength(), width, text.Cstr());
    return complaint;
}

// Table names stand unquoted in the statements; a register row naming
// anything else must not reach them.
TavoString NotATableName(const TavoString& table) {
    return "the register names no table the store can be asked for: \"" + table + "\"";
}

// Makes the metadata table, and on Oracle its sequence. False when the table
// could not be made.
bool CreateMetaDataTable(ZrODBCCIConnection& connection, int storeType, TavoString& table) {
    ZrMtSql sql;
    if (!connection.ExecUpdate(sql.GetMetaDataTableSql(storeType, table))) return false;
    if (storeType == kOracle) {
        connection.ExecUpdate(DropSequenceSql(table));
        connection.ExecUpdate(CreateSequenceSql(table));
        connection.TransCommit();
    }
    return true;
}

// Readies the table for the datasource's own document. A new datasource gets a
// fresh table; a registered one keeps its datasets' rows and loses only its
// own leftovers, and gets its table back if it went missing. Returns the
// failure, or empty text.
TavoString PrepareMetaDataTable(ZrODBCCIConnection& connection, int storeType, TavoString& table,
                                bool registered) {
    if (!registered) {
        connection.ExecUpdate(DropTableSql(table));
        if (CreateMetaDataTable(connection, storeType, table)) return TavoString();
        return "cannot create " + table + ": " + connection.LastError().c_str();
    }
    if (connection.ExecUpdate(DeleteOwnRowsSql(table))) return TavoString();
    // The delete fails on a missing table; a create that fails as well means
    // the table is there and its rows could not be cleared.
    const std::string deleteFailure = connection.LastError();
    if (CreateMetaDataTable(connection, storeType, table)) return TavoString();
    return "cannot clear the earlier rows of " + table + ": " + deleteFailure.c_str();
}

TavoString InsertDsRegister(ZrODBCCIConnection& connection, int id, int engineType,
                            const TavoString& table, const TavoString& identity,
                            const TavoString& describer) {
    ZrODBCCICursor cursor(&connection);
    try {
        int indicator = 0;
        cursor.Open(0);
        cursor.Prepare(InsertDsRegisterSql(table, identity, describer));
        cursor.BindByPos(1, &id, sizeof id, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(2, &engineType, sizeof engineType, &indicator, ZR_ODBC_INT);
        cursor.Execute(__LINE__, mt::kStoreSource);
        cursor.Close();
        return TavoString();
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> error(raw);
        cursor.Close();
        return "cannot register " + table + ": " + error->Describe().c_str();
    }
}

// A new datasource's register row, inserted before its table is touched, so
// that two imports reading the same largest KyMtDsID cannot both use it.
struct Claim {
    int id = 0;
    TavoString table;
    TavoString tablePattern;
    TavoString identityPattern;
};

enum class ClaimResult { Held, Lost, Failed };

// Removes our own row only; another import holding the number keeps its row.
// That import may have marked ours active along with its own, by table name.
bool WithdrawClaim(ZrODBCCIConnection& connection, const Claim& claim) {
    return connection.ExecUpdate(
               WithdrawClaimSql(claim.id, claim.tablePattern, claim.identityPattern)) != 0;
}

// Held when our row is the only one with its number and table name. Lost
// leaves nothing of ours behind; Failed says why in failure.
ClaimResult ClaimNumber(ZrODBCCIConnection& connection, const Claim& claim, int engineType,
                        const TavoString& identity, const TavoString& describer,
                        TavoString& failure) {
    failure = InsertDsRegister(connection, claim.id, engineType, claim.table, identity, describer);
    if (!failure.IsEmpty()) return ClaimResult::Failed;
    const int holders = Count(connection, ClaimHoldersSql(claim.id, claim.tablePattern));
    if (holders == 1) return ClaimResult::Held;
    const std::string checkFailure = connection.LastError();
    if (WithdrawClaim(connection, claim)) {
        if (holders > 1) return ClaimResult::Lost;
        failure = "cannot check the registration of " + claim.table + ": " + checkFailure.c_str();
        return ClaimResult::Failed;
    }
    failure = "cannot withdraw the registration of " + claim.table + ": " +
              connection.LastError().c_str();
    return ClaimResult::Failed;
}

// A short pause of random length, so that two imports that lost to each other
// do not meet again at once.
void BackOff(int attempt) {
    static thread_local std::minstd_rand random(static_cast<unsigned>(
        std::random_device{}() ^
        std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pause(1, 10 * attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

TavoString InsertDtRegister(ZrODBCCIConnection& connection, const TavoString& table,
                            const TavoString& name, int type, int recordCount,
                            const TAVO::TavoRect2D& bounds) {
    ZrODBCCICursor cursor(&connection);
    try {
        int indicator = 0;
        double left = bounds.left;
        double right = bounds.right;
        double top = bounds.top;
        double bottom = bounds.bottom;
        cursor.Open(0);
        cursor.Prepare(InsertDtRegisterSql(table, name));
        cursor.BindByPos(1, &type, sizeof type, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(2, &recordCount, sizeof recordCount, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(3, &left, sizeof left, &indicator, ZR_ODBC_DOUBLE);
        cursor.BindByPos(4, &right, sizeof right, &indicator, ZR_ODBC_DOUBLE);
        cursor.BindByPos(5, &top, sizeof top, &indicator, ZR_ODBC_DOUBLE);
        cursor.BindByPos(6, &bottom, sizeof bottom, &indicator, ZR_ODBC_DOUBLE);
        cursor.Execute(__LINE__, mt::kStoreSource);
        cursor.Close();
        return TavoString();
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> error(raw);
        cursor.Close();
        return "cannot register dataset " + name + " of " + table + ": " +
               error->Describe().c_str();
    }
}

}  // namespace

bool ZrMetaDatabase::RequireRegularFile(const TavoString& path) {
    const std::string problem = ZrFileStdio::RegularFileProblem(path.Cstr());
    if (problem.empty()) return true;
    SetError("cannot read " + path + ": " + problem.c_str());
    return false;
}

// CharsetConvert names the reason of every document it cannot give.
bool ZrMetaDatabase::LoadDocument(TavoString& path, ZrMarkup& markup) {
    markup = CharsetConvert(path);
    return markup.IsWellFormed() != 0;
}

// The same statements as GetMtTableName. A made-up name may be registered by
// another import a moment later, and then its register rows are not ours.
unsigned char ZrMetaDatabase::ImportMetaData(ZrDataSource* source, TavoString& path) {
    try {
        ClearError();
        if (!source || !storeConnection || path.IsEmpty()) {
            SetError(!source ? "no datasource given"
                             : !storeConnection ? "the metadata store is not open"
                                                : "no metadata document given");
            return 0;
        }
        if (!RequireWritableStore() || !RequireRegularFile(path)) return 0;
        if (!source->IsOpen() && !source->Open()) {
            SetError("the datasource cannot be opened");
            return 0;
        }
        TavoDsConnection& connection = source->GetConnectionInfo();
        // Read and parsed before the first statement that changes the store,
        // so that a document that cannot be had leaves nothing behind.
        ZrMarkup markup;
        bool loaded = false;
        const auto load = [&]() {
            if (!loaded) loaded = LoadDocument(path, markup);
            return loaded;
        };
        const TavoString describer = mt::FitColumn(source->GetDescription(), mt::kDescriberWidth);
        TavoString table;
        TavoString tablePattern;
        bool registered = false;
        Claim claim;
        for (int attempt = 1;; ++attempt) {
            bool known = false;
            table = LookUpMtTableName(connection, known);
            if (table.IsEmpty()) {
                SetError("cannot find the datasource's metadata table: " + GetLastError());
                return 0;
            }
            if (!mt::IsPlainName(table)) {
                SetError(NotATableName(table));
                return 0;
            }
            TavoDsConnection identified = connection;
            const TavoString identity = GetConnectionStr(identified);
            const TavoString complaint =
                TooLong("the datasource's identity", identity, mt::kIdentityWidth);
            if (!complaint.IsEmpty()) {
                SetError(complaint);
                return 0;
            }

            tablePattern = mt::ExactPattern(table, storeType);
            TavoString failure;
            ClaimResult result = ClaimResult::Lost;
            // Rows found under a made-up name are another import's.
            if (Count(*storeConnection, DsStateCountSql(tablePattern, 1)) > 0) {
                if (known) return 1;
            } else if (Count(*storeConnection, DsStateCountSql(tablePattern, 0)) >= 1) {
                registered = known;
                if (registered) {
                    if (!load()) return 0;
                    break;
                }
            } else {
                TavoString registerTable("KyMtDSRegister");
                TavoString idColumn("KyMtDsID");
                claim.id = GetMaxID(registerTable, idColumn);
                claim.table = table;
                claim.tablePattern = tablePattern;
                claim.identityPattern = mt::ExactPattern(identity, storeType);
                // A number other than the one the name was made from means
                // another import registered in between: look again.
                if (TableNameOf(claim.id) == table) {
                    if (!load()) return 0;
                    result = ClaimNumber(*storeConnection, claim, identified.engineType, identity,
                                         describer, failure);
                }
            }
            if (result == ClaimResult::Held) break;
            if (result == ClaimResult::Failed) {
                SetError(failure);
                return 0;
            }
            if (attempt == kClaimAttempts) {
                TavoString gaveUp;
                gaveUp.Format("other imports took the number of each new metadata table tried, "
                              "%d times, %s last; try again",
                              kClaimAttempts, table.Cstr());
                SetError(gaveUp);
                return 0;
            }
            BackOff(attempt);
        }

        // Only a number we hold reaches here, so a table of that name is no
        // other registration's.
        TavoString complaint = PrepareMetaDataTable(*storeConnection, storeType, table, registered);
        if (!complaint.IsEmpty()) {
            if (!registered) WithdrawClaim(*storeConnection, claim);
            SetError(complaint);
            return 0;
        }

        const TavoString header(markup.GetXMLFileHeader());

        if (!header.IsEmpty()) markup.MoveNextElem();
        ++dsCount;
        ZrMetaData record;
        record.dsFlag = 1;
        if (!ImportMetaData(table, record, markup)) return 0;

        if (!storeConnection->ExecUpdate(ActivateDsSql(tablePattern))) {
            SetError("cannot mark " + table + " active: " + storeConnection->LastError().c_str());
            return 0;
        }
        return 1;
    } catch (...) {
        SetError("out of memory while importing");
        return 0;
    }
}

unsigned char ZrMetaDatabase::ImportMetaData(ZrDataset* dataset, TavoString& path) {
    try {
        ClearError();
        ZrDataSource* source = dataset ? dataset->GetDataSource() : nullptr;
        if (!source || !storeConnection || path.IsEmpty()) {
            SetError(!dataset ? "no dataset given"
                              : !source ? "the dataset has no datasource"
                                        : !storeConnection ? "the metadata store is not open"
                                                           : "no metadata document given");
            return 0;
        }
        if (!RequireWritableStore()) return 0;
        if (!RequireRegularFile(path)) return 0;
        const TavoString name = dataset->GetName();
        const TavoString complaint = name.IsEmpty() ? TavoString("the dataset has no name")
                                                    : TooLong("the dataset's name", name,
                                                              mt::kDatasetNameWidth);
        if (!complaint.IsEmpty()) {
            SetError(complaint);
            return 0;
        }

        ImportMetaData(source, path);
        const TavoString sourceFailure = GetLastError();
        ClearError();

        TavoString table = GetMtTableName(source->GetConnectionInfo());
        if (!table.IsEmpty() && !mt::IsPlainName(table)) {
            SetError(NotATableName(table));
            return 0;
        }
        const TavoString tablePattern = mt::ExactPattern(table, storeType);
        if (Count(*storeConnection, DsRegisteredCountSql(tablePattern)) < 1) {
            SetError(sourceFailure.IsEmpty() ? "the dataset's datasource is not registered"
                                             : sourceFailure);
            return 0;
        }
        const TavoString namePattern = mt::ExactPattern(name, storeType);
        if (Count(*storeConnection, DtStateCountSql(namePattern, tablePattern, 1)) >= 1) return 1;

        ZrMetaData record;
        record.dataName = name;
        const int type = dataset->GetType();
        const int recordCount = dataset->GetRecordCount();

        ZrMarkup markup;
        if (!LoadDocument(path, markup)) return 0;
        const TavoString header(markup.GetXMLFileHeader());
        const TAVO::TavoRect2D bounds = dataset->GetBounds();

        if (Count(*storeConnection, DtStateCountSql(namePattern, tablePattern, 0)) < 1) {
            const TavoString failure =
                InsertDtRegister(*storeConnection, table, name, type, recordCount, bounds);
            if (!failure.IsEmpty()) {
                SetError(failure);
                return 0;
            }
        } else if (!storeConnection->ExecUpdate(DeleteDatasetRowsSql(table, namePattern))) {
            // Storing again on top of an earlier attempt's rows would double them.
            SetError("cannot clear the earlier rows of dataset " + name + ": " +
                     storeConnection->LastError().c_str());
            return 0;
        }

        if (!header.IsEmpty()) markup.MoveNextElem();
        if (!ImportMetaData(table, record, markup)) return 0;

        if (!storeConnection->ExecUpdate(ActivateDtSql(tablePattern, namePattern))) {
            SetError("cannot mark dataset " + name + " active: " +
                     storeConnection->LastError().c_str());
            return 0;
        }
        return 1;
    } catch (...) {
        SetError("out of memory while importing");
        return 0;
    }
}

}  // namespace ZRK
