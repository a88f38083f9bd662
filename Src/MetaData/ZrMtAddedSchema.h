#ifndef ZR_MT_ADDED_SCHEMA_H
#define ZR_MT_ADDED_SCHEMA_H

// The tables (and later indexes) the library keeps beside the register and
// metadata tables. Other programs and older stores know only those; every
// operation works without what is added here, and uses it where it is there.

#include "TavoString.h"
#include "ZrMtDialect.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// What of the added schema a store has.
struct AddedSchema {
    // KyMtExactContent: what an element's row cannot carry.
    bool exactContent = false;
    // KyMtDsConnection: each registration's connection fields, one row per
    // datasource the library registered, unique by those fields.
    bool connectionFields = false;
    // The unique indexes on the registers; each is missing on a store whose
    // rows already hold duplicates of what it keeps unique.
    bool uniqueDsId = false;        // KyMtDSRegister.KyMtDsID
    bool uniqueDsTable = false;     // KyMtDSRegister.KyMtTableName
    bool uniqueDataset = false;     // KyMtRegister (KyMtTableName, KyMtDtName)
    // KyMtImportClaim: the imports under way that let the store go between
    // parts of their document.
    bool importClaims = false;
    // The indexes on the registers and on every metadata table (made with
    // each table, and here for the tables that lack them).
    bool indexes = false;
    // The datasets' extents beside the register: on SQLite the R-tree
    // KyMtRegisterBounds with the triggers that keep it, on PostgreSQL the
    // GiST index of that name. Used for candidates only (ExtentCandidates).
    bool registerBounds = false;
    // SQLite's trigram index of the describers, KyMtDsDescriberText (FTS5),
    // with the triggers that keep it: candidates of the describer query
    // (DescriberCandidates). PostgreSQL's pg_trgm index of that name serves
    // the statement as it is and is not named here.
    bool registerDescribers = false;
    // The catalogue index (ZrMtCatalogueIndex.h): KyMtCatalogue, one row of
    // item texts per document, with its trigram index, and
    // KyMtCatalogueState, which tells the metadata tables whose rows it
    // holds as they are; triggers on every metadata table and on
    // KyMtExactContent mark a table changed, whoever writes it.
    bool catalogue = false;
    // KyMtDatasourceExtent: each table's whole datasets' extents together,
    // kept by triggers on KyMtRegister (ReadTablesByDatasetExtent).
    bool datasourceExtents = false;
    // KyMtCatalogue.KyMtDate: each document's date as ReadDocumentFields
    // gives it (NULL when it has none). A store made before the column gets
    // it when opened for writing, its tables then indexed again.
    bool catalogueDates = false;
};

constexpr const char* kExactContentTable = "KyMtExactContent";
constexpr const char* kConnectionTable = "KyMtDsConnection";
constexpr const char* kImportClaimTable = "KyMtImportClaim";
constexpr const char* kBoundsTable = "KyMtRegisterBounds";
constexpr const char* kDescriberTextTable = "KyMtDsDescriberText";
constexpr const char* kCatalogueTable = "KyMtCatalogue";
constexpr const char* kCatalogueStateTable = "KyMtCatalogueState";
constexpr const char* kCatalogueTextTable = "KyMtCatalogueText";
constexpr const char* kDatasourceExtentTable = "KyMtDatasourceExtent";
constexpr const char* kCatalogueDateColumn = "KyMtDate";

// What a store's registers hold twice, found by FindDuplicates.
struct RegisterDuplicates {
    int dsIds = 0;          // KyMtDsID values held by more than one row
    int dsTables = 0;       // KyMtTableName values of KyMtDSRegister likewise
    int identities = 0;     // KyMtConnectName texts registered more than once
    int datasets = 0;       // (table, dataset name) pairs registered more than once
    bool failed = false;    // the registers could not be read
    bool Any() const { return dsIds || dsTables || identities || datasets; }
};
RegisterDuplicates FindDuplicates(ZrODBCCIConnection& connection);

// Creates what the store lacks of the added schema, in the statements of the
// dialect, and tells what the store has afterwards.
// Each step is skipped when its object is there already; a connection opened
// for reading only creates nothing, and a store that cannot be written (a
// read-only file, a role that may only select) keeps what it has, and
// nothing is reported.
AddedSchema EnsureAddedSchema(ZrODBCCIConnection& connection, const Dialect& dialect);

// A metadata table gets its structures (the indexes on the rows of one
// dataset, by KyMtDataName, and on the datasource's own rows, KyMtnDs 1 in
// KyRID order) once it holds more than this many datasets; a table without
// them answers the same, by reading it whole.
constexpr int kFewDatasets = 4;

// Right after a metadata table is made. Where the dialect indexes a table
// as it is made (Oracle, SQL Server) the table gets its structures now;
// elsewhere it starts without them.
void ReadyNewMetaDataTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                           const TAVO::TavoString& table);

// At an import into the table, once its registration is committed: where
// the dialect does not index a table as it is made, a table that holds more
// than kFewDatasets datasets (however they came there, also written by
// another program) gets the structures it lacks. Each is skipped when it is
// there or cannot be made.
void ReadyGrowingMetaDataTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                               const TAVO::TavoString& table);

// Drops what the table's text index leaves when the table is dropped (on
// SQLite the FTS5 table outlives it).
void DropTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                   const TAVO::TavoString& table);

// Gives a metadata table the triggers that mark it changed in
// KyMtCatalogueState, where the dialect keeps the catalogue index; each is
// skipped when it is there. False when the table has them not.
bool TrackCatalogueTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         const TAVO::TavoString& table);

// Drops every added table and structure. False when one that is there could
// not be dropped.
bool DropAddedSchema(ZrODBCCIConnection& connection, const Dialect& dialect);

// The structures of the products that have them, for their dialects
// (ZrMtDialectSqlite.cpp, ZrMtDialectPostgres.cpp) to name as theirs.
//
// ExtentCandidates: a condition on KyMtRegister rows, for a store with
// registerBounds, that every row whose extent (KyLeft, KyRight, KyBottom,
// KyTop) has its lower x edge at most minXAtMost, its upper x edge at least
// maxXAtLeast, and so for y, also meets; it is met by others too, and is only
// ever added to those comparisons, so that they decide. Each extent counts as
// the box between its corners.
//
// DescriberCandidates: a condition on KyMtDSRegister rows, for a store with
// registerDescribers, that every row whose describer is Like text (literal,
// or a pattern whose wildcards are "%" and "_") anywhere inside also meets;
// it is met by others too and only ever added to that Like. Empty where the
// text has no run of three characters to look for.
namespace sqlite {
bool EnsureBounds(ZrODBCCIConnection& connection);
TAVO::TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                                  double maxYAtLeast);
bool EnsureDescriberText(ZrODBCCIConnection& connection);
TAVO::TavoString DescriberCandidates(const TAVO::TavoString& text, bool literal);
void EnsureTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                     const TAVO::TavoString& table);
void DropTextIndex(ZrODBCCIConnection& connection, const TAVO::TavoString& table);
bool DropStructures(ZrODBCCIConnection& connection);
bool EnsureCatalogue(ZrODBCCIConnection& connection);
bool EnsureDatasourceExtents(ZrODBCCIConnection& connection);
bool TrackCatalogueTable(ZrODBCCIConnection& connection, const TAVO::TavoString& table);
TAVO::TavoString CatalogueCandidates(const TAVO::TavoString& text, bool literal);
}  // namespace sqlite

namespace postgres {
bool EnsureBounds(ZrODBCCIConnection& connection, const Dialect& dialect);
TAVO::TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                                  double maxYAtLeast);
// The index serves the describer statements as they are: false, however it went.
bool EnsureDescriberText(ZrODBCCIConnection& connection, const Dialect& dialect);
void EnsureTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                     const TAVO::TavoString& table);
bool EnsureCatalogue(ZrODBCCIConnection& connection, const Dialect& dialect);
bool EnsureDatasourceExtents(ZrODBCCIConnection& connection);
bool TrackCatalogueTable(ZrODBCCIConnection& connection, const TAVO::TavoString& table);
bool DropStructures(ZrODBCCIConnection& connection);
}  // namespace postgres

}  // namespace mt
}  // namespace ZRK

#endif
