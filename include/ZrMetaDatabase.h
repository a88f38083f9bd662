#ifndef ZR_METADATABASE_H
#define ZR_METADATABASE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TavoArray.h"
#include "TavoDsConnection.h"
#include "TavoRect2D.h"
#include "TavoString.h"
#include "ZrDataSource.h"
#include "ZrMetaData.h"
#include "ZrMetaDataExport.h"
#include "ZrMtEngineType.h"
#include "ZrMtOutcome.h"
#include "ZrMtQueryDef.h"
#include "ZrMtSql.h"
#include "ZrStatementTrace.h"

namespace ZRK {

class ZrODBCCIConnection;
class ZrMarkup;
namespace mt {
class Dialect;
class DocumentRebuilder;
class RegisterLock;

// What a ZrMetaDatabase holds, copied whole when the object is copied
// (copies share the connection through connectionOwner). Every piece of the
// store object's state belongs here, so that no copy leaves one behind.
struct StoreState {
    unsigned char opened = 0;
    int storeType = -1;
    int dsCount = 0;
    TAVO::TavoDsConnection storeConnectionInfo;
    // Where the document walk stands: the level of the element it is at and
    // that element's number among the elements of its level so far. Kept as
    // the last walk left it: where a row failed, the walk stands at that
    // row's element.
    struct WalkState {
        int level = 1;
        int itemNo = 1;
    };
    WalkState walk;
    ZrODBCCIConnection* storeConnection = nullptr;
    // What the store has of the tables the library adds beside the register
    // and metadata tables (Src/MetaData/ZrMtAddedSchema.h); each is used only
    // where it is there.
    struct AddedSchema {
        bool exactContent = false;   // KyMtExactContent
        bool connectionFields = false;   // KyMtDsConnection
        bool importClaims = false;       // KyMtImportClaim
        bool registerBounds = false;     // KyMtRegisterBounds: extents' candidates
        bool registerDescribers = false; // KyMtDsDescriberText: describers' candidates
        bool catalogue = false;          // KyMtCatalogue: catalogue-wide searches' candidates
        bool datasourceExtents = false;  // KyMtDatasourceExtent: datasources' box queries
        bool catalogueDates = false;     // KyMtCatalogue.KyMtDate: the documents' dates
    };
    AddedSchema addedSchema;
    int busyWaitSeconds = 60;
    // What the last import did with its document (LastImportOutcome).
    ZrMtImportOutcome importOutcome = ZrMtImportOutcome::None;
    // Shared by copies; the last owner disconnects and deletes the connection.
    std::shared_ptr<ZrODBCCIConnection> connectionOwner;
    // What the store behind the connection says its own way; found once, as
    // it is adopted, and shared by copies and the records lent the store.
    std::shared_ptr<const Dialect> dialect;
    ZrStatementTrace statementTrace;
    std::function<void(int, int)> catalogueProgress;
    TAVO::TavoString lastError;
    ZrMtErrorCode lastErrorCode = ZrMtErrorCode::None;
};
}  // namespace mt

// The metadata store: the one entry object of the library. Construct it,
// connect with CreateMtDataBase or OpenMtDataBase, run operations, and end
// with CloseMtDataBase, DropMtDataBase or destruction. Nothing is thrown to
// the caller: every operation reports through its flag, text or array, and
// GetLastError() says what the last failed operation ran into.
// One object serves one caller at a time. Copies share the one connection,
// which is ended when the last copy closes or goes.
class ZRMETADATA_EXPORT ZrMetaDatabase : private mt::StoreState {
public:
    ZrMetaDatabase();
    ZrMetaDatabase(const ZrMetaDatabase& other);
    ZrMetaDatabase& operator=(const ZrMetaDatabase& other);
    virtual ~ZrMetaDatabase();

    // ---- store lifecycle ----
    // Connects and creates both register tables (kept when they exist). On
    // engine type 16 a missing database is created through "master" (only a
    // name of ASCII letters, digits and "_"). 1 on success; 0 leaves the
    // object closed. Borrows the record.
    unsigned char CreateMtDataBase(TAVO::TavoDsConnection& connection);
    // Connects to an existing store for reading and changing. 1 on success
    // (also when already open); 0 leaves the object closed. Borrows the record.
    unsigned char OpenMtDataBase(TAVO::TavoDsConnection& connection);
    // Connects to an existing store for reading only, and changes nothing on
    // it or beside it: no table is made, an SQLite file keeps its journal
    // mode, and a store this process may only read (a read-only file, a
    // folder it cannot write, a role granted Select only) can be listed,
    // searched, read and exported. Every operation that would change the
    // store then fails at once, before any statement, with GetLastError()
    // saying so; SetItemValue of its records likewise. 1 on success (also
    // when already open, in whichever mode); 0 leaves the object closed.
    unsigned char OpenMtDataBaseForReading(TAVO::TavoDsConnection& connection);
    // 1 while the store is open for reading only.
    unsigned char IsReadOnly();
    // The record of the last successful connect (a default record before).
    TAVO::TavoDsConnection& GetMtConnectionInfo();
    // Ends this object's share of the connection. Always 1.
    unsigned char CloseMtDataBase();
    // 1 while this object holds a connected store.
    unsigned char IsOpen();
    // What the open store's registers hold twice (numbers, table names,
    // identities or datasets registered more than once, as stores written
    // before registration was atomic may): one line each, empty when
    // nothing is. Such a store keeps working: of a datasource registered
    // twice, the active registration (else the first) is the one used.
    TAVO::TavoString DescribeRegisterDuplicates();
    // Truncates and drops every metadata table and both registers. 0 when
    // closed, else the flag of the last drop. A register row that names no
    // plain table (letters, digits, "_") is passed over. The object stays open.
    unsigned char DropMtDataBase();

    // ---- import, export ----
    // Registers the datasource and stores its document. 1 when stored (or
    // already active); 0 on a null or unopenable source, an empty path, an
    // identity longer than 128 bytes (nothing stored), an unreadable or
    // malformed document, or a store error. Borrows source.
    unsigned char ImportMetaData(ZrDataSource* source, TAVO::TavoString& path);
    // Registers the dataset (its datasource first) and stores its document
    // under the dataset's name. 1 when stored or already active; 0 as above,
    // and for an empty name or one longer than 64 bytes (nothing stored).
    unsigned char ImportMetaData(ZrDataset* dataset, TAVO::TavoString& path);
    // The same, with mode saying what becomes of a document stored already:
    // kept without a look (as above), compared with the given one, or
    // replaced by it in one transaction (the register rows, the number and
    // the datasets stay; the old document stays whole if the new one cannot
    // be read or stored). 1 also when it is kept, identical or differs.
    unsigned char ImportMetaData(ZrDataSource* source, TAVO::TavoString& path,
                                 ZrMtImportMode mode);
    unsigned char ImportMetaData(ZrDataset* dataset, TAVO::TavoString& path,
                                 ZrMtImportMode mode);
    // What the last ImportMetaData did with its document: stored, kept,
    // identical, differs, replaced or refused (None before any import).
    ZrMtImportOutcome LastImportOutcome() const;
    // The datasource's own document as XML text, without declaration; empty
    // text when nothing is stored or the store fails, and for a document
    // whose import did not finish (GetLastError() says so). Read from one
    // snapshot: never part of one version and part of another.
    TAVO::TavoString ExportMetaData(ZrDataSource* source);
    // The document of the dataset of exactly that name ("_" and "%" are no
    // wildcards); empty text likewise, and for an empty name.
    TAVO::TavoString ExportMetaData(ZrDataset* dataset);
    // The document of a record a listing or query returned, read from the
    // metadata table it carries (no lookup of its datasource's identity): a
    // datasource's own document, or the dataset's of exactly its name. Empty
    // text likewise, and for a record without a plain table name or (a
    // dataset) without a name.
    TAVO::TavoString ExportMetaData(ZrDsMetaData& record);
    TAVO::TavoString ExportMetaData(ZrDtMetaData& record);

    // ---- deletion, update ----
    // Names are matched exactly: "_" and "%" in them are no wildcards here.
    // Marks the datasource inactive and removes its own rows (and what is
    // kept beside them); its datasets stay. 1 when the rows were deleted; 0 for a null source, a closed store,
    // a datasource without register row, or a store error. Borrows source.
    unsigned char DeleteMetaData(ZrDataSource* source);
    // Unregisters the dataset and removes its rows: the flag of the row
    // deletion. 0 for a null dataset, one without datasource or name, or a
    // closed store. Borrows dataset.
    unsigned char DeleteMetaData(ZrDataset* dataset);
    // Sets the text of every item named itemName of the datasource (empty
    // datasetName) or of the dataset: the rows hold it cut to 128 bytes, the
    // store keeps it whole beside them (with the rest of each element's
    // content). The flag of the update; 0 when closed, for an empty item name
    // or a datasource never registered.
    // connection is changed as the table lookup does for engine type 12.
    unsigned char UpdateMetaData(TAVO::TavoDsConnection& connection, TAVO::TavoString& itemName,
                                 TAVO::TavoString& value, TAVO::TavoString datasetName);
    // Rewrites the datasource's describer (cut to 256 bytes) from
    // record.dsDescriber. The flag of the update; 0 when closed. Reads record.
    unsigned char UpdateMetaInfo(TAVO::TavoDsConnection& connection, ZrDsMetaData& record);
    // Rewrites the register row of dataset datasetName from record (name,
    // record count, bounds); a new name takes the dataset's rows along. 0 for
    // an empty datasetName, a closed store, a new name longer than 64 bytes or
    // held by another dataset of the datasource, bounds that are not finite,
    // or a store error. Reads record.
    unsigned char UpdateMetaInfo(TAVO::TavoDsConnection& connection,
                                 TAVO::TavoString& datasetName, ZrDtMetaData& record);

    // ---- listing and queries ----
    // Records returned borrow the store connection and carry their metadata
    // table, so GetItemValue and SetItemValue work on them while it is open.
    // A store that fails is never taken for one without a match: when a
    // statement of a listing or query fails (a count included), the flag is
    // 0, or the array holds at most what was read before, and
    // LastOperationFailed() is 1 with GetLastError() saying why. An empty
    // result with LastOperationFailed() 0 means nothing matches.
    // Every registered datasource, inactive ones included; records is emptied
    // first. 1 with records or for an empty register, 0 when closed or on a
    // store error (the records read before it stay).
    unsigned char MetaDataQueryDsAll(TAVO::TavoArray<ZrDsMetaData>& records);
    // Every registered dataset of the datasource of connection. 0 when there
    // is none (records unchanged; LastOperationFailed() 0), when closed, or
    // on a store error.
    unsigned char MetaDataQueryDtAll(TAVO::TavoDsConnection& connection,
                                     TAVO::TavoArray<ZrDtMetaData>& records);
    // Every registered dataset of every datasource, each with its table and
    // its datasource's connection, in one statement over the register (and
    // one over the datasource register); records is emptied first. 1 with
    // records or for an empty register, 0 when closed or on a store error
    // (the records read before it stay).
    unsigned char MetaDataQueryDtAll(TAVO::TavoArray<ZrDtMetaData>& records);
    // The same register rows in the same order with only what a listing of
    // the whole catalogue needs of each: its table as the row writes it, its
    // name and whether it is whole; one statement over the register alone.
    // 1 with entries or for an empty register, 0 when closed or on a store
    // error (entries then holds what was read before it).
    unsigned char MetaDataQueryDtEntries(std::vector<ZrMtCatalogueEntry>& entries);
    // The registration of the datasource whose metadata table is exactly
    // tableName, as MetaDataQueryDsAll lists it, read through the register's
    // table index (no identity lookup). 1 when found; 0 when none is
    // (LastOperationFailed() 0), when closed, for a name that is no plain
    // table name (refused, nothing run), or on a store error.
    unsigned char MetaDataQueryDsOfTable(const TAVO::TavoString& tableName, ZrDsMetaData& record);
    // Every registered dataset of the datasource of source, a record a
    // listing returned, found by the metadata table it carries in one
    // statement (and one for the kept fields); records is emptied first. 1 with records or when it has
    // none; 0 when closed, for a record without a plain table name, or on a
    // store error (the records read before it stay).
    unsigned char MetaDataQueryDtAll(ZrDsMetaData& source, TAVO::TavoArray<ZrDtMetaData>& records);
    // The registered datasets of the datasource of source (a record a
    // listing returned) named name as the store compares names exactly
    // ("_" and "%" are no wildcards; SQLite ignores the case of ASCII
    // letters): one row, or several a store written by others may hold,
    // read through the register's (table, name) index in one statement
    // (and one for the kept fields), as MetaDataQueryDtAll(source) gives
    // them. records is emptied first. 1 with records or when none is so named (or name is empty); 0
    // when closed, for a record without a plain table name, or on a store
    // error.
    unsigned char MetaDataQueryDtOfName(ZrDsMetaData& source, const TAVO::TavoString& name,
                                        TAVO::TavoArray<ZrDtMetaData>& records);
    // The same for every name of names (empty ones pass over), in one
    // statement for up to fifty of them: the rows of all, in the store's
    // order. 1 with records or when none is so named; 0 likewise.
    unsigned char MetaDataQueryDtOfNames(ZrDsMetaData& source,
                                         const std::vector<TAVO::TavoString>& names,
                                         TAVO::TavoArray<ZrDtMetaData>& records);
    // Runs the datasource query the definition selects; empty array when
    // nothing matches, or (LastOperationFailed() 1) when the query is refused
    // or the store fails.
    TAVO::TavoArray<ZrDsMetaData> MetaDataQueryDs(ZrMtQueryDsDef& queryDef);
    // Runs the dataset query the definition selects; empty array likewise,
    // also for a condition that is not an expression over the dataset
    // register (refused: nothing is run). A datasource never registered
    // matches nothing.
    TAVO::TavoArray<ZrDtMetaData> MetaDataQueryDt(ZrMtQueryDtDef& queryDef);

    // The name of the metadata table of registration number dsId
    // ("KyMetaData_12"), as records carry it in tableName.
    static TAVO::TavoString MetaDataTableName(int dsId);

    // How long an import waits for a store that other imports keep busy
    // (the register while they register, an SQLite file while they write)
    // before it fails: 60 s unless set, at least 1.
    void SetBusyWait(int seconds);

    // ---- the catalogue index ----
    // What searching the whole catalogue by item text asks first (on SQLite
    // and PostgreSQL stores; docs/storage.md): one row per document with
    // every text a label search looks through. Opening a store for writing
    // indexes the datasources whose documents it does not hold as they are;
    // imports keep it in step, and a table another program changed is
    // searched whole until it is indexed again.
    // Indexes the documents of every registered datasource afresh (every),
    // or of those the index does not hold as they are. 1 when each was
    // indexed; 0 when the store keeps no catalogue index or one could not be
    // indexed (GetLastError says which).
    unsigned char IndexCatalogue(bool every);
    // Told, while the catalogue index is filled (by IndexCatalogue, and by
    // the opening for writing of a store whose index lacks datasources),
    // after each datasource how many of how many are indexed. An empty
    // function tells nothing.
    using CatalogueProgress = std::function<void(int done, int total)>;
    void SetCatalogueProgress(CatalogueProgress progress);

    // The whole registrations whose own document has an item text (or a
    // text kept whole beside it) holding text as written, letters compared as
    // the label queries compare them: through the catalogue index, in one
    // statement. It answers for the datasources whose documents it holds as
    // they are; unheldTables names the registered others (changed by another
    // program since they were indexed), which only the label queries can
    // answer for. 1 when it answered; 0 when closed, on a store error
    // (LastOperationFailed() 1), or when the index cannot answer
    // (LastOperationFailed() 0): a store that keeps none, or a text holding
    // the unit separator (U+001F), which joins its texts.
    unsigned char MetaDataQueryCatalogue(const TAVO::TavoString& text,
                                         std::vector<ZrMtCatalogueEntry>& entries,
                                         std::vector<TAVO::TavoString>& unheldTables);
    // The whole registrations whose own document has a date (what
    // ReadDocumentFields reads from the document export gives), with it:
    // through the catalogue index, in one statement, for the datasources
    // whose documents it holds as they are; unheldTables names the
    // registered others, whose documents only their export can date. 1 when
    // it answered; 0 when closed, on a store error (LastOperationFailed() 1),
    // or when the index cannot answer (LastOperationFailed() 0): a store
    // that keeps none, or one made before the index kept dates and opened
    // for reading only.
    unsigned char MetaDataQueryCatalogueDates(std::vector<ZrMtCatalogueDate>& dates,
                                              std::vector<TAVO::TavoString>& unheldTables);

    // ---- diagnostics ----
    // Every statement the store connection runs goes to trace (also for
    // connections made later). An empty function switches tracing off.
    void SetStatementTrace(ZrStatementTrace trace);
    // What the last failed operation ran into ("cannot open file ...",
    // "line 3: mismatched end tag", the store's message); empty when the last
    // operation that reports succeeded.
    TAVO::TavoString GetLastError() const;
    // 1 when the last operation failed or was refused, 0 when it succeeded:
    // the same as a non-empty GetLastError(). This is what tells a query or
    // listing that found nothing (0 here) from one the store could not run.
    unsigned char LastOperationFailed() const;
    // The kind of what the last failed operation ran into, for callers that
    // act on it; ZrMtErrorCode::None exactly when LastOperationFailed() is 0.
    ZrMtErrorCode LastErrorCode() const;

protected:
    // The queries behind MetaDataQueryDs and MetaDataQueryDt. Each runs only
    // for its own queryType and returns 1 when it collected records. 0, with
    // records untouched and nothing run, for another queryType, a closed store,
    // an empty required field or a refused condition. Otherwise records is
    // emptied once the search starts, and 0 means no record in the end or a
    // store error; LastOperationFailed() tells the two apart.
    // Datasources whose own metadata holds item labelName with labelValue
    // inside its text; each listed once. 0, records untouched, when no
    // datasource is registered.
    unsigned char MtQueryWithLabel(ZrMtQueryDsDef& queryDef, TAVO::TavoArray<ZrDsMetaData>& records);
    // Datasources whose describer matches dsDescriber as a pattern; 1 with
    // no record when not even a substring matches.
    unsigned char MtQueryWithDsDescriberType(ZrMtQueryDsDef& queryDef,
                                             TAVO::TavoArray<ZrDsMetaData>& records);
    // Datasources whose extent contains bounds (queryType 3) or meets it (4),
    // edges included; a datasource without an extent is never found. 0,
    // records untouched, for bounds not finite (for 4 also out of order, as
    // the dataset query refuses them) and on a store error; 1, also with no
    // record, when every datasource could be looked at.
    unsigned char MtQueryWithBounds(ZrMtQueryDsDef& queryDef, TAVO::TavoArray<ZrDsMetaData>& records);
    // Datasets of queryDef.connection whose metadata holds the label, once per
    // matching item, narrowed by condition when given; 1 with records
    // untouched when no item matches.
    unsigned char MtQueryWithLabel(ZrMtQueryDtDef& queryDef, TAVO::TavoArray<ZrDtMetaData>& records);
    // Datasets of every datasource whose extent contains bounds, edges
    // included; 1 with no record when none does.
    unsigned char MtQueryWithBounds(ZrMtQueryDtDef& queryDef, TAVO::TavoArray<ZrDtMetaData>& records);
    // Datasets of every datasource whose extent intersects bounds, edges
    // included (an extent touching the rectangle intersects it). 0, records
    // untouched, for bounds not finite or with left beyond right or bottom
    // above top, and on a store error; 1 with no record when none intersects.
    unsigned char MtQueryWithIntersectingBounds(ZrMtQueryDtDef& queryDef,
                                                TAVO::TavoArray<ZrDtMetaData>& records);
    // Datasets of every datasource whose own metadata holds item labelName
    // with labelValue inside its text, as the label query reads them; each
    // listed once, in register order within its datasource's table.
    // connection and condition are not read. 1, also with no record, when
    // every table could be searched; 0 on a store error.
    unsigned char MtQueryWithLabelEverywhere(ZrMtQueryDtDef& queryDef,
                                             TAVO::TavoArray<ZrDtMetaData>& records);
    // Datasets of queryDef.connection whose KyRecordCount meets condition; 1
    // with no record when none does.
    unsigned char MtQueryWithRecordCount(ZrMtQueryDtDef& queryDef,
                                         TAVO::TavoArray<ZrDtMetaData>& records);
    // Datasets of queryDef.connection of type dtType; 1 with no record when
    // none has it.
    unsigned char MtQueryWithDtType(ZrMtQueryDtDef& queryDef, TAVO::TavoArray<ZrDtMetaData>& records);

private:
    friend class ZrMetaDatabaseTestAccess;
    // Rebuilds documents for the catalogue index inside its transactions.
    friend class mt::DocumentRebuilder;

    // lifecycle
    int GetMaxID(TAVO::TavoString& tableName, TAVO::TavoString& columnName);
    TAVO::TavoArray<TAVO::TavoString> GetAllMtTableNames();
    unsigned char ConnectStore(TAVO::TavoDsConnection& connection, const TAVO::TavoString& database,
                               bool forReading = false);
    unsigned char OpenStore(TAVO::TavoDsConnection& connection, bool forReading);
    unsigned char CreateSqlServerDatabase(TAVO::TavoDsConnection& connection);
    void ReleaseConnection();
    // Takes the connected store as this object's, in the dialect of its
    // product and the record's engine type.
    void AdoptStore(TAVO::TavoDsConnection& connection);
    void ReadyAddedSchema();
    // SQLite only: a write-ahead log for a file the library just made
    // (newFile), and the syncing the file's journal mode allows.
    void ReadyJournal(bool newFile);
    // Indexes the tables the catalogue index lacks (every: all), telling
    // catalogueProgress; false at the first that fails, with the error set.
    bool FillCatalogue(bool every);

    // identity
    TAVO::TavoString GetConnectionStr(TAVO::TavoDsConnection& connection);
    TAVO::TavoString GetConnectionStr(TAVO::TavoString& tableName);
    TAVO::TavoDsConnection GetDsConnection(TAVO::TavoString& identity);
    TAVO::TavoString GetMtTableName(TAVO::TavoDsConnection& connection);
    // GetMtTableName that also tells whether the name came from the register.
    TAVO::TavoString LookUpMtTableName(TAVO::TavoDsConnection& connection, bool& registered);
    // The registration of the record (engine type 12 applied to it): table
    // empty when there is none. False, with the reason as the last error,
    // when the register cannot be read.
    bool FindRegistration(TAVO::TavoDsConnection& connection, TAVO::TavoString& table,
                          int& state);
    // The fields the registration of table was made with; the split of its
    // identity where the store keeps none.
    TAVO::TavoDsConnection RegisteredConnection(const TAVO::TavoString& table,
                                                TAVO::TavoString& identity);
    // Every kept registration's fields, by table name; with tableList (quoted
    // names joined by commas) only those of the tables it names.
    std::map<std::string, TAVO::TavoDsConnection> RegisteredConnections(
        const TAVO::TavoString& tableList = TAVO::TavoString());
    // Takes the register lock; false, with the reason as the last error
    // (busy when other work held it for the whole wait), when it cannot.
    bool TakeRegisterLock(mt::RegisterLock& lock);
    // Registers a new datasource under the register lock: its register row,
    // fields and table. The table name, or empty text with the reason as
    // the last error.
    TAVO::TavoString RegisterNewDatasource(mt::RegisterLock& lock,
                                           TAVO::TavoDsConnection& identified,
                                           const TAVO::TavoString& identity,
                                           const TAVO::TavoString& describer);

    // document reading
    TAVO::TavoString::Charset GetFileEncoding(TAVO::TavoString& source, unsigned char isFile);
    ZrMarkup CharsetConvert(TAVO::TavoString& path);
    // False, with the reason as the last error, unless path names a regular
    // file (after links): told without opening it, so a FIFO cannot block.
    bool RequireRegularFile(const TAVO::TavoString& path);
    // CharsetConvert into markup. False, with the reason as the last error,
    // when the document cannot be read or parsed.
    bool LoadDocument(TAVO::TavoString& path, ZrMarkup& markup);
    unsigned char ImportMetaData(TAVO::TavoString& tableName, ZrMetaData& record, ZrMarkup& markup);
    // The imports behind ImportMetaData; they set importOutcome where it is
    // more than stored or refused.
    unsigned char ImportDatasource(ZrDataSource* source, TAVO::TavoString& path,
                                   ZrMtImportMode mode);
    unsigned char ImportDataset(ZrDataset* dataset, TAVO::TavoString& path, ZrMtImportMode mode);
    // The outcome of an import that gave stored: refused for 0, else stored
    // unless the import said more.
    unsigned char ConcludeImport(unsigned char stored);
    // What an import does around its walk, in the transaction that writes
    // the rows: tell whether the object became active meanwhile (then
    // nothing is written), clear the rows of an earlier attempt (those
    // earlierRows, a condition on the table's columns, selects) with what
    // is kept beside them, and mark the object active with the last rows.
    // The document is named by the table, whether it is the datasource's
    // own, and else the dataset's name. With a mode other than Keep, an
    // object active already has its stored document (the rows documentRows
    // selects, as export reads them) compared with the given one, or
    // replaced by it, in one transaction; outcome says which it was.
    struct DocumentSteps {
        TAVO::TavoString activeCount;
        TAVO::TavoString earlierRows;
        TAVO::TavoString activate;
        bool ownDocument = true;
        TAVO::TavoString dataName;
        bool alreadyActive = false;
        ZrMtImportMode mode = ZrMtImportMode::Keep;
        TAVO::TavoString documentRows;
        ZrMtImportOutcome outcome = ZrMtImportOutcome::None;
    };
    unsigned char StoreDocument(TAVO::TavoString& tableName, ZrMetaData& record,
                                ZrMarkup& markup, DocumentSteps* steps);
    // StoreDocument, with what it did as the import's outcome.
    unsigned char StoreAndTell(TAVO::TavoString& table, ZrMetaData& record, ZrMarkup& markup,
                               DocumentSteps& steps);
    unsigned char InsertIntoMetaData(TAVO::TavoString& tableName, ZrMetaData& record);

    // export
    // RebuildDocument of a document stored whole: the datasource's own of
    // table (dataName empty) or the dataset's. Empty text, with the reason as
    // the last error, for one whose import did not finish.
    TAVO::TavoString GiveWholeDocument(const TAVO::TavoString& table,
                                       const TAVO::TavoString& dataName);
    // The document of the rows `filter` selects from table (a condition on
    // its columns, whose "?" take the texts of parameters in order), with
    // the content kept beside them.
    TAVO::TavoString RebuildDocument(const TAVO::TavoString& table, const TAVO::TavoString& filter,
                                     const std::vector<TAVO::TavoString>& parameters = {});
    // RebuildDocument on any connection, as UTF-8 text; false, with error,
    // when the rows could not be read.
    static bool RebuildRows(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                            const TAVO::TavoString& filter,
                            const std::vector<TAVO::TavoString>& parameters, bool exactContent,
                            std::string& document, TAVO::TavoString& error);
    // RequireStore, and false too, with the reason as the last error, when a
    // listed record's table is no plain name.
    bool RequireRecordTable(const TAVO::TavoString& table);
    // Adds the row's element under its parent (found by level and name),
    // without text when noText; 0 when it has no place.
    static unsigned char AddToMarkup(ZrMarkup& markup, const char* itemName,
                                     const char* parentName, const char* valueText, bool noText,
                                     int& depth, int level);

    // listing and queries
    // The record borrows the store's connection and dialect, as a record of
    // recordKind (0 datasource, 1 dataset).
    void LendStore(ZrMetaData& record, int recordKind);
    // Completes record's connection from its identity and type; appends it.
    // known: the kept fields by table (RegisteredConnections), or null to
    // look them up.
    void AddDsRecord(ZrDsMetaData& record, TAVO::TavoArray<ZrDsMetaData>& records,
                     const std::map<std::string, TAVO::TavoDsConnection>* known = nullptr);
    // Appends a copy of record for each row of the register statement, with
    // the columns selected (flags of the internal register columns) taken from
    // the row. 1 when records holds any in the end; 0 when not, or on a store
    // error (the records read before it stay).
    unsigned char CollectDsRegisterRows(const TAVO::TavoString& statement, int sourceLine,
                                        int selected, ZrDsMetaData& record,
                                        TAVO::TavoArray<ZrDsMetaData>& records);
    // Every dataset whose register row meets restriction (a condition the
    // library wrote; empty for every row), each with its datasource's
    // connection; records is emptied first. 1 with records or when none meets
    // it; 0, with the store's message as the last error, when the store failed
    // (the records read before it stay).
    // namesTables: the restriction names a few tables, whose identities are
    // then read in one statement.
    unsigned char CollectDatasetsWhere(const TAVO::TavoString& restriction,
                                       TAVO::TavoArray<ZrDtMetaData>& records,
                                       bool namesTables = false);
    // The body of MtQueryWithBounds (queryType 1) and
    // MtQueryWithIntersectingBounds (4): the datasets whose extent contains,
    // or intersects, queryDef.bounds.
    unsigned char QueryByBounds(ZrMtQueryDtDef& queryDef, int queryType,
                                TAVO::TavoArray<ZrDtMetaData>& records);
    // The same for a bounds query: restriction narrowed to candidates (empty
    // for none) where the store keeps its extents' structure, or alone when
    // that statement fails; with countFirst a count first, and 0 for none.
    unsigned char CollectDatasetsInBounds(const TAVO::TavoString& restriction,
                                          const TAVO::TavoString& candidates, bool countFirst,
                                          TAVO::TavoArray<ZrDtMetaData>& records);
    // Appends the registration of each of those tables that has one (tables
    // a query found). False, with the reason as the last error, on a store error.
    bool DatasourcesOfTables(const std::vector<TAVO::TavoString>& tables,
                             TAVO::TavoArray<ZrDsMetaData>& records);
    // The connection of every registered datasource, by its table name; a
    // store error leaves its message as the last error.
    void ReadAllConnections(std::map<std::string, TAVO::TavoDsConnection>& connections);
    // The same for the datasources of those tables only, a few statements
    // for however many datasources the store holds.
    void ReadConnectionsOf(const std::vector<std::string>& tables,
                           std::map<std::string, TAVO::TavoDsConnection>& connections);
    // Both: tableList, quoted names joined by commas, or empty for all.
    void ReadConnectionsIn(const TAVO::TavoString& tableList,
                           std::map<std::string, TAVO::TavoDsConnection>& connections);
    // MetaDataQueryDtOfNames for one statement's names; false, with the
    // reason as the last error, when it fails.
    bool CollectDatasetsNamed(ZrDsMetaData& source, const std::vector<TAVO::TavoString>& names,
                              TAVO::TavoArray<ZrDtMetaData>& records);
    unsigned char CollectDtRegisterRows(const TAVO::TavoString& statement, int sourceLine,
                                        int selected, ZrDtMetaData& record,
                                        TAVO::TavoArray<ZrDtMetaData>& records);

    // A failure of the store (ZrMtErrorCode::StoreFailed) unless kind says
    // otherwise; an empty message reports no failure.
    void SetError(const TAVO::TavoString& message);
    void SetError(ZrMtErrorCode kind, const TAVO::TavoString& message);
    // Only inside a handler: the exception being handled, by what it is,
    // as the failure of the operation during (e.g. "importing").
    void ReportException(const char* during) noexcept;
    void ClearError();
    // False, with "store not open" as the last error, when no store is connected.
    // False, refused with the reason as the last error, for a datasource
    // record that names no plain metadata table.
    bool RequireSourceTable(const ZrDsMetaData& source);
    bool RequireStore();
    // RequireStore, and false too, with the reason as the last error, when
    // the store is open for reading only.
    bool RequireWritableStore();
    // 1 when statement ran; else 0, with the store's message as the last error.
    unsigned char UpdateStore(const TAVO::TavoString& statement);
    // Whether the count statement finds any row (any). False when the store
    // could not run it, with its message as the last error: no count is
    // then taken for no match.
    bool CheckCount(const TAVO::TavoString& statement, bool& any);
};

}  // namespace ZRK

#endif
