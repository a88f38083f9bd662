/*
 * Imports a metadata document for a datasource or one of its datasets into the store and records
 * whether it was stored, kept or refused. Each import checks its input, looks for an active
 * registration, loads the document, then looks again under the register lock before adding a
 * register row. The lock is committed before StoreDocument writes the document's rows, following
 * the statements and row conditions gathered in DocumentSteps. A dataset import first runs the
 * import of its datasource, because the dataset's rows go into that datasource's metadata table.
 * Both paths share importOutcome and the stored error, so the order in which these are cleared,
 * saved and set matters.
 */
#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include "ZrFileStdio.h"
#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtFetch.h"
#include "ZrMtIdentity.h"
#include "ZrMtRegisterLock.h"
#include "ZrMtSql.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

// Numbers passed over, held by registrations of other programs, before a
// new datasource gives up.
constexpr int kNumbersTried = 1000;

// ---- statements; patterns come from mt::ExactPattern, matches (conditions
// on one column) from mt::ExactMatch ----

TavoString DsStateCountSql(const TavoString& tableMatch, int state) {
    // The match is a finished condition and goes in as it stands, so the caller must have built it
    // with ExactMatch; a bare table name here would not be valid SQL.
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDSRegister Where %s And KyMtState = %d",
                     tableMatch.Cstr(), state);
    return statement;
}

// Expects an escaped pattern: names such as KyMetaData_7 hold an underscore, which Like reads as
// any one character, so a raw name would also count KyMetaDataX7 as a holder.
TavoString TableHoldersSql(const TavoString& tablePattern) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtDSRegister Where KyMtTableName Like '%s'%s",
                     tablePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

// Takes back a registration that is already committed, when its table could not be made
// afterwards. The pattern must be escaped as for TableHoldersSql, or the delete could reach
// another datasource's row.
TavoString WithdrawSql(const TavoString& tablePattern) {
    TavoString statement;
    statement.Format("Delete From KyMtDSRegister Where KyMtTableName Like '%s'%s",
                     tablePattern.Cstr(), mt::kLikeEscape);
    return statement;
}

// Serves two moments: clearing fields left under a table name that is about to be registered anew,
// and taking the fields back together with a withdrawn registration.
TavoString WithdrawFieldsSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtTableName = '%s'", mt::kConnectionTable,
                     mt::Quote(table).Cstr());
    return statement;
}

// Fields rows whose registration is gone (removed by another program) would
// keep their fields from being registered again.
TavoString OrphanFieldsSql(const TavoDsConnection& connection) {
    // The Is Not Null matters: in SQL a single null in the inner list makes Not In unknown for
    // every name not found there, and no orphan would be deleted.
    TavoString statement;
    statement.Format("Delete From %s Where %s And KyMtTableName Not In (Select KyMtTableName From "
                     "KyMtDSRegister Where KyMtTableName Is Not Null)",
                     mt::kConnectionTable, mt::FieldsCondition(connection, "").Cstr());
    return statement;
}

// Counts the dataset's register rows in whatever state, so an inactive row from an unfinished
// import is found and reused instead of being inserted a second time.
TavoString DtRegisteredCountSql(const TavoString& nameMatch, const TavoString& tableMatch) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtRegister Where %s And %s", nameMatch.Cstr(),
                     tableMatch.Cstr());
    return statement;
}

// A dataset is identified by its name and its metadata table together, since two datasources may
// each have a dataset of the same name.
TavoString DtStateCountSql(const TavoString& nameMatch, const TavoString& tableMatch,
                           int state) {
    TavoString statement;
    statement.Format("Select Count(1) From KyMtRegister Where %s And %s And KyMtState = %d",
                     nameMatch.Cstr(), tableMatch.Cstr(),
                     state);
    return statement;
}

// A table name cannot be bound or quoted as text, so it goes in bare; ImportDatasource passes it
// through mt::IsPlainName before coming here.
TavoString DropTableSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Drop Table %s", table.Cstr());
    return statement;
}

// The sequence name is derived from the table name and must match CreateSequenceSql: KyMetaData_7
// gives ky_seq_KyMetaData_7.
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

// The rows an import stores over, selected in their metadata table.
constexpr const char* kOwnRows = "KyMtnDs = 1";

// The KyMtnDs condition keeps the datasource's own rows, which kOwnRows selects in the same table,
// out of the dataset's selection even where the data name would match.
TavoString DatasetRows(const TavoString& dataNameMatch) {
    return dataNameMatch + " And KyMtnDs = 0";
}

// The texts are quoted into the statement while the two numbers stay as markers, KyMtDsID first
// and KyMtDsType second. KyMtState is not named, so the row takes the column's default until
// ActivateDsSql is run.
TavoString InsertDsRegisterSql(const TavoString& table, const TavoString& identity,
                               const TavoString& describer) {
    TavoString statement;
    statement.Format("Insert into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,"
                     "KyMtConnectName,KyMtDsDescriber) Values(?,'%s',?,'%s','%s')",
                     mt::Quote(table).Cstr(), mt::Quote(identity).Cstr(),
                     mt::Quote(describer).Cstr());
    return statement;
}

// The six markers are, in order, the type, the record count, left, right, top and bottom;
// InsertDtRegister binds by position and has to follow any change made here.
TavoString InsertDtRegisterSql(const TavoString& table, const TavoString& name) {
    TavoString statement;
    statement.Format("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,"
                     "KyRecordCount,KyLeft,KyRight,KyTop,KyBottom) Values(?,'%s','%s',?,?,?,?,?)",
                     mt::Quote(table).Cstr(), mt::Quote(name).Cstr());
    return statement;
}

TavoString ActivateDsSql(const TavoString& tableMatch) {
    TavoString statement;
    statement.Format("Update KyMtDSRegister Set KyMtState=1 Where %s", tableMatch.Cstr());
    return statement;
}

// Takes the table match first and the name match second, the reverse of the two dataset counts
// above. Both are TavoString, so the compiler will not notice a swap.
TavoString ActivateDtSql(const TavoString& tableMatch, const TavoString& nameMatch) {
    TavoString statement;
    statement.Format("Update KyMtRegister Set KyMtState=1 Where %s And %s", tableMatch.Cstr(),
                     nameMatch.Cstr());
    return statement;
}

// ---- helpers ----

int Count(ZrODBCCIConnection& connection, const TavoString& statement) {
    // The number does not tell whether the statement failed; a caller that needs to know must ask
    // LastStatementFailed before it runs anything else on the connection.
    return static_cast<int>(connection.ExecStatCount(statement, mt::kStoreSource));
}

// A text that names something in the store is never cut: it would then name
// something else. Returns the complaint, or empty text when the text fits.
TavoString TooLong(const char* what, const TavoString& text, int width) {
    // The width itself still fits: with a width of 10, a text of 10 bytes passes and one of 11 is
    // refused. The length is in bytes, so a text with multibyte characters reaches the limit with
    // fewer characters.
    if (text.GetLength() <= width) return TavoString();
    TavoString complaint;
    complaint.Format("%s is %d bytes long, more than the %d the store keeps: %s", what,
                     text.GetLength(), width, text.Cstr());
    return complaint;
}

// Makes the metadata table, and on Oracle its sequence. False when the table
// could not be made.
bool CreateMetaDataTable(ZrODBCCIConnection& connection, const mt::Dialect& dialect,
                         TavoString& table) {
    ZrMtSql sql;
    // This statement alone decides the result; the steps after it prepare a table that already
    // exists.
    if (!connection.ExecUpdate(sql.GetMetaDataTableSql(dialect.EngineType(), table))) return false;
    mt::ReadyNewMetaDataTable(connection, dialect, table);
    if (dialect.OracleStatements()) {
        // A sequence left under this name would go on from its old number, so it is dropped before
        // being made again. Where there is none the drop has nothing to do, and its result is not
        // looked at.
        connection.ExecUpdate(DropSequenceSql(table));
        connection.ExecUpdate(CreateSequenceSql(table));
        connection.TransCommit();
    }
    return true;
}

// A registered datasource whose table went missing gets it back. Returns
// the failure, or empty text.
TavoString EnsureMetaDataTable(ZrODBCCIConnection& connection, const mt::Dialect& dialect,
                               TavoString& table) {
    // With Where 1 = 0 no row is counted whatever the table holds, so the probe says one thing
    // only: whether the table can be read.
    TavoString probe;
    probe.Format("Select Count(1) From %s Where 1 = 0", table.Cstr());
    connection.ExecStatCount(probe, mt::kStoreSource);
    if (!connection.LastStatementFailed()) return TavoString();
    // Copied before the create runs, because the message below is to give the reason the table
    // could not be read, and further statements may replace the connection's last error.
    const std::string missing = connection.LastError();
    if (CreateMetaDataTable(connection, dialect, table)) return TavoString();
    return "cannot read or create " + table + ": " + missing.c_str();
}

// Returns empty text on success and the failure otherwise, leaving it to the caller to set the
// error. It commits nothing itself; RegisterNewDatasource calls it while the register lock is
// held.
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
        // The cursor throws a pointer, so the handler owns the exception; the unique_ptr deletes
        // it after Describe has been read for the returned text.
        const std::unique_ptr<ZrODBCCIException> error(raw);
        cursor.Close();
        return "cannot register " + table + ": " + error->Describe().c_str();
    }
}

// Adds the dataset's register row, with the same return convention as InsertDsRegister. The caller
// must hold the register lock and have found no row for this name and table, since nothing here
// checks for a duplicate.
TavoString InsertDtRegister(ZrODBCCIConnection& connection, const TavoString& table,
                            const TavoString& name, int type, int recordCount,
                            const TAVO::TavoRect2D& bounds) {
    ZrODBCCICursor cursor(&connection);
    try {
        int indicator = 0;
        // Local doubles make the size and the ZR_ODBC_DOUBLE type given at each bind agree with
        // the value, whatever type the rectangle's fields have.
        double left = bounds.left;
        double right = bounds.right;
        double top = bounds.top;
        double bottom = bounds.bottom;
        cursor.Open(0);
        cursor.Prepare(InsertDtRegisterSql(table, name));
        cursor.BindByPos(1, &type, sizeof type, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(2, &recordCount, sizeof recordCount, &indicator, ZR_ODBC_INT);
        // The order is left, right, top, bottom, as in the column list. All four have one type, so
        // a swapped pair would be stored without complaint as a wrong extent.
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

// An empty problem text means the path can be used. Callers run this before the store is changed,
// so a bad path leaves no register row behind.
bool ZrMetaDatabase::RequireRegularFile(const TavoString& path) {
    const std::string problem = ZrFileStdio::RegularFileProblem(path.Cstr());
    if (problem.empty()) return true;
    SetError(ZrMtErrorCode::BadDocument, "cannot read " + path + ": " + problem.c_str());
    return false;
}

// CharsetConvert names the reason of every document it cannot give.
bool ZrMetaDatabase::LoadDocument(TavoString& path, ZrMarkup& markup) {
    // The one test of well-formedness stands for both a document that could not be read and one
    // that could not be parsed; callers return 0 on false without setting an error of their own.
    markup = CharsetConvert(path);
    return markup.IsWellFormed() != 0;
}

// A lock refused only once the whole wait had passed was held by other
// work (SQLite is asked again until then, the servers wait that long
// themselves); one refused sooner failed for a reason of its own.
bool ZrMetaDatabase::TakeRegisterLock(mt::RegisterLock& lock) {
    // The steady clock is unaffected by changes to the system time, which could otherwise make a
    // short refusal look like a full wait or the other way round.
    const auto asked = std::chrono::steady_clock::now();
    TavoString failure;
    if (lock.Acquire(failure)) return true;
    // With a busyWaitSeconds of 5, a refusal after 5 seconds or more is reported as Busy, even if
    // the state is also read-only; one after 0.2 seconds is ReadOnly or StoreFailed, depending on
    // the refused state.
    const bool waitedOut =
        std::chrono::steady_clock::now() - asked >= std::chrono::seconds(busyWaitSeconds);
    const bool refusedWrite = lock.RefusedState() == mt::kReadOnlyState;
    SetError(waitedOut      ? ZrMtErrorCode::Busy
             : refusedWrite ? ZrMtErrorCode::ReadOnly
                            : ZrMtErrorCode::StoreFailed,
             failure);
    return false;
}

// Number 12 gives KyMetaData_12. LookUpMtTableName uses the same rule to name the table of a
// datasource not registered yet, so the form must stay the same for both.
TavoString ZrMetaDatabase::MetaDataTableName(int dsId) {
    TavoString name;
    name.Format("KyMetaData_%d", dsId);
    return name;
}

// Under the register lock: the next number whose table name no registration
// holds, the register row (inactive), the fields and the table (a table of
// that name is left from something that never registered it), so that no
// other import ever sees the registration without its table.
TavoString ZrMetaDatabase::RegisterNewDatasource(mt::RegisterLock& lock,
                                                 TavoDsConnection& identified,
                                                 const TavoString& identity,
                                                 const TavoString& describer) {
    TavoString registerTable("KyMtDsRegister");
    TavoString idColumn("KyMtDsID");
    int id = GetMaxID(registerTable, idColumn);
    // Any number below 1 is taken as a failure to read the register, and the reason already set is
    // carried into the new message.
    if (id < 1) {
        SetError("cannot number a new datasource: " + GetLastError());
        return TavoString();
    }
    TavoString table = MetaDataTableName(id);
    // If GetMaxID gives 7 and registrations hold KyMetaData_7 and KyMetaData_8, two rounds move on
    // to 9, and id and table leave the loop as a matching pair.
    for (int tried = 0; Count(*storeConnection, TableHoldersSql(dialect->ExactPattern(table)));
         ++tried) {
        // Up to kNumbersTried numbers are passed over; if the next is held as well, the search
        // ends. INT_MAX is tested before the increment below, since overflowing a signed int is
        // undefined. A failed count also ends the search, as it says nothing about the name.
        if (storeConnection->LastStatementFailed() || tried == kNumbersTried || id == INT_MAX) {
            SetError("cannot find a free metadata table number, " + table + " last: " +
                     storeConnection->LastError().c_str());
            return TavoString();
        }
        table = MetaDataTableName(++id);
    }
    TavoString failure =
        InsertDsRegister(*storeConnection, id, identified.engineType, table, identity, describer);
    if (failure.IsEmpty() && addedSchema.connectionFields) {
        // The order matters: rows left under this table name go first, then orphans with the same
        // fields, and only then are the new fields inserted. The chain stops at the first failure,
        // so LastError below belongs to the statement that failed.
        const bool kept = storeConnection->ExecUpdate(WithdrawFieldsSql(table)) &&
                          storeConnection->ExecUpdate(OrphanFieldsSql(identified)) &&
                          storeConnection->ExecUpdate(mt::InsertFieldsSql(table, identified));
        if (!kept)
            failure = "cannot keep the connection fields of " + table + ": " +
                      storeConnection->LastError().c_str();
    }
    // Where the store makes tables inside the lock's transaction, the table is made here and
    // committed together with its registration. Elsewhere ImportDatasource makes it after the
    // commit.
    if (failure.IsEmpty() && lock.TablesInTransaction()) {
        storeConnection->ExecUpdate(lock.DropTableIfThere(table));
        if (!CreateMetaDataTable(*storeConnection, *dialect, table))
            failure = "cannot create " + table + ": " + storeConnection->LastError().c_str();
    }
    // The empty return makes ImportDatasource leave without calling Commit, so the lock goes out
    // of scope with the registration uncommitted.
    if (!failure.IsEmpty()) {
        SetError(failure);
        return TavoString();
    }
    return table;
}

// The steps go in as instructions and come back with results. If StoreDocument found the document
// already active, the outcome is Kept whatever steps.outcome says; an outcome still None is
// settled later by ConcludeImport.
unsigned char ZrMetaDatabase::StoreAndTell(TavoString& table, ZrMetaData& record, ZrMarkup& markup,
                                           DocumentSteps& steps) {
    const unsigned char stored = StoreDocument(table, record, markup, &steps);
    importOutcome = steps.alreadyActive ? ZrMtImportOutcome::Kept : steps.outcome;
    return stored;
}

// Registration runs under the register lock, so that two imports can never
// take one number or register one datasource twice; the rows are written
// after it, in a transaction that first locks the datasource's register row
// and then checks that no other import has stored the document meanwhile.
unsigned char ZrMetaDatabase::ImportMetaData(ZrDataSource* source, TavoString& path) {
    // With Keep, a document that is already active is left as it is, and the call still returns
    // success.
    return ImportMetaData(source, path, ZrMtImportMode::Keep);
}

unsigned char ZrMetaDatabase::ImportMetaData(ZrDataset* dataset, TavoString& path) {
    return ImportMetaData(dataset, path, ZrMtImportMode::Keep);
}

// The outcome is cleared first so that none from an earlier import survives, and settled last in
// one place, because ImportDatasource returns from many points.
unsigned char ZrMetaDatabase::ImportMetaData(ZrDataSource* source, TavoString& path,
                                             ZrMtImportMode mode) {
    importOutcome = ZrMtImportOutcome::None;
    return ConcludeImport(ImportDatasource(source, path, mode));
}

// ImportDataset calls the datasource import, which passes through this same reset and conclusion,
// so importOutcome is overwritten midway and has to be cleared again there.
unsigned char ZrMetaDatabase::ImportMetaData(ZrDataset* dataset, TavoString& path,
                                             ZrMtImportMode mode) {
    importOutcome = ZrMtImportOutcome::None;
    return ConcludeImport(ImportDataset(dataset, path, mode));
}

ZrMtImportOutcome ZrMetaDatabase::LastImportOutcome() const { return importOutcome; }

// A failed import is Refused even if an outcome was set on the way. A successful one keeps an
// outcome such as Kept, and becomes Stored only where none was set.
unsigned char ZrMetaDatabase::ConcludeImport(unsigned char stored) {
    if (!stored)
        importOutcome = ZrMtImportOutcome::Refused;
    else if (importOutcome == ZrMtImportOutcome::None)
        importOutcome = ZrMtImportOutcome::Stored;
    return stored;
}

// Returns 1 when the document was stored or an active one was kept, and 0 with the error set
// otherwise. The registration is looked up twice: first without the lock, to finish early when
// there is nothing to do, then under it, where the answer decides what is written.
unsigned char ZrMetaDatabase::ImportDatasource(ZrDataSource* source, TavoString& path,
                                               ZrMtImportMode mode) {
    try {
        ClearError();
        if (!source || !storeConnection || path.IsEmpty()) {
            // A null source is reported ahead of a closed store in both the code and the text, so
            // the two agree when several arguments are bad at once.
            SetError(source && !storeConnection ? ZrMtErrorCode::NotOpen : ZrMtErrorCode::Refused,
                     !source ? "no datasource given"
                             : !storeConnection ? "the metadata store is not open"
                                                : "no metadata document given");
            return 0;
        }
        if (!RequireWritableStore() || !RequireRegularFile(path)) return 0;
        if (!source->IsOpen() && !source->Open()) {
            SetError(ZrMtErrorCode::Refused, "the datasource cannot be opened");
            return 0;
        }
        TavoDsConnection& connection = source->GetConnectionInfo();
        // GetConnectionStr changes an Oracle connection while building the text, so the identity,
        // the engine type and the fields registered later are all taken from this one copy. Server
        // S with user u gives S.u.Oracle.u. with nothing after the last dot.
        TavoDsConnection identified = connection;
        const TavoString identity = GetConnectionStr(identified);
        const TavoString complaint =
            TooLong("the datasource's identity", identity, mt::kIdentityWidth);
        if (!complaint.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, complaint);
            return 0;
        }
        // The description names nothing in the store, so it is fitted to its column, where an
        // identity that is too long is refused.
        const TavoString describer = mt::FitColumn(source->GetDescription(), mt::kDescriberWidth);

        // Read and parsed before the first statement that changes the store,
        // so that a document that cannot be had leaves nothing behind. Only a
        // datasource that is active already, and kept so, does without it.
        TavoString table;
        int state = 0;
        // False means the register could not be read and the error is set; a datasource that is
        // not registered gives true with an empty table.
        if (!FindRegistration(connection, table, state)) return 0;
        if (!table.IsEmpty() && state == 1 && mode == ZrMtImportMode::Keep) {
            importOutcome = ZrMtImportOutcome::Kept;
            return 1;
        }
        ZrMarkup markup;
        if (!LoadDocument(path, markup)) return 0;

        mt::RegisterLock lock(*storeConnection, *dialect, addedSchema.connectionFields,
                              busyWaitSeconds);
        if (!TakeRegisterLock(lock)) return 0;
        TavoString failure;
        // Another import may have registered or activated the datasource while the document was
        // loading, so the first answer is out of date. Both table and state are filled in afresh.
        if (!FindRegistration(connection, table, state)) return 0;
        const bool storedAlready = !table.IsEmpty() && state == 1;
        if (storedAlready && mode == ZrMtImportMode::Keep) {
            // Nothing was written under the lock, so this commit just ends it and its result does
            // not affect the outcome.
            lock.Commit(failure);
            importOutcome = ZrMtImportOutcome::Kept;
            return 1;
        }
        // A row that is there but not active comes from an import that did not finish; its number
        // and table are used again rather than a second registration being made.
        const bool registered = !table.IsEmpty();
        if (!registered) {
            table = RegisterNewDatasource(lock, identified, identity, describer);
            if (table.IsEmpty()) return 0;
        }
        if (!lock.Commit(failure)) {
            SetError(failure);
            return 0;
        }
        // The name may come from a register row that another program wrote, and from here on it
        // goes unquoted into statements.
        if (!mt::IsPlainName(table)) {
            SetError(mt::NotATableName(table));
            return 0;
        }
        // Only a table that was there before needs this; a new one is readied by
        // CreateMetaDataTable.
        if (registered) mt::ReadyGrowingMetaDataTable(*storeConnection, *dialect, table);
        const TavoString tablePattern = dialect->ExactPattern(table);

        // Where tables are not made under the lock (Oracle), a new number's
        // table, if one is there, is left from something that never
        // registered it.
        const bool madeAfter = !registered && !lock.TablesInTransaction();
        if (madeAfter) storeConnection->ExecUpdate(DropTableSql(table));
        // Three cases meet here: an earlier registration gets a missing table back, a table made
        // under the lock passes the probe, and a number registered without a table has one created
        // now.
        TavoString prepared = !madeAfter ? EnsureMetaDataTable(*storeConnection, *dialect, table)
                              : CreateMetaDataTable(*storeConnection, *dialect, table)
                                  ? TavoString()
                                  : "cannot create " + table + ": " +
                                        storeConnection->LastError().c_str();
        if (!prepared.IsEmpty()) {
            if (madeAfter) {
                // The registration was committed before the table was tried, so it has to be
                // deleted by statement. A datasource registered earlier keeps its row when its
                // table cannot be had.
                storeConnection->ExecUpdate(WithdrawSql(tablePattern));
                if (addedSchema.connectionFields)
                    storeConnection->ExecUpdate(WithdrawFieldsSql(table));
            }
            SetError(prepared);
            return 0;
        }

        const TavoString header(markup.GetXMLFileHeader());
        if (!header.IsEmpty()) markup.MoveNextElem();
        ++dsCount;
        ZrMetaData record;
        record.dsFlag = 1;
        DocumentSteps steps;
        const TavoString tableMatch =
            dialect->ExactMatch("KyMtTableName", table);
        // StoreDocument is given this count to find out whether another import has activated the
        // datasource since the lock was released, and the update below to activate it.
        steps.activeCount = DsStateCountSql(tableMatch, 1);
        steps.earlierRows = kOwnRows;
        steps.activate = ActivateDsSql(tableMatch);
        // A document not stored yet is stored as any is, in parts where the
        // store takes them.
        steps.mode = storedAlready ? mode : ZrMtImportMode::Keep;
        steps.documentRows = kOwnRows;
        return StoreAndTell(table, record, markup, steps);
    } catch (...) {
        ReportException("importing");
        return 0;
    }
}

// Works like ImportDatasource, with the register row keyed by dataset name and table. It cannot go
// on without a registered datasource, but a datasource whose own import failed will do if its
// registration is there.
unsigned char ZrMetaDatabase::ImportDataset(ZrDataset* dataset, TavoString& path,
                                            ZrMtImportMode mode) {
    try {
        ClearError();
        ZrDataSource* source = dataset ? dataset->GetDataSource() : nullptr;
        if (!source || !storeConnection || path.IsEmpty()) {
            SetError(source && !storeConnection ? ZrMtErrorCode::NotOpen : ZrMtErrorCode::Refused,
                     !dataset ? "no dataset given"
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
            SetError(ZrMtErrorCode::Refused, complaint);
            return 0;
        }

        // The return value is left aside on purpose of the lookup below, which decides whether to
        // go on. This overload uses Keep, so a mode given for the dataset does not make the
        // datasource's active document be stored again.
        ImportMetaData(source, path);
        // Saved before ClearError wipes them, for the case where the datasource turns out not to
        // be registered and this failure is the reason.
        const TavoString sourceFailure = GetLastError();
        const ZrMtErrorCode sourceFailureKind = LastErrorCode();
        ClearError();
        // What the datasource's import did is not the dataset's outcome.
        importOutcome = ZrMtImportOutcome::None;

        TavoString table;
        int state = 0;
        if (!FindRegistration(source->GetConnectionInfo(), table, state)) return 0;
        if (table.IsEmpty()) {
            if (sourceFailure.IsEmpty())
                SetError(ZrMtErrorCode::NotFound, "the dataset's datasource is not registered");
            else
                SetError(sourceFailureKind, sourceFailure);
            return 0;
        }
        if (!mt::IsPlainName(table)) {
            SetError(mt::NotATableName(table));
            return 0;
        }
        const TavoString tableMatch = dialect->ExactMatch("KyMtTableName", table);
        const TavoString nameMatch = dialect->ExactMatch("KyMtDtName", name);
        // A first look without the lock, which spares loading the document when the dataset is
        // already active; the count is taken again under the lock.
        if (mode == ZrMtImportMode::Keep &&
            Count(*storeConnection, DtStateCountSql(nameMatch, tableMatch, 1)) >= 1) {
            importOutcome = ZrMtImportOutcome::Kept;
            return 1;
        }

        ZrMetaData record;
        record.dataName = name;
        // The type, the count and the bounds are read from the dataset before the lock is taken,
        // so other imports do not wait for the dataset to answer.
        const int type = dataset->GetType();
        const int recordCount = dataset->GetRecordCount();

        ZrMarkup markup;
        if (!LoadDocument(path, markup)) return 0;
        const TavoString header(markup.GetXMLFileHeader());
        const TAVO::TavoRect2D bounds = dataset->GetBounds();

        // One register row per dataset, however many imports race for it.
        mt::RegisterLock lock(*storeConnection, *dialect, addedSchema.connectionFields,
                              busyWaitSeconds);
        if (!TakeRegisterLock(lock)) return 0;
        TavoString failure;
        const bool storedAlready =
            Count(*storeConnection, DtStateCountSql(nameMatch, tableMatch, 1)) >= 1;
        if (storedAlready && mode == ZrMtImportMode::Keep) {
            lock.Commit(failure);
            importOutcome = ZrMtImportOutcome::Kept;
            return 1;
        }
        if (Count(*storeConnection, DtRegisteredCountSql(nameMatch, tableMatch)) < 1) {
            // A failed count can also arrive here as less than one; inserting on the strength of
            // it could give the dataset a second register row.
            if (storeConnection->LastStatementFailed()) {
                SetError(TavoString("cannot read the dataset register: ") +
                         storeConnection->LastError().c_str());
                return 0;
            }
            failure = InsertDtRegister(*storeConnection, table, name, type, recordCount, bounds);
            if (!failure.IsEmpty()) {
                SetError(failure);
                return 0;
            }
        }
        // Commits the register row before the document is stored. If storing then fails, the
        // inactive row stays, and the next import finds it and skips the insert.
        if (!lock.Commit(failure)) {
            SetError(failure);
            return 0;
        }
        mt::ReadyGrowingMetaDataTable(*storeConnection, *dialect, table);

        if (!header.IsEmpty()) markup.MoveNextElem();
        DocumentSteps steps;
        steps.activeCount = DtStateCountSql(nameMatch, tableMatch, 1);
        // Storing again on top of an earlier attempt's rows would double them.
        const TavoString dataNameMatch = dialect->ExactMatch("KyMtDataName", name);
        steps.earlierRows = DatasetRows(dataNameMatch);
        steps.activate = ActivateDtSql(tableMatch, nameMatch);
        steps.ownDocument = false;
        steps.dataName = name;
        steps.mode = storedAlready ? mode : ZrMtImportMode::Keep;
        steps.documentRows = dataNameMatch;
        return StoreAndTell(table, record, markup, steps);
    } catch (...) {
        ReportException("importing");
        return 0;
    }
}

}  // namespace ZRK
