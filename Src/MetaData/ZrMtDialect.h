#ifndef ZR_MT_DIALECT_H
#define ZR_MT_DIALECT_H

// How values are written into the store's statements, and what differs
// between the dialects beyond the table-creation statements.

#include <string>
#include <vector>

#include "TavoString.h"

namespace ZRK {
namespace mt {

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

// The database behind the store's connection. SQLite and PostgreSQL stand in
// for the SQL Server dialect here; each compares text its own way, and an
// exact match is written so that its indexes serve it.
enum class StoreProduct { Other, Sqlite, Postgres };
StoreProduct ProductOf(const std::string& dbmsName);

// The condition that column holds exactly text, with the same outcome as
// "column Like '<ExactPattern>'<kLikeEscape>" on every store: that Like on
// Oracle and SQL Server (whose indexes serve it), "= ... Collate NOCASE" on
// SQLite (its Like ignores the case of ASCII letters, as NOCASE does, and an
// equality reaches further into an index than a Like's prefix range), "=" on
// PostgreSQL. column stands as written; text is quoted here.
TAVO::TavoString ExactMatch(const char* column, const TAVO::TavoString& text, int storeType,
                            StoreProduct product);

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

}  // namespace mt
}  // namespace ZRK

#endif
