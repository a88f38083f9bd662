#ifndef ZR_MT_DIALECT_H
#define ZR_MT_DIALECT_H

// How values are written into the store's statements, and what differs
// between the dialects beyond the table-creation statements.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TavoString.h"
#include "ZrMtEngineType.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// The engine type codes whose statements the library writes: a store is
// opened in one of them, whatever product stands behind it.
constexpr int kOracleEngine = ZrMtEngine::kOracle;
constexpr int kSqlServerEngine = ZrMtEngine::kSqlServer;

// Source positions handed to the access layer for its diagnostics.
constexpr const char* kStoreSource = "Src/MetaData/ZrMetaDatabase";
constexpr const char* kRecordSource = "Src/MetaData/ZrMetaData";

// Column widths of the store (bytes).
constexpr int kTableNameWidth = 64;
constexpr int kDatasetNameWidth = 64;
constexpr int kIdentityWidth = 128;
constexpr int kDescriberWidth = 256;
constexpr int kNameWidth = 128;        // KyMtDataName, KyMtParentName, KyMtChildName, KyMtName
constexpr int kAttribNameWidth = 128;  // KyMtAttriButeName
constexpr int kAttribValueWidth = 256; // KyMtAttriButeValue
constexpr int kValueWidth = 128;       // KyMtValueStr

// A text value for placing between single quotes: every quote doubled.
TAVO::TavoString Quote(const TAVO::TavoString& text);

// The names, each quoted and joined by commas for "In (...)", at most
// perList to a list.
std::vector<TAVO::TavoString> QuotedNameLists(const std::vector<std::string>& names,
                                              int perList);

// A text value for placing between single quotes as a LIKE pattern that
// matches exactly that text; the statement must follow the closing quote with
// kLikeEscape. Wildcards are escaped as the store's dialect needs: "%", "_"
// and the escape character everywhere, "[" too on SQL Server (16).
TAVO::TavoString ExactPattern(const TAVO::TavoString& text, int storeType);
constexpr const char* kLikeEscape = " Escape '!'";

// A caller's LIKE pattern for placing between single quotes, followed by
// kLikeEscape like every Like the library writes: "%" and "_" stay
// wildcards, every other character stands for itself on every dialect (the
// escape character, "[" on SQL Server, and the backslash PostgreSQL would
// otherwise take as its escape).
TAVO::TavoString CallerPattern(const TAVO::TavoString& pattern, int storeType);

// What stands in "Like '<pattern>'<escape>" to find text: the caller's own
// pattern (CallerPattern), or, literal, exactly that text.
// Contains wraps it in "%" to find it anywhere inside the value.
struct LikeOperand {
    TAVO::TavoString pattern;
    const char* escape;
};
LikeOperand TextPattern(const TAVO::TavoString& text, bool literal, bool contains,
                        int storeType);

// True for a non-empty text of ASCII letters, digits and underscores only:
// a name that can stand unquoted as an identifier in every dialect.
bool IsPlainName(const TAVO::TavoString& text);

// The complaint about a register row whose table name is no plain name:
// table names stand unquoted in the statements, so anything else must not
// reach them.
TAVO::TavoString NotATableName(const TAVO::TavoString& table);

// The longest prefix of text that fits a column of width bytes without ending
// inside a multi-byte character of the process's character set.
TAVO::TavoString FitColumn(const TAVO::TavoString& text, int width);

// Rows per insert statement: enough to spread the cost of a statement (and of
// a server's round trip) over many rows, few enough for every store's limit
// on parameters, 11 to a row.
constexpr std::size_t kRowsPerInsert = 64;

// Everything that differs between the stores the library writes to, found
// once when a store is opened (Dialect::Of) and asked by every statement,
// lock and index instead of the product or the engine type. A dialect is
// the product behind the connection (SQLite, PostgreSQL, SQL Server, Oracle)
// together with the engine type the store was opened with: SQLite and
// PostgreSQL stand in for either engine's statements. The defaults here are
// the plain SQL every store takes; each dialect's file (ZrMtDialect<Name>.cpp)
// overrides what its product says otherwise. Immutable once made, and so
// shared by the copies of a store object and the records it lends.
class Dialect {
public:
    virtual ~Dialect() = default;
    Dialect(const Dialect&) = delete;
    Dialect& operator=(const Dialect&) = delete;

    // The dialect of the store behind a connected connection, opened with the
    // engine type code engineType; the product is asked of the driver once.
    static std::shared_ptr<const Dialect> Of(ZrODBCCIConnection& connection, int engineType);
    // The dialect of the store the driver names productName (empty when
    // unknown: the engine type's own product then).
    static std::shared_ptr<const Dialect> Named(const std::string& productName, int engineType);

    // ---- the engine type's statements ----
    int EngineType() const { return engineType_; }
    // Tables made in Oracle's types and numbered by a sequence, and one row
    // to an insert (Oracle has no multi-row VALUES).
    bool OracleStatements() const { return engineType_ == kOracleEngine; }
    const char* TextType() const { return OracleStatements() ? "VARCHAR2" : "VARCHAR"; }
    const char* LongTextType() const { return OracleStatements() ? "CLOB" : UnboundedText(); }
    std::size_t RowsPerInsert() const { return OracleStatements() ? 1 : kRowsPerInsert; }
    // ExactPattern, CallerPattern and TextPattern in this engine type.
    TAVO::TavoString ExactPattern(const TAVO::TavoString& text) const;
    TAVO::TavoString CallerPattern(const TAVO::TavoString& pattern) const;
    LikeOperand TextPattern(const TAVO::TavoString& text, bool literal, bool contains) const;

    // ---- comparing text ----
    // The condition that column holds exactly text, with the same outcome as
    // "column Like '<ExactPattern>'<kLikeEscape>" on every store, written so
    // that the store's indexes serve it. column stands as written; text is
    // quoted here. Default: that Like.
    virtual TAVO::TavoString ExactMatch(const char* column, const TAVO::TavoString& text) const;
    // The same condition with its text as a parameter ("?"), and the value
    // that parameter takes for text: the statement's own text then names no
    // value, and the store compiles it once for every text.
    virtual TAVO::TavoString ExactMatchOfParameter(const char* column) const;
    virtual TAVO::TavoString ExactParameter(const TAVO::TavoString& text) const;
    // What follows a text column, in an index or a comparison, for it to
    // compare as ExactMatch does.
    virtual const char* TextCollation() const { return ""; }
    // The text as ExactMatch compares it, for keys of a map.
    virtual std::string ExactKey(const TAVO::TavoString& text) const { return text.Str(); }
    // Whether the store keeps whatever bytes it is given (a server checks its
    // texts against its own character set).
    virtual bool KeepsBytesAsGiven() const { return false; }
    // A text column without a length limit, in the SQL Server engine's
    // statements.
    virtual const char* UnboundedText() const { return "VARCHAR(MAX)"; }

    // ---- reading ----
    // Whether many tables' register rows are read in one statement (by lists
    // of names, and joined to the rows that match); otherwise one statement
    // per table.
    virtual bool BatchesReads() const { return false; }
    // What orders a datasource's register rows as they were registered,
    // through the index that serves the query; empty for the store's own.
    virtual const char* RegisterRowOrder() const { return ""; }

    // ---- transactions and the register lock ----
    // The statement that opens a transaction whose statements all read the
    // store as it was at the first of them (a reader of several statements
    // then never mixes two versions of a document); empty where every
    // transaction reads so already.
    virtual const char* SnapshotStatement() const { return ""; }
    // Whether the store is locked as a whole by every writer: a busy store
    // is waited for, and a long import commits in parts (under a claim) so
    // that other writers get in between.
    virtual bool LocksWholeStore() const { return false; }
    // One attempt at the transaction that holds the registers against every
    // other registration (fieldsTable: KyMtDsConnection is there, and taken
    // where it can be), waiting up to waitSeconds where the store waits.
    virtual bool BeginRegisterLock(ZrODBCCIConnection& connection, bool fieldsTable,
                                   int waitSeconds) const = 0;
    // Whether a failed attempt is tried again until waitSeconds are over
    // (the store gave up before then).
    virtual bool RetriesRegisterLock() const { return false; }
    // Whether the connection's last failure says that others hold what it
    // waited for (a busy file, a lock wait that ran out), so that it may
    // pass if tried again; not a refusal such as a right the role lacks.
    virtual bool FailedBusy(const ZrODBCCIConnection& connection) const = 0;
    // Ends the transaction BeginRegisterLock began, and gives the connection
    // back to autocommit.
    virtual bool CommitTransaction(ZrODBCCIConnection& connection) const;
    virtual void RollbackTransaction(ZrODBCCIConnection& connection) const;
    virtual void LeaveTransaction(ZrODBCCIConnection& connection) const;
    // Whether a table made in a transaction is made and undone with the rest.
    virtual bool TablesInTransaction() const { return true; }
    // "Drop Table" of table if it is there, as a statement that does not
    // fail (and so spoil the transaction) when it is not.
    virtual TAVO::TavoString DropTableIfThere(const TAVO::TavoString& table) const;

    // ---- opening ----
    // Sets up the store's journal, where the store keeps one (newFile: this
    // library made the store's file just now).
    virtual void ReadyJournal(ZrODBCCIConnection& connection, bool newFile) const;

    // ---- the schema additions (made in ZrMtAddedSchema.cpp) ----
    // A count statement, 1 or more where the store's catalogue knows an
    // index of that (plain) name, in the current schema where it has schemas.
    virtual TAVO::TavoString IndexProbe(const TAVO::TavoString& name) const = 0;
    // Whether an index is looked for before it is made (else its creation
    // says "If Not Exists", answered from the schema the connection holds).
    virtual bool ProbesIndexBeforeCreating() const { return true; }
    // "If Not Exists " where the store knows it for indexes, else empty.
    virtual const char* IndexIfNotExists() const { return ""; }
    // Whether a metadata table gets its indexes as it is made (else once it
    // holds many datasets).
    virtual bool IndexesWithTable() const { return false; }
    // The columns (and filter) of a metadata table's index of the
    // datasource's own rows.
    virtual const char* OwnRowsIndex() const { return "(KyRID) Where KyMtnDs = 1"; }
    // The metadata tables that lack one of their indexes (suffixes dtIndex,
    // dsIndex), from the catalogue in one statement; empty where
    // IndexesWithTable is false.
    virtual TAVO::TavoString TablesLackingIndexes(const char* dtIndex, const char* dsIndex) const {
        (void)dtIndex;
        (void)dsIndex;
        return TAVO::TavoString();
    }
    // The columns of the register's index by identity text, serving its
    // prefix as well as the whole text; null where none is made.
    virtual const char* IdentityIndex() const { return nullptr; }

    // ---- the structures that serve the queries ----
    // The datasets' extents beside the register (bounds queries): made where
    // missing, and whether the statements may name them. The candidate
    // condition is ExtentCandidates' (ZrMtAddedSchema.h).
    virtual bool EnsureBounds(ZrODBCCIConnection& connection) const;
    virtual TAVO::TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast,
                                              double minYAtMost, double maxYAtLeast) const;
    // The describers' trigram index (describer query), as for the extents.
    virtual bool EnsureDescriberText(ZrODBCCIConnection& connection) const;
    virtual TAVO::TavoString DescriberCandidates(const TAVO::TavoString& text,
                                                 bool literal) const;
    // A large metadata table's text index (label queries), made where
    // missing, and dropped with the table where it outlives it.
    virtual void EnsureTextIndex(ZrODBCCIConnection& connection,
                                 const TAVO::TavoString& table) const;
    virtual void DropTextIndex(ZrODBCCIConnection& connection,
                               const TAVO::TavoString& table) const;
    // What the structures leave beside the registers, dropped with the store.
    // False when some could not be dropped.
    virtual bool DropStructures(ZrODBCCIConnection& connection) const;
    // The text index's candidates (see ZrMtTextIndex.h); none by default.
    virtual std::set<std::string> TablesWithTextIndex(ZrODBCCIConnection& connection,
                                                      bool exactContent) const;
    virtual TAVO::TavoString TextCandidates(ZrODBCCIConnection& connection,
                                            const TAVO::TavoString& table,
                                            const TAVO::TavoString& text, bool literal,
                                            bool exactContent) const;
    virtual TAVO::TavoString KeptTextCandidates(ZrODBCCIConnection& connection,
                                                const TAVO::TavoString& text, bool literal) const;
    virtual std::vector<TAVO::TavoString> TextBranches(ZrODBCCIConnection& connection,
                                                       const TAVO::TavoString& table,
                                                       const TAVO::TavoString& text, bool literal,
                                                       const LikeOperand& operand,
                                                       bool exactContent) const;

    // KyMtDatasourceExtent and the triggers that keep it (ZrMtAddedSchema.cpp),
    // made where missing, its inexact rows made exact on a store open for
    // writing; whether the box queries may read it (none by default).
    virtual bool EnsureDatasourceExtents(ZrODBCCIConnection& connection) const;

    // ---- the catalogue index (ZrMtCatalogueIndex.h) ----
    // Its tables and what keeps them, made where missing (none by default),
    // and whether the statements may name them.
    virtual bool EnsureCatalogue(ZrODBCCIConnection& connection) const;
    // Gives a metadata table the triggers that mark it changed (see
    // ZrMtAddedSchema.cpp); false where they are not there.
    virtual bool TrackCatalogueTable(ZrODBCCIConnection& connection,
                                     const TAVO::TavoString& table) const;
    // The aggregate of a group's texts (column) joined by the unit separator.
    virtual TAVO::TavoString JoinedTexts(const char* column) const;
    // A condition on KyMtCatalogue rows met by every row whose text is Like
    // the text (literal, or a pattern) anywhere inside, from the trigram
    // index where one serves it apart from the Like; empty otherwise.
    virtual TAVO::TavoString CatalogueCandidates(const TAVO::TavoString& text,
                                                 bool literal) const;
    // What follows a select of rows that are about to be changed, so that
    // other writers wait for them until the commit; empty where the store's
    // writers wait for each other anyway.
    virtual const char* HoldsRowsRead() const { return ""; }

protected:
    explicit Dialect(int engineType) : engineType_(engineType) {}

private:
    int engineType_;
};

// The dialects, each made by its own file: the dialect of the store whose
// driver names productName, or null when it is not that dialect's product.
using DialectMaker = std::shared_ptr<const Dialect> (*)(const std::string& productName,
                                                        int engineType);

}  // namespace mt
}  // namespace ZRK

#endif
