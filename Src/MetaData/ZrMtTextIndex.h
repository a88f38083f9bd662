#ifndef ZR_MT_TEXT_INDEX_H
#define ZR_MT_TEXT_INDEX_H

// The text index of a large metadata table: the candidate rows a label
// query's text may match, found by the trigrams of the text's literal runs
// (SQLite FTS5, PostgreSQL pg_trgm). The query's own conditions still decide
// which candidates match, so that the answer is exactly that of reading the
// whole table. Made in ZrMtAddedSchema.cpp; a table without it (small, older,
// another program's, one whose index is no longer kept true) is read whole.

#include <set>
#include <string>
#include <vector>

#include "TavoString.h"
#include "ZrMtDialect.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// A table gets its text index once it holds more than this many datasets:
// below that, reading it whole costs about a millisecond.
constexpr int kTextIndexDatasets = 64;

// Names: <table>_Tx, the index (SQLite: an FTS5 table, with the triggers
// <table>_TxIns, _TxDel, _TxUpd on the table; PostgreSQL: a GIN index);
// <table>_TxGuard (SQLite), an index on the table that holds no row and goes
// when the table is dropped, so that a table made again under the same name
// is never searched through the old index. The kept whole texts of every
// table: KyMtKeptText (SQLite FTS5 over KyMtExactContent.KyMtText, numbered
// through KyMtKeptTextKey, guarded by KyMtKeptTextGuard; PostgreSQL a GIN
// index on KyMtExactContent).
constexpr const char* kTextIndexSuffix = "_Tx";
constexpr const char* kTextGuardSuffix = "_TxGuard";
constexpr const char* kKeptTextIndex = "KyMtKeptText";
constexpr const char* kKeptTextKeyTable = "KyMtKeptTextKey";
constexpr const char* kKeptTextGuard = "KyMtKeptTextGuard";

// SQLite: whether the index of the kept texts is there and kept true.
bool KeptTextIndexServes(ZrODBCCIConnection& connection);
// SQLite: whether the schema the connection holds has that table.
bool SqliteTableExists(ZrODBCCIConnection& connection, const TAVO::TavoString& table);

// The FTS5 query for the text's literal runs of at least three characters
// ("%" and "_" divide a pattern; a literal text is one run), each a phrase,
// all required; empty when no run is that long (the trigrams cannot narrow
// the search) or a run is not well-formed UTF-8.
TAVO::TavoString TrigramQuery(const TAVO::TavoString& text, bool literal);

// The text in ASCII lower case: how TablesWithTextIndex names its tables
// (the catalogues spell names their own way; the stores resolve them without
// regard to case).
std::string Lowered(const TAVO::TavoString& text);

// The text index's part of each product's dialect (ZrMtDialectSqlite.cpp,
// ZrMtDialectPostgres.cpp).
namespace sqlite {

// Whether the table's own index is there and still kept true by its triggers.
bool TableTextIndexServes(ZrODBCCIConnection& connection, const TAVO::TavoString& table);

// The metadata tables that may have a text index (TextCandidates tells for
// each), read from the catalogue in one statement; none without a read when
// the store has no index of kept texts, which comes with the first of them.
std::set<std::string> TablesWithTextIndex(ZrODBCCIConnection& connection, bool exactContent);

// A condition to add to a label statement over table: its KyRID is one of
// the rows whose text, or whose kept whole text (exactContent), may hold the
// text (a Like pattern unless literal). Empty when no index serves the table
// or the text: the statement then reads the table whole, as it would without
// the index.
TAVO::TavoString TextCandidates(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                                const TAVO::TavoString& text, bool literal, bool exactContent);

// A condition on the rows of KyMtExactContent: the row is one of those whose
// kept whole text may hold the text (a Like pattern unless literal). Empty
// when the index of the kept texts does not serve the text: every kept text
// is then read.
TAVO::TavoString KeptTextCandidates(ZrODBCCIConnection& connection, const TAVO::TavoString& text,
                                    bool literal);

}  // namespace sqlite

namespace postgres {

// Whether the table's own index is there.
bool TableTextIndexServes(ZrODBCCIConnection& connection, const TAVO::TavoString& table);

// PostgreSQL's Like the GIN index serves as written, but not inside an Or
// with the kept whole texts: the two conditions a label statement's
// whole-text condition splits into (the row's text Like the operand; its kept
// whole text Like it), for a statement of one select per condition joined by
// Union, each of which the planner may read through its index or whole as
// the number of hits says. Empty where no index serves (or without kept
// texts, where the Like stands alone already).
std::vector<TAVO::TavoString> TextBranches(ZrODBCCIConnection& connection,
                                           const TAVO::TavoString& table,
                                           const TAVO::TavoString& text, bool literal,
                                           const LikeOperand& operand, bool exactContent);

}  // namespace postgres

}  // namespace mt
}  // namespace ZRK

#endif
