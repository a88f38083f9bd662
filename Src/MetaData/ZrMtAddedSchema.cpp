#include "ZrMtAddedSchema.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtTextIndex.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

namespace {

using TAVO::TavoString;

bool TableExists(ZrODBCCIConnection& connection, const char* table) {
    TavoString probe;
    probe.Format("Select Count(1) From %s Where 1 = 0", table);
    connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema");
    return !connection.LastStatementFailed();
}

// Creates the table unless it is there, or the connection is only for
// reading. Another process may create it at the same moment: then the
// creation fails and the table is there all the same.
bool EnsureTable(ZrODBCCIConnection& connection, const char* table, const TavoString& create) {
    if (TableExists(connection, table)) return true;
    if (connection.IsReadOnly()) return false;
    connection.ExecUpdate(create);
    return TableExists(connection, table);
}

// KyMtExactContent keeps, for an element whose row lost something, its whole
// text (KyMtText) and the rest of what it held (KyMtContent, see
// ZrMtExactContent.h), under the metadata table's name and the row's KyRID.
TavoString ExactContentSql(const char* nameType, const char* longText) {
    TavoString statement;
    statement.Format("Create Table %s(KyMtTableName %s Not NULL,KyRID int Not NULL,"
                     "KyMtText %s,KyMtContent %s,Primary Key(KyMtTableName,KyRID))",
                     kExactContentTable, nameType, longText, longText);
    return statement;
}

// KyMtDsConnection keeps the fields a registration's identity was made from,
// under its metadata table's name: the identity text alone cannot tell
// server "a.b" with database "c" from server "a" with database "b.c". The
// form is 1 for an identity of the server alone (engine type 14; the other
// fields empty), 5 for the five-part form.
TavoString ConnectionSql(const char* text) {
    TavoString statement;
    statement.Format("Create Table %s(KyMtTableName %s(64) Not NULL Primary Key,"
                     "KyMtIdentityForm int Not NULL,KyMtServer %s(128),KyMtDatabase %s(128),"
                     "KyMtDriver %s(128),KyMtUser %s(128))",
                     kConnectionTable, text, text, text, text, text);
    return statement;
}

// KyMtImportClaim: an import that commits its document in parts (so that a
// store locked as a whole, SQLite, lets other writers in between) names the
// document it is storing here, by table and, for a dataset's, the dataset
// name (KyMtnDs 1 for the datasource's own), with who it is and when it last
// went on (seconds since 1970), so that another import of the same document
// waits for it instead of clearing its rows.
TavoString ImportClaimSql(const char* text) {
    TavoString statement;
    statement.Format("Create Table %s(KyMtTableName %s(64) Not NULL,KyMtnDs int Not NULL,"
                     "KyMtDataName %s(128),KyMtClaimant %s(64) Not NULL,KyMtSince int Not NULL)",
                     kImportClaimTable, text, text, text);
    return statement;
}

// Whether the store's catalogue knows an index of that name (in the current
// schema, where the store has schemas).
bool IndexExists(ZrODBCCIConnection& connection, const Dialect& dialect, const TavoString& name) {
    return connection.ExecStatCount(dialect.IndexProbe(name), "Src/MetaData/ZrMtAddedSchema") >= 1;
}

// Creates the unique index unless it is there. The creation fails on a store
// whose rows already break it (or that this process may not change); the
// store then goes on without it.
bool EnsureUniqueIndex(ZrODBCCIConnection& connection, const Dialect& dialect, const char* name,
                       const char* table, const char* columns) {
    if (IndexExists(connection, dialect, name)) return true;
    if (connection.IsReadOnly()) return false;
    TavoString create;
    create.Format("Create Unique Index %s On %s(%s)", name, table, columns);
    connection.ExecUpdate(create);
    return IndexExists(connection, dialect, name);
}

// The indexes every dialect shares: what must be unique in the registers, and
// the connection fields of a registration.
void EnsureIndexes(ZrODBCCIConnection& connection, const Dialect& dialect, AddedSchema& schema) {
    schema.uniqueDsId =
        EnsureUniqueIndex(connection, dialect, "KyMtDsRegisterId", "KyMtDSRegister", "KyMtDsID");
    schema.uniqueDsTable = EnsureUniqueIndex(connection, dialect, "KyMtDsRegisterTable",
                                             "KyMtDSRegister", "KyMtTableName");
    schema.uniqueDataset = EnsureUniqueIndex(connection, dialect, "KyMtRegisterDataset",
                                             "KyMtRegister", "KyMtTableName,KyMtDtName");
    if (schema.connectionFields)
        schema.connectionFields = EnsureUniqueIndex(
            connection, dialect, "KyMtDsConnectionFields", kConnectionTable,
            "KyMtIdentityForm,KyMtServer,KyMtDatabase,KyMtDriver,KyMtUser");
}

// ---- indexes ----
//
// Indexes on compared text take the dialect's collation, so that they serve
// its exact matches (Dialect::ExactMatch); what else differs (the catalogue
// probe, "If Not Exists", partial indexes) the dialect says.

// Creates the index unless it is there; a failure (another process made it,
// the store may not be changed) leaves the store as it was.
void CreateIndex(ZrODBCCIConnection& connection, const Dialect& dialect, const TavoString& name,
                 const TavoString& table, const TavoString& definition) {
    if (dialect.ProbesIndexBeforeCreating() && IndexExists(connection, dialect, name)) return;
    TavoString statement;
    statement.Format("Create Index %s%s On %s%s", dialect.IndexIfNotExists(), name.Cstr(), table.Cstr(),
                     definition.Cstr());
    connection.ExecUpdate(statement);
}

// Suffixes of a metadata table's two indexes (T_Dt, T_Ds).
constexpr const char* kDatasetRowsIndex = "_Dt";
constexpr const char* kOwnRowsIndex = "_Ds";

void CreateMetaDataIndexes(ZrODBCCIConnection& connection, const Dialect& dialect,
                           const TavoString& table) {
    TavoString definition;
    // A dataset's rows: export, GetItemValue, SetItemValue, UpdateMetaData,
    // deletion and re-import of one dataset.
    definition.Format("(KyMtDataName%s)", dialect.TextCollation());
    CreateIndex(connection, dialect, table + kDatasetRowsIndex, table, definition);
    // The datasource's own rows, in document order: the same operations on
    // the datasource. Only those rows where the store can leave the rest out.
    CreateIndex(connection, dialect, table + kOwnRowsIndex, table, dialect.OwnRowsIndex());
}

// The structures a metadata table gets once it holds many datasets (more
// than kFewDatasets): the indexes on one dataset's rows and on the
// datasource's own rows. A table of a few documents reads whole about as
// fast, and on SQLite every index is parsed again by each connection's first
// statement, so a catalogue of many small tables would pay for them at every
// opening. Each structure is made only where it is missing. Beyond
// kTextIndexDatasets datasets the table also gets its text index (below).
void EnsureLargeTableStructures(ZrODBCCIConnection& connection, const Dialect& dialect,
                                const TavoString& table) {
    CreateMetaDataIndexes(connection, dialect, table);
    dialect.EnsureTextIndex(connection, table);
}

// Whether the register holds more than kFewDatasets datasets of the table: a
// row past that many, found in no more register entries than that.
bool HoldsManyDatasets(ZrODBCCIConnection& connection, const Dialect& dialect,
                       const TavoString& table) {
    TavoString statement;
    statement.Format("Select 1 From KyMtRegister Where %s Limit 1 Offset %d",
                     dialect.ExactMatch("KyMtTableName", table).Cstr(), kFewDatasets);
    return connection.ExecStatCount(statement, "Src/MetaData/ZrMtAddedSchema") == 1;
}

// The register indexes. Where exact matches compare through a collation (on
// SQLite without regard to ASCII case) the unique indexes (binary) cannot
// serve them, and more are made: a datasource's row by its table name; one
// datasource's datasets (by table name alone, so that they come in the
// order they were registered, as from the table itself); a dataset's row by
// its name and table. Elsewhere the unique indexes serve the same statements.
void CreateRegisterIndexes(ZrODBCCIConnection& connection, const Dialect& dialect) {
    const char* collation = dialect.TextCollation();
    TavoString definition;
    // The record-count and type queries within one datasource: its rows of
    // that type, or in that range of counts, without reading all of its
    // rows. Their statements give the rows in the order they always had.
    definition.Format("(KyMtTableName%s,KyRecordCount)", collation);
    CreateIndex(connection, dialect, "KyMtRegisterByCount", "KyMtRegister", definition);
    definition.Format("(KyMtTableName%s,KyMtDtType)", collation);
    CreateIndex(connection, dialect, "KyMtRegisterByType", "KyMtRegister", definition);
    if (!*collation) return;
    definition.Format("(KyMtTableName%s)", collation);
    CreateIndex(connection, dialect, "KyMtDSRegisterByTable", "KyMtDSRegister", definition);
    CreateIndex(connection, dialect, "KyMtRegisterByTable", "KyMtRegister", definition);
    definition.Format("(KyMtDtName%s,KyMtTableName%s)", collation, collation);
    CreateIndex(connection, dialect, "KyMtRegisterByDataset", "KyMtRegister", definition);
}

// A registration another program made is found by its identity text: the
// text itself (a datasource named by its server alone), or the text and what
// follows it (the five-part form, whose fifth component may carry a
// password); the dialect's index serves the prefix as well as the whole text.
void CreateIdentityIndex(ZrODBCCIConnection& connection, const Dialect& dialect) {
    const char* definition = dialect.IdentityIndex();
    if (!definition) return;
    CreateIndex(connection, dialect, "KyMtDSRegisterByIdentity", "KyMtDSRegister", definition);
}

// Gives the metadata tables of a store that indexes its tables as they are
// made, but whose tables were made before their indexes were (by an older
// library or another program), what they lack. A store whose catalogue
// cannot be read this way keeps its tables as they are.
void IndexExistingTables(ZrODBCCIConnection& connection, const Dialect& dialect) {
    std::vector<TavoString> tables;
    mt::TextBuffer<kTableNameWidth + 1> name;
    TavoString error;
    const TavoString statement = dialect.TablesLackingIndexes(kDatasetRowsIndex, kOwnRowsIndex);
    mt::ForEachRow({&connection, statement, __LINE__, "Src/MetaData/ZrMtAddedSchema"}, name,
                   [&] { tables.push_back(name.Text()); }, error);
    // Oracle's catalogue gives the names in capitals; they serve alike.
    for (const TavoString& table : tables)
        if (IsPlainName(table)) CreateMetaDataIndexes(connection, dialect, table);
}

// ---- the datasets' extents ----
//
// The bounds queries (contains, intersects) compare the register's four
// extent columns with the rectangle. On SQLite an R-tree beside the register
// gives the candidate rows, on PostgreSQL a GiST index over a box of the four
// columns; the four comparisons still decide which rows answer. Both take
// each extent as the box its corners span (left beyond right is still the
// box between them), which is all the candidate conditions need: whatever
// matches the comparisons has a box that meets them.

// The largest 32-bit float: the R-tree stores its coordinates so, rounded
// outwards, but a double beyond this range would round to infinity on either
// side. A lower edge beyond it is kept as it, an upper edge below its negative
// likewise; both still hold the extent.
constexpr const char* kFloatMax = "3.4028234663852886e38";

// The R-tree row of a register row (row: "new." in a trigger, "" over the
// table). A row is left out when no rectangle can match it: a NULL edge, or a
// left or bottom edge that is no number (SQLite ranks text and blobs above
// every number, so the rectangle's edge is never at or beyond it). A right or
// top edge that is no number is beyond every rectangle: infinity.
TavoString SqliteBoundsRowSelect(const char* row) {
    const auto edge = [&](const char* column) {
        TavoString text;
        text.Format("Case When typeof(%s%s) In ('integer','real') Then %s%s Else 9e999 End", row,
                    column, row, column);
        return text;
    };
    const TavoString right = edge("KyRight");
    const TavoString top = edge("KyTop");
    TavoString select;
    select.Format("Select %srowid,Min(%sKyLeft,%s,%s),Max(%sKyLeft,%s,-%s),Min(%sKyBottom,%s,%s),"
                  "Max(%sKyBottom,%s,-%s)%s Where typeof(%sKyLeft) In ('integer','real') And "
                  "typeof(%sKyBottom) In ('integer','real') And %sKyRight Is Not Null And %sKyTop "
                  "Is Not Null",
                  row, row, right.Cstr(), kFloatMax, row, right.Cstr(), kFloatMax, row, top.Cstr(),
                  kFloatMax, row, top.Cstr(), kFloatMax, *row ? "" : " From KyMtRegister", row, row,
                  row, row);
    return select;
}

// A structure SQLite keeps beside a register by three triggers on it
// (insert, update, delete), whoever writes the register: a virtual table
// keyed by the register row's rowid.
struct SqliteKeptStructure {
    const char* table;
    const char* module;             // "Using ..." of its Create Virtual Table
    const char* source;             // the register it follows
    const char* triggers[3];        // after insert, after update, after delete
    const char* update;             // which updates concern it: "Update [Of ...] On ... When ..."
    const char* columns;            // what an Insert names of it
    TavoString (*rowSelect)(const char* row);  // its row of a register row ("new." or "")
};

bool SqliteKeptComplete(ZrODBCCIConnection& connection, const SqliteKeptStructure& kept) {
    if (!TableExists(connection, kept.table)) return false;
    TavoString probe;
    probe.Format("Select Count(1) From sqlite_master Where type = 'trigger' And name In "
                 "('%s','%s','%s')",
                 kept.triggers[0], kept.triggers[1], kept.triggers[2]);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") == 3;
}

// The structure, its triggers, and its rows for what the register holds, in
// one transaction: made on a store that has rows already (or whose triggers
// another program dropped, so that it may have fallen behind), it starts out
// true and is kept so by the triggers whoever writes the register.
bool BuildSqliteKept(ZrODBCCIConnection& connection, const SqliteKeptStructure& kept) {
    if (!connection.ExecUpdate("Begin Immediate")) return false;
    const TavoString newRow = kept.rowSelect("new.");
    TavoString create, add, change, remove, clear, fill;
    create.Format("Create Virtual Table If Not Exists %s Using %s", kept.table, kept.module);
    // A replacing insert deletes rows without firing the delete trigger: a
    // row number taken again may still have a row here.
    add.Format("Create Trigger If Not Exists %s After Insert On %s Begin Delete From %s Where "
               "rowid = new.rowid; Insert Into %s(%s) %s; End",
               kept.triggers[0], kept.source, kept.table, kept.table, kept.columns, newRow.Cstr());
    change.Format("Create Trigger If Not Exists %s After %s Begin Delete From %s Where rowid In "
                  "(old.rowid,new.rowid); Insert Into %s(%s) %s; End",
                  kept.triggers[1], kept.update, kept.table, kept.table, kept.columns,
                  newRow.Cstr());
    remove.Format("Create Trigger If Not Exists %s After Delete On %s Begin Delete From %s Where "
                  "rowid = old.rowid; End",
                  kept.triggers[2], kept.source, kept.table);
    clear.Format("Delete From %s", kept.table);
    fill.Format("Insert Into %s(%s) %s", kept.table, kept.columns, kept.rowSelect("").Cstr());
    bool built = true;
    for (const TavoString* statement : {&create, &add, &change, &remove, &clear, &fill})
        built = built && connection.ExecUpdate(*statement) != 0;
    if (!built) {
        connection.ExecUpdate("Rollback");
        return false;
    }
    return connection.ExecUpdate("Commit") != 0;
}

bool EnsureSqliteKept(ZrODBCCIConnection& connection, const SqliteKeptStructure& kept) {
    if (SqliteKeptComplete(connection, kept)) return true;
    if (connection.IsReadOnly()) return false;
    return BuildSqliteKept(connection, kept) && SqliteKeptComplete(connection, kept);
}

// Registering and importing update register rows (their state) far more
// often than their extents: only a change of the extent or of the row number
// concerns the R-tree.
const SqliteKeptStructure kSqliteBounds = {
    kBoundsTable,
    "rtree(id,minX,maxX,minY,maxY)",
    "KyMtRegister",
    {"KyMtRegisterBoundsAdd", "KyMtRegisterBoundsChange", "KyMtRegisterBoundsRemove"},
    "Update On KyMtRegister When old.rowid <> new.rowid Or old.KyLeft Is Not new.KyLeft Or "
    "old.KyRight Is Not new.KyRight Or old.KyTop Is Not new.KyTop Or old.KyBottom Is Not "
    "new.KyBottom",
    "id,minX,maxX,minY,maxY",
    SqliteBoundsRowSelect};

// The box PostgreSQL's index holds, and its candidate condition names. A right
// or top edge that is NaN (ranked above every number, as PostgreSQL does)
// stands as infinity, which the box comparisons rank the same way.
constexpr const char* kPostgresBoundsBox =
    "box(point(KyLeft,KyBottom),point(Least(KyRight,'Infinity'::float8),Least(KyTop,"
    "'Infinity'::float8)))";

bool EnsurePostgresBounds(ZrODBCCIConnection& connection, const Dialect& dialect) {
    if (IndexExists(connection, dialect, kBoundsTable)) return true;
    if (connection.IsReadOnly()) return false;
    TavoString create;
    create.Format("Create Index If Not Exists %s On KyMtRegister Using gist (%s)", kBoundsTable,
                  kPostgresBoundsBox);
    connection.ExecUpdate(create);
    return IndexExists(connection, dialect, kBoundsTable);
}

// ---- the datasources' describers ----
//
// The describer query finds a text anywhere inside the describer, or a
// pattern that fits it whole. On SQLite a trigram index (FTS5) beside the
// datasource register gives the candidates for a text with a run of at least
// three characters that are no wildcards; the Like still decides. It keeps a
// copy of each describer rather than reading them from the register: a row
// can then be taken out by its number alone, also after a replacing insert
// that fired no delete trigger. Its update trigger names the describer
// column: an import locks its datasource's register row with an update of
// its state, and an update whose program reaches the FTS5 table at all made
// concurrent imports wait on each other for the whole busy timeout. (A
// change of a row's rowid, which nothing here does, is not followed.) On
// PostgreSQL a pg_trgm index serves the Like itself, where the extension is
// there or may be made.

TavoString SqliteDescriberRowSelect(const char* row) {
    TavoString select;
    select.Format("Select %srowid,%sKyMtDsDescriber%s Where %sKyMtDsDescriber Is Not Null", row,
                  row, *row ? "" : " From KyMtDSRegister", row);
    return select;
}

const SqliteKeptStructure kSqliteDescriberText = {
    kDescriberTextTable,
    "fts5(KyMtDsDescriber,tokenize='trigram')",
    "KyMtDSRegister",
    {"KyMtDsDescriberTextAdd", "KyMtDsDescriberTextChange", "KyMtDsDescriberTextRemove"},
    "Update Of KyMtDsDescriber On KyMtDSRegister When old.KyMtDsDescriber Is Not "
    "new.KyMtDsDescriber",
    "rowid,KyMtDsDescriber",
    SqliteDescriberRowSelect};

TavoString TrigramSchemaMadeIfMissing(ZrODBCCIConnection& connection);

bool EnsurePostgresDescriberText(ZrODBCCIConnection& connection, const Dialect& dialect) {
    if (IndexExists(connection, dialect, kDescriberTextTable)) return true;
    if (connection.IsReadOnly()) return false;
    const TavoString schema = TrigramSchemaMadeIfMissing(connection);
    if (schema.IsEmpty()) return false;
    TavoString create;
    create.Format("Create Index If Not Exists %s On KyMtDSRegister Using gin (KyMtDsDescriber "
                  "%s.gin_trgm_ops)",
                  kDescriberTextTable, schema.Cstr());
    connection.ExecUpdate(create);
    return IndexExists(connection, dialect, kDescriberTextTable);
}

// Where the store has no metadata table indexed as it is made, opening
// visits none: a table gets its structures at the next import into it once
// it holds many datasets.
void EnsureLookupIndexes(ZrODBCCIConnection& connection, const Dialect& dialect,
                         AddedSchema& schema) {
    schema.registerBounds = dialect.EnsureBounds(connection);
    schema.registerDescribers = dialect.EnsureDescriberText(connection);
    if (connection.IsReadOnly()) return;
    CreateRegisterIndexes(connection, dialect);
    CreateIdentityIndex(connection, dialect);
    if (dialect.IndexesWithTable()) IndexExistingTables(connection, dialect);
    schema.indexes = true;
}

// ---- the text index of a large metadata table ----
//
// A label query looks for a text anywhere inside an item, which no ordinary
// index serves: without help it reads every item of the table. A table that
// holds many datasets gets an index of its items' texts by their trigrams,
// from which the query takes candidate rows before its own conditions decide
// (ZrMtTextIndex.h). Only such tables get one: on SQLite each adds several
// tables and triggers to the schema every connection parses.

// Changes the store in one transaction: a creation cut short leaves nothing
// behind that a query could take for a whole index.
class SchemaChange {
public:
    explicit SchemaChange(ZrODBCCIConnection& connection)
        : connection_(connection), manual_(connection.SetAutoCommit(false) != 0) {}
    ~SchemaChange() {
        if (!manual_) return;
        if (!committed_) connection_.TransRollback();
        connection_.SetAutoCommit(true);
    }
    SchemaChange(const SchemaChange&) = delete;
    SchemaChange& operator=(const SchemaChange&) = delete;
    // Runs each statement in turn; false at the first the store refuses.
    bool Run(std::initializer_list<TavoString> statements) {
        for (const TavoString& statement : statements)
            if (!connection_.ExecUpdate(statement)) return false;
        return true;
    }
    bool Commit() {
        committed_ = manual_ && connection_.TransCommit() != 0;
        return committed_;
    }

private:
    ZrODBCCIConnection& connection_;
    bool manual_;
    bool committed_ = false;
};

// Whether the register holds more than count datasets of the table, reading
// no more than one register entry past that number.
bool HoldsMoreDatasetsThan(ZrODBCCIConnection& connection, const Dialect& dialect,
                           const TavoString& table, int count) {
    TavoString statement;
    statement.Format("Select Count(1) From (Select 1 From KyMtRegister Where %s Limit %d) d",
                     dialect.ExactMatch("KyMtTableName", table).Cstr(), count + 1);
    return connection.ExecStatCount(statement, "Src/MetaData/ZrMtAddedSchema") >
           static_cast<unsigned int>(count);
}

// SQLite: a contentless FTS5 table of trigrams, its rows numbered by KyRID,
// kept true by triggers on the metadata table whoever writes it; and an
// index that holds no row, whose only use is to be there: it goes when the
// table is dropped (with its triggers), so that a table another program made
// again under the same name is never searched through the old index.
TavoString SqliteTextIndexSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Create Virtual Table %s%s Using fts5(KyMtValueStr,content='',columnsize=0,"
                     "tokenize='trigram')",
                     table.Cstr(), kTextIndexSuffix);
    return statement;
}

TavoString SqliteRowTriggerSql(const TavoString& table, const char* suffix, const char* event,
                               const char* body) {
    TavoString actions;
    actions.Format(body, table.Cstr(), kTextIndexSuffix, table.Cstr(), kTextIndexSuffix,
                   table.Cstr(), kTextIndexSuffix, table.Cstr(), kTextIndexSuffix);
    TavoString statement;
    statement.Format("Create Trigger %s%s%s After %s On %s Begin %s End", table.Cstr(),
                     kTextIndexSuffix, suffix, event, table.Cstr(), actions.Cstr());
    return statement;
}

constexpr const char* kIndexRowSql =
    "Insert Into %s%s(rowid,KyMtValueStr) Values(new.KyRID,new.KyMtValueStr);";
constexpr const char* kUnindexRowSql =
    "Insert Into %s%s(%s%s,rowid,KyMtValueStr) Values('delete',old.KyRID,old.KyMtValueStr);";
constexpr const char* kReindexRowSql =
    "Insert Into %s%s(%s%s,rowid,KyMtValueStr) Values('delete',old.KyRID,old.KyMtValueStr);"
    "Insert Into %s%s(rowid,KyMtValueStr) Values(new.KyRID,new.KyMtValueStr);";

// Drops what an earlier index of the table left (its table was dropped and
// made again): the FTS5 table outlives the metadata table.
void DropStaleSqliteTextIndex(ZrODBCCIConnection& connection, const TavoString& table) {
    TavoString statement;
    for (const char* trigger : {"Ins", "Del", "Upd"}) {
        statement.Format("Drop Trigger If Exists %s%s%s", table.Cstr(), kTextIndexSuffix, trigger);
        connection.ExecUpdate(statement);
    }
    statement.Format("Drop Index If Exists %s%s", table.Cstr(), kTextGuardSuffix);
    connection.ExecUpdate(statement);
    statement.Format("Drop Table If Exists %s%s", table.Cstr(), kTextIndexSuffix);
    connection.ExecUpdate(statement);
}

bool CreateSqliteTextIndex(ZrODBCCIConnection& connection, const TavoString& table) {
    DropStaleSqliteTextIndex(connection, table);
    SchemaChange change(connection);
    TavoString fill;
    fill.Format("Insert Into %s%s(rowid,KyMtValueStr) Select KyRID,KyMtValueStr From %s",
                table.Cstr(), kTextIndexSuffix, table.Cstr());
    TavoString guard;
    guard.Format("Create Index %s%s On %s(KyRID) Where 0", table.Cstr(), kTextGuardSuffix,
                 table.Cstr());
    return change.Run({SqliteTextIndexSql(table),
                       SqliteRowTriggerSql(table, "Ins", "Insert", kIndexRowSql),
                       SqliteRowTriggerSql(table, "Del", "Delete", kUnindexRowSql),
                       SqliteRowTriggerSql(table, "Upd", "Update Of KyRID,KyMtValueStr",
                                           kReindexRowSql),
                       fill, guard}) &&
           change.Commit();
}

// SQLite: the kept whole texts of every table (KyMtExactContent) in one
// FTS5 table of trigrams. Its rows need a number that stays with the kept
// row (an implicit rowid may change at a VACUUM): KyMtKeptTextKey gives one
// to each table and KyRID. Triggers on KyMtExactContent keep both true; the
// guard index does for KyMtExactContent what a table's does for it.
// What an earlier kept-text index left (KyMtExactContent was dropped, and its
// triggers and guard with it).
void DropSqliteKeptTextIndex(ZrODBCCIConnection& connection) {
    TavoString statement;
    for (const char* trigger : {"Ins", "Del", "Upd"}) {
        statement.Format("Drop Trigger If Exists %s%s", kKeptTextIndex, trigger);
        connection.ExecUpdate(statement);
    }
    statement.Format("Drop Index If Exists %s", kKeptTextGuard);
    connection.ExecUpdate(statement);
    for (const char* table : {kKeptTextIndex, kKeptTextKeyTable}) {
        statement.Format("Drop Table If Exists %s", table);
        connection.ExecUpdate(statement);
    }
}

bool CreateSqliteKeptTextIndex(ZrODBCCIConnection& connection) {
    DropSqliteKeptTextIndex(connection);
    SchemaChange change(connection);
    TavoString key, keyIndex, index, insert, remove, update, fillKeys, fill, guard;
    key.Format("Create Table %s(KyMtKeyId Integer Primary Key,KyMtTableName VARCHAR(64) Not "
               "NULL,KyRID int Not NULL)",
               kKeptTextKeyTable);
    keyIndex.Format("Create Unique Index %sRow On %s(KyMtTableName,KyRID)", kKeptTextKeyTable,
                    kKeptTextKeyTable);
    index.Format("Create Virtual Table %s Using fts5(KyMtText,content='',columnsize=0,"
                 "tokenize='trigram')",
                 kKeptTextIndex);
    const char* k = kKeptTextKeyTable;
    const char* f = kKeptTextIndex;
    TavoString add, drop;
    add.Format("Insert Or Ignore Into %s(KyMtTableName,KyRID) Values(new.KyMtTableName,new.KyRID);"
               "Insert Into %s(rowid,KyMtText) Select KyMtKeyId,new.KyMtText From %s Where "
               "KyMtTableName = new.KyMtTableName And KyRID = new.KyRID;",
               k, f, k);
    drop.Format("Insert Into %s(%s,rowid,KyMtText) Select 'delete',KyMtKeyId,old.KyMtText From %s "
                "Where KyMtTableName = old.KyMtTableName And KyRID = old.KyRID;Delete From %s "
                "Where KyMtTableName = old.KyMtTableName And KyRID = old.KyRID;",
                f, f, k, k);
    insert.Format("Create Trigger %sIns After Insert On %s Begin %s End", f, kExactContentTable,
                  add.Cstr());
    remove.Format("Create Trigger %sDel After Delete On %s Begin %s End", f, kExactContentTable,
                  drop.Cstr());
    update.Format("Create Trigger %sUpd After Update Of KyMtTableName,KyRID,KyMtText On %s Begin "
                  "%s%s End",
                  f, kExactContentTable, drop.Cstr(), add.Cstr());
    fillKeys.Format("Insert Into %s(KyMtTableName,KyRID) Select KyMtTableName,KyRID From %s", k,
                    kExactContentTable);
    fill.Format("Insert Into %s(rowid,KyMtText) Select k.KyMtKeyId,x.KyMtText From %s x Join %s k "
                "On k.KyMtTableName = x.KyMtTableName And k.KyRID = x.KyRID",
                f, kExactContentTable, k);
    guard.Format("Create Index %s On %s(KyRID) Where 0", kKeptTextGuard, kExactContentTable);
    return change.Run({key, keyIndex, index, insert, remove, update, fillKeys, fill, guard}) &&
           change.Commit();
}

// The schema pg_trgm is installed in, as a quoted identifier, or empty text.
TavoString TrigramSchema(ZrODBCCIConnection& connection) {
    TextBuffer<kTableNameWidth + 1> name;
    TavoString error;
    TavoString schema;
    const TavoString statement(
        "Select n.nspname From pg_extension e Join pg_namespace n On n.oid = e.extnamespace "
        "Where e.extname = 'pg_trgm'");
    ForEachRow({&connection, statement, __LINE__, "Src/MetaData/ZrMtAddedSchema"}, name,
               [&] {
                   const std::string found = name.Text().Str();
                   std::string quoted = "\"";
                   for (char c : found) quoted += c == '"' ? "\"\"" : std::string(1, c);
                   schema = TavoString((quoted + "\"").c_str());
               },
               error);
    return schema;
}

// The same, after adding the extension where it is missing and this user may.
TavoString TrigramSchemaMadeIfMissing(ZrODBCCIConnection& connection) {
    const TavoString schema = TrigramSchema(connection);
    if (!schema.IsEmpty()) return schema;
    connection.ExecUpdate("Create Extension If Not Exists pg_trgm");
    return TrigramSchema(connection);
}

// PostgreSQL: pg_trgm's GIN index on the item texts, which its Like uses as
// it is written, and one on the kept whole texts. The extension is trusted:
// a user who may create in the database adds it; elsewhere whoever manages
// the database does. Without it the store goes on without the indexes. Its
// operator class is named with its schema, which the store's search path
// need not hold. Without fastupdate each insert goes into the index at once:
// its pending list, which a stream of imports keeps full, would otherwise
// be read whole by every query.
void CreatePostgresTextIndex(ZrODBCCIConnection& connection, const TavoString& table) {
    const TavoString schema = TrigramSchemaMadeIfMissing(connection);
    if (schema.IsEmpty()) return;
    TavoString statement;
    statement.Format("Create Index If Not Exists %s%s On %s Using gin (KyMtValueStr "
                     "%s.gin_trgm_ops) With (fastupdate = off)",
                     table.Cstr(), kTextIndexSuffix, table.Cstr(), schema.Cstr());
    if (!connection.ExecUpdate(statement)) return;
    if (!TableExists(connection, kExactContentTable)) return;
    statement.Format("Create Index If Not Exists %s On %s Using gin (KyMtText %s.gin_trgm_ops) "
                     "With (fastupdate = off)",
                     kKeptTextIndex, kExactContentTable, schema.Cstr());
    connection.ExecUpdate(statement);
}

// ---- the catalogue index ----
//
// A search through the whole catalogue would otherwise read every item of
// every metadata table. KyMtCatalogue holds one row per document: its table,
// KyMtnDs (1 for the datasource's own document, 0 for a dataset's), the
// dataset's name ('' for the datasource's own) and every text a label
// statement looks through (each item's KyMtValueStr and its kept whole text)
// joined by the unit separator (U+001F), which the import gate refuses in
// documents. Its rows are candidates only (ZrMtCatalogueIndex.h): the label
// statements still decide. KyMtCatalogueState names the metadata tables
// whose documents the index holds as they are (KyMtClean 1); a trigger on
// each metadata table, and on KyMtExactContent, sets KyMtClean to 0 when a
// row is added, deleted or its text changed, whoever writes it, so that a
// table another program wrote is searched whole until the library indexes
// it again. Deletions count as much as additions: the server's text searches
// take their answers from the index rows of the tables it holds, and a text
// that is gone must not be found there.
// KyMtDate holds the document's date (ISO 8601, as ReadDocumentFields reads
// it from the document export gives), or NULL when it has none, so that a
// search by date reads no document.

constexpr const char* kCatalogueDocumentIndex = "KyMtCatalogueDocument";

TavoString CatalogueTableSql(const char* entryColumn, const char* longText) {
    TavoString statement;
    statement.Format("Create Table If Not Exists %s(%sKyMtTableName VARCHAR(64) Not NULL,"
                     "KyMtnDs int Not NULL,KyMtDataName VARCHAR(128) Not NULL,KyMtText %s Not NULL,"
                     "%s %s)",
                     kCatalogueTable, entryColumn, longText, kCatalogueDateColumn, longText);
    return statement;
}

TavoString CatalogueStateSql() {
    TavoString statement;
    statement.Format("Create Table If Not Exists %s(KyMtTableName VARCHAR(64) Not NULL Primary "
                     "Key,KyMtClean int Not NULL)",
                     kCatalogueStateTable);
    return statement;
}

TavoString CatalogueDocumentIndexSql() {
    TavoString statement;
    statement.Format("Create Index If Not Exists %s On %s(KyMtTableName,KyMtnDs,KyMtDataName)",
                     kCatalogueDocumentIndex, kCatalogueTable);
    return statement;
}

// SQLite: the trigram index of KyMtCatalogue.KyMtText (FTS5, contentless,
// numbered by KyMtEntry, an alias of the rowid that a vacuum keeps), kept by
// triggers on KyMtCatalogue; the triggers on KyMtExactContent that mark its
// table changed; and the triggers of every metadata table (TrackCatalogueTable).
constexpr const char* kSqliteCatalogueTriggers[] = {
    "KyMtCatalogueTextAdd", "KyMtCatalogueTextChange", "KyMtCatalogueTextRemove",
    "KyMtCatalogueKeptAdd", "KyMtCatalogueKeptChange", "KyMtCatalogueKeptRemove"};

// The name of a metadata table's trigger that marks it changed on event
// ("Add", "Change" or "Remove"). SQLite keeps the schema's trigger names in a hash
// table of at most 64 chains and walks a chain comparing each name from its
// first character; every connection does so twice for each trigger as it
// reads the schema at its first statement. Names that began with the table's
// name shared its long common start ("KyMetaData_") and made a good part of
// the cost of opening a store of many datasources; these begin with six
// letters drawn from a checksum of the table's name and the event (FNV-1a),
// so that two names mostly differ at their first character. The table's name
// follows, keeping every name its own.
std::string TrackTriggerName(const TavoString& table, const char* event) {
    std::uint32_t sum = 2166136261u;
    for (const char c : table.Str() + event) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 16777619u;
    }
    std::string name;
    for (int i = 0; i < 6; ++i, sum /= 26) name += static_cast<char>('a' + sum % 26);
    return name + "_" + table.Str() + "_Cx" + event;
}

// What the library named those triggers before: made on stores of its
// earlier versions, and replaced at the next write into their table.
std::string EarlierTrackTriggerName(const TavoString& table, const char* event) {
    return table.Str() + "_Cx" + event;
}

// What a trigger runs to mark the table changed; tableName is SQL text.
TavoString MarkChangedSql(const char* tableName) {
    TavoString statement;
    statement.Format("Update %s Set KyMtClean = 0 Where KyMtTableName = %s And KyMtClean <> 0;",
                     kCatalogueStateTable, tableName);
    return statement;
}

// Whether the index may answer for every table it holds. A held table whose
// deletions no trigger follows (untracked, a condition on the state rows
// that the dialect writes in one statement) was tracked by an earlier version
// of the library, which followed additions and changes only: a store opened
// for writing marks it changed, so that the fill indexes and tracks it
// again; one opened for reading, or one that refuses the mark, is not
// searched through the index at all.
bool EveryHeldTableFollowed(ZrODBCCIConnection& connection, const TavoString& untracked) {
    TavoString count;
    count.Format("Select Count(1) From %s Where KyMtClean = 1 And %s", kCatalogueStateTable,
                 untracked.Cstr());
    const unsigned int found = connection.ExecStatCount(count, "Src/MetaData/ZrMtAddedSchema");
    if (connection.LastStatementFailed()) return false;
    if (found == 0) return true;
    if (connection.IsReadOnly()) return false;
    TavoString mark;
    mark.Format("Update %s Set KyMtClean = 0 Where KyMtClean = 1 And %s", kCatalogueStateTable,
                untracked.Cstr());
    return connection.ExecUpdate(mark) != 0;
}

// SQLite: the state rows whose table has no trigger of the name the removal
// triggers take (TrackTriggerName); the schema table is read once, into the
// set the Not In compares with, names compared as SQLite compares them.
TavoString SqliteUntrackedTables() {
    return TavoString("KyMtTableName Collate NOCASE Not In (Select tbl_name From sqlite_master "
                      "Where type = 'trigger' And name Glob '*_CxRemove')");
}

bool SqliteCatalogueComplete(ZrODBCCIConnection& connection, bool kept) {
    for (const char* table : {kCatalogueTable, kCatalogueStateTable, kCatalogueTextTable})
        if (!TableExists(connection, table)) return false;
    TavoString probe;
    probe.Format("Select Count(1) From sqlite_master Where type = 'trigger' And name In "
                 "('%s','%s','%s','%s','%s','%s')",
                 kSqliteCatalogueTriggers[0], kSqliteCatalogueTriggers[1],
                 kSqliteCatalogueTriggers[2], kSqliteCatalogueTriggers[3],
                 kSqliteCatalogueTriggers[4], kSqliteCatalogueTriggers[5]);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") == (kept ? 6u : 3u);
}

// An index made before its rows had dates follows every change of a row,
// its date's too, with the row's texts indexed again: a writer makes it anew
// (a reader searches through it as it is).
bool SqliteCatalogueFollowsTextsOnly(ZrODBCCIConnection& connection) {
    TavoString probe;
    probe.Format("Select Count(1) From sqlite_master Where type = 'trigger' And name = '%s' And "
                 "sql Like '%% Update Of KyMtText On %%'",
                 kSqliteCatalogueTriggers[1]);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") == 1;
}

// Made whole in one transaction. Whatever was there before may have missed
// changes while part of it was missing: every table is indexed again.
bool BuildSqliteCatalogue(ZrODBCCIConnection& connection, bool kept) {
    const char* c = kCatalogueTable;
    const char* f = kCatalogueTextTable;
    TavoString text, add, change, remove, keptAdd, keptChange, keptRemove, forget;
    text.Format("Create Virtual Table If Not Exists %s Using fts5(KyMtText,content='',"
                "columnsize=0,tokenize='trigram')",
                f);
    const TavoString unindex = [&] {
        TavoString s;
        s.Format("Insert Into %s(%s,rowid,KyMtText) Values('delete',old.KyMtEntry,old.KyMtText);",
                 f, f);
        return s;
    }();
    const TavoString index = [&] {
        TavoString s;
        s.Format("Insert Into %s(rowid,KyMtText) Values(new.KyMtEntry,new.KyMtText);", f);
        return s;
    }();
    add.Format("Create Trigger If Not Exists %s After Insert On %s Begin %s End",
               kSqliteCatalogueTriggers[0], c, index.Cstr());
    change.Format("Create Trigger If Not Exists %s After Update Of KyMtText On %s Begin %s%s End",
                  kSqliteCatalogueTriggers[1], c, unindex.Cstr(), index.Cstr());
    remove.Format("Create Trigger If Not Exists %s After Delete On %s Begin %s End",
                  kSqliteCatalogueTriggers[2], c, unindex.Cstr());
    keptAdd.Format("Create Trigger If Not Exists %s After Insert On %s Begin %s End",
                   kSqliteCatalogueTriggers[3], kExactContentTable,
                   MarkChangedSql("new.KyMtTableName").Cstr());
    keptChange.Format("Create Trigger If Not Exists %s After Update Of KyMtTableName,KyRID,"
                      "KyMtText On %s Begin %s End",
                      kSqliteCatalogueTriggers[4], kExactContentTable,
                      MarkChangedSql("new.KyMtTableName").Cstr());
    keptRemove.Format("Create Trigger If Not Exists %s After Delete On %s Begin %s End",
                      kSqliteCatalogueTriggers[5], kExactContentTable,
                      MarkChangedSql("old.KyMtTableName").Cstr());
    // A contentless index is told each row it drops; one that is not whole
    // is made anew, together with the rows it numbers.
    std::vector<TavoString> statements = {CatalogueTableSql("KyMtEntry Integer Primary Key,", "TEXT"),
                                          CatalogueStateSql(), CatalogueDocumentIndexSql()};
    for (int i = 0; i < 3; ++i) {
        TavoString drop;
        drop.Format("Drop Trigger If Exists %s", kSqliteCatalogueTriggers[i]);
        statements.push_back(drop);
    }
    forget.Format("Drop Table If Exists %s", f);
    statements.push_back(forget);
    forget.Format("Delete From %s", c);
    statements.push_back(forget);
    forget.Format("Delete From %s", kCatalogueStateTable);
    statements.push_back(forget);
    for (const TavoString* statement : {&text, &add, &change, &remove})
        statements.push_back(*statement);
    SchemaChange schemaChange(connection);
    if (kept) {
        statements.push_back(keptAdd);
        statements.push_back(keptChange);
        statements.push_back(keptRemove);
    }
    for (const TavoString& statement : statements)
        if (!schemaChange.Run({statement})) return false;
    return schemaChange.Commit();
}

// PostgreSQL: pg_trgm's GIN index on KyMtText where the extension is there
// (without it the Like reads every index row, still one statement), and a
// statement trigger per metadata table calling KyMtCatalogueTouch with the
// table's name as the register writes it; a row trigger on KyMtExactContent.
constexpr const char* kPostgresTouch = "KyMtCatalogueTouch";
constexpr const char* kPostgresKeptTouch = "KyMtCatalogueKeptTouch";

bool PostgresFunctionExists(ZrODBCCIConnection& connection, const char* name) {
    TavoString probe;
    probe.Format("Select Count(1) From pg_proc p Join pg_namespace n On n.oid = p.pronamespace "
                 "Where p.proname = Lower('%s') And n.nspname = current_schema()",
                 name);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") >= 1;
}

// pg_trigger.tgtype: the trigger follows deletions, and truncations.
constexpr int kPostgresOnDelete = 8;
constexpr int kPostgresOnTruncate = 32;

// The kept texts' trigger of an earlier version followed no deletion.
bool PostgresKeptTriggerFollowsDeletions(ZrODBCCIConnection& connection) {
    TavoString probe;
    probe.Format("Select Count(1) From pg_trigger Where tgrelid = to_regclass('%s') And tgname = "
                 "Lower('%s') And tgtype & %d <> 0",
                 kExactContentTable, kPostgresKeptTouch, kPostgresOnDelete);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") >= 1;
}

bool PostgresCatalogueComplete(ZrODBCCIConnection& connection, bool kept) {
    return TableExists(connection, kCatalogueTable) &&
           TableExists(connection, kCatalogueStateTable) &&
           PostgresFunctionExists(connection, kPostgresTouch) &&
           (!kept || (PostgresFunctionExists(connection, kPostgresKeptTouch) &&
                      PostgresKeptTriggerFollowsDeletions(connection)));
}

// The state rows whose table has no statement trigger that follows
// deletions (an earlier version's followed insertions and updates only);
// pg_trigger is read once, into the set the Not In compares with. The
// library makes its tables by unquoted names, which the store folds to
// lower case.
TavoString PostgresUntrackedTables() {
    TavoString condition;
    condition.Format("Lower(KyMtTableName) Not In (Select c.relname From pg_trigger t Join "
                     "pg_class c On c.oid = t.tgrelid Where t.tgname = Lower('%s') And t.tgtype & "
                     "%d <> 0 And pg_table_is_visible(c.oid))",
                     kPostgresTouch, kPostgresOnDelete);
    return condition;
}

// A kept text added, changed or deleted marks the table it belongs to (or
// belonged to, before an update moved it).
std::string KeptTouchBody() {
    return "If TG_OP <> 'INSERT' Then " + std::string(MarkChangedSql("OLD.KyMtTableName").Cstr()) +
           " End If; If TG_OP <> 'DELETE' Then " +
           std::string(MarkChangedSql("NEW.KyMtTableName").Cstr()) + " End If;";
}

// A trigger function of that name and body; the body is a quoted string,
// its own quotes doubled.
TavoString PlpgsqlTriggerFunctionSql(const char* name, const std::string& body) {
    std::string quoted;
    for (char ch : body) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    TavoString statement;
    statement.Format("Create Or Replace Function %s() Returns trigger Language plpgsql As '%s'",
                     name, quoted.c_str());
    return statement;
}

TavoString PostgresFunctionSql(const char* name, const std::string& statements) {
    return PlpgsqlTriggerFunctionSql(name, "Begin " + statements + " Return Null; End");
}

bool BuildPostgresCatalogue(ZrODBCCIConnection& connection, bool kept) {
    TavoString keptTrigger, forget;
    keptTrigger.Format("Create Or Replace Trigger %s After Insert Or Update Or Delete On %s For "
                       "Each Row Execute Procedure %s()",
                       kPostgresKeptTouch, kExactContentTable, kPostgresKeptTouch);
    forget.Format("Delete From %s", kCatalogueStateTable);
    SchemaChange schemaChange(connection);
    std::vector<TavoString> statements = {
        CatalogueTableSql("", "TEXT"), CatalogueStateSql(), CatalogueDocumentIndexSql(),
        PostgresFunctionSql(kPostgresTouch, MarkChangedSql("TG_ARGV[0]").Cstr()), forget};
    if (kept) {
        statements.push_back(PostgresFunctionSql(kPostgresKeptTouch, KeptTouchBody()));
        statements.push_back(keptTrigger);
    }
    for (const TavoString& statement : statements)
        if (!schemaChange.Run({statement})) return false;
    return schemaChange.Commit();
}

// Outside the transaction above: without the extension the index is left out.
void EnsurePostgresCatalogueText(ZrODBCCIConnection& connection, const Dialect& dialect) {
    if (IndexExists(connection, dialect, kCatalogueTextTable)) return;
    const TavoString schema = TrigramSchemaMadeIfMissing(connection);
    if (schema.IsEmpty()) return;
    TavoString create;
    create.Format("Create Index If Not Exists %s On %s Using gin (KyMtText %s.gin_trgm_ops) "
                  "With (fastupdate = off)",
                  kCatalogueTextTable, kCatalogueTable, schema.Cstr());
    connection.ExecUpdate(create);
}

// ---- the datasources' extents ----
//
// A datasource's extent is its whole datasets' together: a box query over
// datasources grouped the whole dataset register for every request, reading
// every dataset's row. KyMtDatasourceExtent keeps that union per table, as
// the grouping gives it (the table name the group's least, on SQLite names
// compared without case), with KyMtExact 1 while its values are the union
// of the group as it is. Triggers on KyMtRegister keep it, whoever writes
// the register: a row that comes to count (whole, with a table name)
// widens its group's row, or makes it, at the cost of one row; a counted row
// that changes or goes marks the row not exact (KyMtExact 0), and the box
// queries group the register rows of those tables only, until the next
// opening for writing makes them exact again. A group with rows always has
// its row: the table is filled in the transaction that makes the triggers.

constexpr const char* kExtentTriggers[] = {"KyMtDatasourceExtentAdd", "KyMtDatasourceExtentWiden",
                                           "KyMtDatasourceExtentNarrow",
                                           "KyMtDatasourceExtentRemove"};

// The unions of the counted rows of the groups that where selects, per
// group; for the statements that fill the table and make rows exact.
TavoString ExtentUnionsSql(const char* collation, const char* where) {
    TavoString select;
    select.Format("Select Min(KyMtTableName),Min(KyLeft),Max(KyRight),Min(KyBottom),Max(KyTop),1 "
                  "From KyMtRegister Where KyMtState = 1 And KyMtTableName Is Not Null%s Group By "
                  "KyMtTableName%s",
                  where, collation);
    return select;
}

// SQLite: columns without a type, so that each holds the register's value
// as it is (a text where the register holds one), compared as the grouping
// compared it.
TavoString SqliteExtentTableSql() {
    TavoString statement;
    statement.Format("Create Table If Not Exists %s(KyMtTableName VARCHAR(64) Collate NOCASE Not "
                     "Null Primary Key,KyLeft,KyRight,KyBottom,KyTop,KyMtExact int Not NULL)",
                     kDatasourceExtentTable);
    return statement;
}

bool SqliteExtentsComplete(ZrODBCCIConnection& connection) {
    if (!TableExists(connection, kDatasourceExtentTable)) return false;
    TavoString probe;
    probe.Format("Select Count(1) From sqlite_master Where type = 'trigger' And name In "
                 "('%s','%s','%s','%s')",
                 kExtentTriggers[0], kExtentTriggers[1], kExtentTriggers[2], kExtentTriggers[3]);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") == 4;
}

bool BuildSqliteExtents(ZrODBCCIConnection& connection) {
    const char* e = kDatasourceExtentTable;
    const TavoString oldCounted("old.KyMtState = 1 And old.KyMtTableName Is Not Null");
    const TavoString newCounted("new.KyMtState = 1 And new.KyMtTableName Is Not Null");
    // What a row that stays counted keeps: its group, its name and its box.
    const char* unchanged =
        "new.KyMtTableName Is old.KyMtTableName And new.KyLeft Is old.KyLeft And new.KyRight Is "
        "old.KyRight And new.KyBottom Is old.KyBottom And new.KyTop Is old.KyTop";
    TavoString widen, add, widenOnUpdate, narrow, remove, fill, forget;
    widen.Format("Insert Into %s(KyMtTableName,KyLeft,KyRight,KyBottom,KyTop,KyMtExact) "
                 "Values(new.KyMtTableName,new.KyLeft,new.KyRight,new.KyBottom,new.KyTop,1) On "
                 "Conflict(KyMtTableName) Do Update Set KyMtTableName = "
                 "Min(KyMtTableName Collate BINARY,excluded.KyMtTableName),KyLeft = "
                 "Min(KyLeft,excluded.KyLeft),KyRight = Max(KyRight,excluded.KyRight),KyBottom = "
                 "Min(KyBottom,excluded.KyBottom),KyTop = Max(KyTop,excluded.KyTop);",
                 e);
    TavoString inexact;
    inexact.Format("Update %s Set KyMtExact = 0 Where KyMtTableName = old.KyMtTableName;", e);
    add.Format("Create Trigger If Not Exists %s After Insert On KyMtRegister When %s Begin %s End",
               kExtentTriggers[0], newCounted.Cstr(), widen.Cstr());
    widenOnUpdate.Format("Create Trigger If Not Exists %s After Update On KyMtRegister When %s "
                         "And Not (%s And %s) Begin %s End",
                         kExtentTriggers[1], newCounted.Cstr(), oldCounted.Cstr(), unchanged,
                         widen.Cstr());
    narrow.Format("Create Trigger If Not Exists %s After Update On KyMtRegister When %s And Not "
                  "(%s And %s) Begin %s End",
                  kExtentTriggers[2], oldCounted.Cstr(), newCounted.Cstr(), unchanged,
                  inexact.Cstr());
    remove.Format("Create Trigger If Not Exists %s After Delete On KyMtRegister When %s Begin %s "
                  "End",
                  kExtentTriggers[3], oldCounted.Cstr(), inexact.Cstr());
    forget.Format("Delete From %s", e);
    fill.Format("Insert Into %s %s", e, ExtentUnionsSql(" Collate NOCASE", "").Cstr());
    SchemaChange schemaChange(connection);
    std::vector<TavoString> statements = {SqliteExtentTableSql()};
    for (const char* trigger : kExtentTriggers) {
        TavoString drop;
        drop.Format("Drop Trigger If Exists %s", trigger);
        statements.push_back(drop);
    }
    for (const TavoString* statement : {&add, &widenOnUpdate, &narrow, &remove, &forget, &fill})
        statements.push_back(*statement);
    for (const TavoString& statement : statements)
        if (!schemaChange.Run({statement})) return false;
    return schemaChange.Commit();
}

// PostgreSQL: one row trigger does all three; concurrent writers of one
// group meet on its row (Insert ... On Conflict waits for the other's row
// and then widens the committed one).
constexpr const char* kPostgresExtentKeep = "KyMtDatasourceExtentKeep";

TavoString PostgresExtentFunctionSql() {
    const std::string body =
        "Begin "
        "If TG_OP <> 'INSERT' And OLD.KyMtState = 1 And OLD.KyMtTableName Is Not Null And Not "
        "(TG_OP = 'UPDATE' And NEW.KyMtState = 1 And NEW.KyMtTableName Is Not Distinct From "
        "OLD.KyMtTableName And NEW.KyLeft Is Not Distinct From OLD.KyLeft And NEW.KyRight Is Not "
        "Distinct From OLD.KyRight And NEW.KyBottom Is Not Distinct From OLD.KyBottom And "
        "NEW.KyTop Is Not Distinct From OLD.KyTop) Then "
        "Update KyMtDatasourceExtent Set KyMtExact = 0 Where KyMtTableName = OLD.KyMtTableName; "
        "End If; "
        "If TG_OP <> 'DELETE' And NEW.KyMtState = 1 And NEW.KyMtTableName Is Not Null Then "
        "Insert Into KyMtDatasourceExtent(KyMtTableName,KyLeft,KyRight,KyBottom,KyTop,KyMtExact) "
        "Values(NEW.KyMtTableName,NEW.KyLeft,NEW.KyRight,NEW.KyBottom,NEW.KyTop,1) On "
        "Conflict(KyMtTableName) Do Update Set KyLeft = Least(KyMtDatasourceExtent.KyLeft,"
        "excluded.KyLeft),KyRight = Greatest(KyMtDatasourceExtent.KyRight,excluded.KyRight),"
        "KyBottom = Least(KyMtDatasourceExtent.KyBottom,excluded.KyBottom),KyTop = "
        "Greatest(KyMtDatasourceExtent.KyTop,excluded.KyTop); "
        "End If; Return Null; End";
    return PlpgsqlTriggerFunctionSql(kPostgresExtentKeep, body);
}

bool PostgresExtentsComplete(ZrODBCCIConnection& connection) {
    if (!TableExists(connection, kDatasourceExtentTable)) return false;
    TavoString probe;
    probe.Format("Select Count(1) From pg_trigger Where tgrelid = to_regclass('KyMtRegister') And "
                 "tgname = Lower('%s')",
                 kPostgresExtentKeep);
    return connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") >= 1;
}

// The register is held against writers while the table is filled, so that
// no row counted meanwhile is missed.
bool BuildPostgresExtents(ZrODBCCIConnection& connection) {
    TavoString create, trigger, hold, forget, fill;
    create.Format("Create Table If Not Exists %s(KyMtTableName VARCHAR(64) Not Null Primary Key,"
                  "KyLeft float8,KyRight float8,KyBottom float8,KyTop float8,KyMtExact int Not "
                  "NULL)",
                  kDatasourceExtentTable);
    trigger.Format("Create Or Replace Trigger %s After Insert Or Update Or Delete On KyMtRegister "
                   "For Each Row Execute Procedure %s()",
                   kPostgresExtentKeep, kPostgresExtentKeep);
    hold = "Lock Table KyMtRegister In Share Row Exclusive Mode";
    forget.Format("Delete From %s", kDatasourceExtentTable);
    fill.Format("Insert Into %s %s", kDatasourceExtentTable, ExtentUnionsSql("", "").Cstr());
    SchemaChange schemaChange(connection);
    for (const TavoString& statement :
         {create, hold, PostgresExtentFunctionSql(), trigger, forget, fill})
        if (!schemaChange.Run({statement})) return false;
    return schemaChange.Commit();
}

// Makes the rows the triggers marked not exact exact again, in one
// transaction (on PostgreSQL holding the register against writers): the
// groups that still have counted rows get their unions, the others lose
// their rows.
bool MakeExtentsExact(ZrODBCCIConnection& connection, bool postgres) {
    TavoString probe;
    probe.Format("Select Count(1) From %s Where KyMtExact = 0", kDatasourceExtentTable);
    const unsigned long inexact = connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema");
    if (connection.LastStatementFailed()) return false;
    if (inexact == 0) return true;
    TavoString groups, unions, forget;
    groups.Format(" And KyMtTableName%s In (Select KyMtTableName From %s Where KyMtExact = 0)",
                  postgres ? "" : " Collate NOCASE", kDatasourceExtentTable);
    const TavoString select = ExtentUnionsSql(postgres ? "" : " Collate NOCASE", groups.Cstr());
    if (postgres)
        unions.Format("Insert Into %s %s On Conflict(KyMtTableName) Do Update Set KyLeft = "
                      "excluded.KyLeft,KyRight = excluded.KyRight,KyBottom = excluded.KyBottom,"
                      "KyTop = excluded.KyTop,KyMtExact = 1",
                      kDatasourceExtentTable, select.Cstr());
    else
        unions.Format("Insert Or Replace Into %s %s", kDatasourceExtentTable, select.Cstr());
    forget.Format("Delete From %s Where KyMtExact = 0", kDatasourceExtentTable);
    SchemaChange schemaChange(connection);
    if (postgres && !schemaChange.Run({TavoString("Lock Table KyMtRegister In Share Row Exclusive "
                                                  "Mode")}))
        return false;
    return schemaChange.Run({unions, forget}) && schemaChange.Commit();
}

bool CatalogueHasDates(ZrODBCCIConnection& connection) {
    TavoString probe;
    probe.Format("Select Count(1) From %s Where %s Is Not Null And 1 = 0", kCatalogueTable,
                 kCatalogueDateColumn);
    connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema");
    return !connection.LastStatementFailed();
}

// An index made before its rows had dates gets the column, and every table
// is marked to be indexed again (by the fill that follows the opening for
// writing), which dates its documents. Read-only, the store is searched by
// date as it was before.
bool EnsureCatalogueDates(ZrODBCCIConnection& connection) {
    if (CatalogueHasDates(connection)) return true;
    if (connection.IsReadOnly()) return false;
    TavoString add, forget;
    add.Format("Alter Table %s Add Column %s TEXT", kCatalogueTable, kCatalogueDateColumn);
    forget.Format("Update %s Set KyMtClean = 0", kCatalogueStateTable);
    SchemaChange change(connection);
    return change.Run({add, forget}) && change.Commit() && CatalogueHasDates(connection);
}

// The table and its triggers, made where missing. Where they are there, a
// writer makes the inexact rows exact; the queries group those rows' tables
// either way, so a store that refuses it is still searched through them.
bool EnsureExtents(ZrODBCCIConnection& connection, bool postgres) {
    const auto complete = [&] {
        return postgres ? PostgresExtentsComplete(connection) : SqliteExtentsComplete(connection);
    };
    if (complete()) {
        if (!connection.IsReadOnly()) MakeExtentsExact(connection, postgres);
        return true;
    }
    if (connection.IsReadOnly()) return false;
    return (postgres ? BuildPostgresExtents(connection) : BuildSqliteExtents(connection)) &&
           complete();
}

int CountOf(ZrODBCCIConnection& connection, const char* statement, bool& failed) {
    const int count = static_cast<int>(
        connection.ExecStatCount(TavoString(statement), "Src/MetaData/ZrMtAddedSchema"));
    failed = failed || connection.LastStatementFailed();
    return count;
}

}  // namespace

AddedSchema EnsureAddedSchema(ZrODBCCIConnection& connection, const Dialect& dialect) {
    AddedSchema schema;
    const TavoString nameType = TavoString(dialect.TextType()) + "(64)";
    schema.exactContent = EnsureTable(connection, kExactContentTable,
                                      ExactContentSql(nameType.Cstr(), dialect.LongTextType()));
    schema.connectionFields =
        EnsureTable(connection, kConnectionTable, ConnectionSql(dialect.TextType()));
    schema.importClaims =
        EnsureTable(connection, kImportClaimTable, ImportClaimSql(dialect.TextType()));
    EnsureIndexes(connection, dialect, schema);
    EnsureLookupIndexes(connection, dialect, schema);
    schema.catalogue = dialect.EnsureCatalogue(connection);
    schema.datasourceExtents = dialect.EnsureDatasourceExtents(connection);
    schema.catalogueDates = schema.catalogue && EnsureCatalogueDates(connection);
    return schema;
}

bool TrackCatalogueTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         const TavoString& table) {
    return IsPlainName(table) && dialect.TrackCatalogueTable(connection, table);
}

// The indexes on the registers go with their tables.
void ReadyNewMetaDataTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                           const TavoString& table) {
    if (connection.IsReadOnly() || !IsPlainName(table)) return;
    if (dialect.IndexesWithTable()) EnsureLargeTableStructures(connection, dialect, table);
}

void ReadyGrowingMetaDataTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                               const TavoString& table) {
    if (connection.IsReadOnly() || !IsPlainName(table)) return;
    if (dialect.IndexesWithTable() || !HoldsManyDatasets(connection, dialect, table)) return;
    EnsureLargeTableStructures(connection, dialect, table);
}

void DropTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                   const TavoString& table) {
    if (IsPlainName(table)) dialect.DropTextIndex(connection, table);
}

bool DropAddedSchema(ZrODBCCIConnection& connection, const Dialect& dialect) {
    bool dropped = true;
    for (const char* table : {kCatalogueTable, kCatalogueStateTable, kExactContentTable,
                              kConnectionTable, kImportClaimTable}) {
        if (!TableExists(connection, table)) continue;
        TavoString statement;
        statement.Format("Drop Table %s", table);
        dropped = connection.ExecUpdate(statement) != 0 && dropped;
    }
    return dialect.DropStructures(connection) && dropped;
}

namespace sqlite {

bool EnsureBounds(ZrODBCCIConnection& connection) {
    return EnsureSqliteKept(connection, kSqliteBounds);
}

TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                            double maxYAtLeast) {
    TavoString condition;
    condition.Format("rowid In (Select id From %s Where minX <= %.17g And maxX >= %.17g "
                     "And minY <= %.17g And maxY >= %.17g)",
                     kBoundsTable, minXAtMost, maxXAtLeast, minYAtMost, maxYAtLeast);
    return condition;
}

// What the describer statements name (registerDescribers).
bool EnsureDescriberText(ZrODBCCIConnection& connection) {
    return EnsureSqliteKept(connection, kSqliteDescriberText);
}

// The text index of a table that holds more than kTextIndexDatasets
// datasets, with the index of kept texts; each part made where it is missing
// or no longer kept true.
void EnsureTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                     const TavoString& table) {
    const bool kept = TableExists(connection, kExactContentTable);
    const bool keptIndexed = !kept || KeptTextIndexServes(connection);
    const bool tableIndexed = TableTextIndexServes(connection, table);
    if (keptIndexed && tableIndexed) return;
    if (!HoldsMoreDatasetsThan(connection, dialect, table, kTextIndexDatasets)) return;
    if (!keptIndexed && !CreateSqliteKeptTextIndex(connection)) return;
    if (!tableIndexed) CreateSqliteTextIndex(connection, table);
}

void DropTextIndex(ZrODBCCIConnection& connection, const TavoString& table) {
    // The triggers and the guard went with the table.
    if (SqliteTableExists(connection, table + kTextIndexSuffix))
        DropStaleSqliteTextIndex(connection, table);
}

// The kept texts' index (whose triggers and guard went with
// KyMtExactContent), then each structure kept beside a register, its
// triggers before it: without it they would fail every write to the
// register.
bool DropStructures(ZrODBCCIConnection& connection) {
    if (SqliteTableExists(connection, kKeptTextKeyTable)) DropSqliteKeptTextIndex(connection);
    bool dropped = true;
    TavoString catalogueText;
    catalogueText.Format("Drop Table If Exists %s", kCatalogueTextTable);
    dropped = connection.ExecUpdate(catalogueText) != 0;
    for (const char* trigger : kExtentTriggers) {
        TavoString statement;
        statement.Format("Drop Trigger If Exists %s", trigger);
        dropped = connection.ExecUpdate(statement) != 0 && dropped;
    }
    TavoString extents;
    extents.Format("Drop Table If Exists %s", kDatasourceExtentTable);
    dropped = connection.ExecUpdate(extents) != 0 && dropped;
    for (const SqliteKeptStructure* kept : {&kSqliteBounds, &kSqliteDescriberText}) {
        for (const char* trigger : kept->triggers) {
            TavoString statement;
            statement.Format("Drop Trigger If Exists %s", trigger);
            dropped = connection.ExecUpdate(statement) != 0 && dropped;
        }
        TavoString statement;
        statement.Format("Drop Table If Exists %s", kept->table);
        dropped = connection.ExecUpdate(statement) != 0 && dropped;
    }
    return dropped;
}

bool EnsureDatasourceExtents(ZrODBCCIConnection& connection) {
    return EnsureExtents(connection, false);
}

bool EnsureCatalogue(ZrODBCCIConnection& connection) {
    const bool kept = TableExists(connection, kExactContentTable);
    if (SqliteCatalogueComplete(connection, kept) &&
        (connection.IsReadOnly() || SqliteCatalogueFollowsTextsOnly(connection)))
        return EveryHeldTableFollowed(connection, SqliteUntrackedTables());
    if (connection.IsReadOnly()) return false;
    return BuildSqliteCatalogue(connection, kept) && SqliteCatalogueComplete(connection, kept);
}

// Answered from the schema the connection holds ("If Not Exists"): an
// import that indexes its table runs them without reading the catalogue.
// What can change a text a search finds is followed: a new row, a deleted
// one, and a change of a row's text or of the document it belongs to. Each
// trigger follows one kind of statement, so there are three.
bool TrackCatalogueTable(ZrODBCCIConnection& connection, const TavoString& table) {
    TavoString name;
    name.Format("'%s'", table.Cstr());
    const TavoString mark = MarkChangedSql(name.Cstr());
    TavoString add, change, remove;
    add.Format("Create Trigger If Not Exists %s After Insert On %s Begin %s End",
               TrackTriggerName(table, "Add").c_str(), table.Cstr(), mark.Cstr());
    change.Format("Create Trigger If Not Exists %s After Update Of KyRID,KyMtnDs,KyMtDataName,"
                  "KyMtValueStr On %s Begin %s End",
                  TrackTriggerName(table, "Change").c_str(), table.Cstr(), mark.Cstr());
    remove.Format("Create Trigger If Not Exists %s After Delete On %s Begin %s End",
                  TrackTriggerName(table, "Remove").c_str(), table.Cstr(), mark.Cstr());
    if (!connection.ExecUpdate(add) || !connection.ExecUpdate(change) ||
        !connection.ExecUpdate(remove))
        return false;
    // Once the new ones are there: the table is followed throughout.
    for (const char* event : {"Add", "Change"}) {
        TavoString drop;
        drop.Format("Drop Trigger If Exists %s", EarlierTrackTriggerName(table, event).c_str());
        if (!connection.ExecUpdate(drop)) return false;
    }
    return true;
}

TavoString CatalogueCandidates(const TavoString& text, bool literal) {
    const TavoString query = TrigramQuery(text, literal);
    if (query.IsEmpty()) return TavoString();
    TavoString condition;
    condition.Format("KyMtEntry In (Select rowid From %s Where %s Match '%s')", kCatalogueTextTable,
                     kCatalogueTextTable, Quote(query).Cstr());
    return condition;
}

}  // namespace sqlite

namespace postgres {

bool EnsureCatalogue(ZrODBCCIConnection& connection, const Dialect& dialect) {
    const bool kept = TableExists(connection, kExactContentTable);
    if (!PostgresCatalogueComplete(connection, kept)) {
        if (connection.IsReadOnly() || !BuildPostgresCatalogue(connection, kept) ||
            !PostgresCatalogueComplete(connection, kept))
            return false;
    }
    if (!EveryHeldTableFollowed(connection, PostgresUntrackedTables())) return false;
    if (!connection.IsReadOnly()) EnsurePostgresCatalogueText(connection, dialect);
    return true;
}

// One trigger per statement: an import's insert of many rows marks the
// table once, and so does a truncation, which no row trigger sees. The
// name is the register's, as the state row holds it; an earlier version's
// trigger, which followed no deletion, is replaced.
bool TrackCatalogueTable(ZrODBCCIConnection& connection, const TavoString& table) {
    TavoString probe;
    probe.Format("Select Count(1) From pg_trigger Where tgrelid = to_regclass('%s') And tgname = "
                 "Lower('%s') And tgtype & %d = %d",
                 table.Cstr(), kPostgresTouch, kPostgresOnDelete | kPostgresOnTruncate,
                 kPostgresOnDelete | kPostgresOnTruncate);
    if (connection.ExecStatCount(probe, "Src/MetaData/ZrMtAddedSchema") >= 1) return true;
    TavoString create;
    create.Format("Create Or Replace Trigger %s After Insert Or Update Or Delete Or Truncate On %s "
                  "For Each Statement Execute Procedure %s('%s')",
                  kPostgresTouch, table.Cstr(), kPostgresTouch, table.Cstr());
    return connection.ExecUpdate(create) != 0;
}

// The functions, and with them the triggers that call them.
bool DropStructures(ZrODBCCIConnection& connection) {
    bool dropped = true;
    for (const char* function : {kPostgresTouch, kPostgresKeptTouch, kPostgresExtentKeep}) {
        TavoString statement;
        statement.Format("Drop Function If Exists %s() Cascade", function);
        dropped = connection.ExecUpdate(statement) != 0 && dropped;
    }
    TavoString extents;
    extents.Format("Drop Table If Exists %s", kDatasourceExtentTable);
    return connection.ExecUpdate(extents) != 0 && dropped;
}

bool EnsureDatasourceExtents(ZrODBCCIConnection& connection) {
    return EnsureExtents(connection, true);
}

bool EnsureBounds(ZrODBCCIConnection& connection, const Dialect& dialect) {
    return EnsurePostgresBounds(connection, dialect);
}

// The boxes meet exactly when the extent's lower corner is at most the upper
// one given and its upper corner at least the lower one: implied by the
// conditions asked for.
TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                            double maxYAtLeast) {
    TavoString condition;
    condition.Format("%s && box(point(%.17g,%.17g),point(%.17g,%.17g))", kPostgresBoundsBox,
                     maxXAtLeast, maxYAtLeast, minXAtMost, minYAtMost);
    return condition;
}

bool EnsureDescriberText(ZrODBCCIConnection& connection, const Dialect& dialect) {
    EnsurePostgresDescriberText(connection, dialect);
    return false;
}

// The text index of a table that holds more than kTextIndexDatasets
// datasets, made where it is missing.
void EnsureTextIndex(ZrODBCCIConnection& connection, const Dialect& dialect,
                     const TavoString& table) {
    if (TableTextIndexServes(connection, table)) return;
    if (!HoldsMoreDatasetsThan(connection, dialect, table, kTextIndexDatasets)) return;
    CreatePostgresTextIndex(connection, table);
}

}  // namespace postgres

namespace {

// Whether text is well-formed UTF-8namespace {

// Whether text is well-formed UTF-8 without a NUL: the trigram index reads
// it character by character, as it read the describers.
bool IsWellFormedUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead == 0 ? 0 : lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                           : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The runs of text that a Like reads as themselves: the whole text when it is
// literal, else what lies between its wildcards.
std::vector<std::string> LiteralRuns(const std::string& text, bool literal) {
    if (literal) return {text};
    std::vector<std::string> runs(1);
    for (char c : text) {
        if (c == '%' || c == '_')
            runs.emplace_back();
        else
            runs.back() += c;
    }
    return runs;
}

}  // namespace

namespace sqlite {

TavoString DescriberCandidates(const TavoString& text, bool literal) {
    // Each run of three characters or more is a phrase the describer holds,
    // its letters' case folded; a string in the query's syntax doubles its
    // quotes.
    std::string query;
    for (const std::string& run : LiteralRuns(text.Str(), literal)) {
        if (CharacterCount(run) < 3 || !IsWellFormedUtf8(run)) continue;
        std::string phrase = "\"";
        for (char c : run) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        query += (query.empty() ? "" : " AND ") + phrase + "\"";
    }
    if (query.empty()) return TavoString();
    TavoString condition;
    condition.Format("rowid In (Select rowid From %s Where %s Match '%s')", kDescriberTextTable,
                     kDescriberTextTable, Quote(TavoString(query.c_str())).Cstr());
    return condition;
}

}  // namespace sqlite

RegisterDuplicates FindDuplicates(ZrODBCCIConnection& connection) {
    RegisterDuplicates found;
    // Registrations whose fields are kept may share a text (server "a.b",
    // database "c" beside server "a", database "b.c"); the others may not.
    const bool fieldsKept = TableExists(connection, kConnectionTable);
    found.dsIds = CountOf(connection,
                          "Select Count(1) From (Select KyMtDsID From KyMtDSRegister Group By "
                          "KyMtDsID Having Count(1) > 1) d",
                          found.failed);
    found.dsTables = CountOf(connection,
                             "Select Count(1) From (Select KyMtTableName From KyMtDSRegister "
                             "Group By KyMtTableName Having Count(1) > 1) d",
                             found.failed);
    found.identities = CountOf(
        connection,
        fieldsKept ? "Select Count(1) From (Select KyMtConnectName From KyMtDSRegister Where "
                     "KyMtTableName Not In (Select KyMtTableName From KyMtDsConnection) Group By "
                     "KyMtConnectName Having Count(1) > 1) d"
                   : "Select Count(1) From (Select KyMtConnectName From KyMtDSRegister Group By "
                     "KyMtConnectName Having Count(1) > 1) d",
        found.failed);
    found.datasets = CountOf(connection,
                             "Select Count(1) From (Select KyMtTableName,KyMtDtName From "
                             "KyMtRegister Group By KyMtTableName,KyMtDtName Having Count(1) > 1) d",
                             found.failed);
    return found;
}

}  // namespace mt
}  // namespace ZRK
