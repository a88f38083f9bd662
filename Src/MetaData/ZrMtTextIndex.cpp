/*
 * Turns a search text into conditions that let a label query read a few candidate rows through a
 * trigram index instead of a whole table. TrigramQuery reduces the text to the phrases an index
 * can look up, a probe then checks that the index is there, and only then is a condition built
 * around it. An empty result at any step means that no index helps. The SQLite conditions name
 * FTS5 tables and their key table, while the PostgreSQL ones stay plain Like conditions.
 */
#include "ZrMtTextIndex.h"

#include <string>
#include <vector>

#include "ZrMtAddedSchema.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

namespace {

using TAVO::TavoString;

constexpr const char* kSource = "Src/MetaData/ZrMtTextIndex";

// The number of characters of a well-formed UTF-8 text, or -1.
int Utf8Length(const std::string& text) {
    int characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE4 >>
        // 4 is 0xE, so three; 0xF0 >> 3 is 0x1E, so four. A continuation byte in this place, such
        // as 0x80, gives 0 and ends the count with -1.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                   : (lead >> 3) == 0x1E ? 4 : 0;
        // Checked before the loop below, which would otherwise read past the end of a text cut
        // inside a character.
        if (length == 0 || i + length > text.size()) return -1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
        i += length;
        ++characters;
    }
    return characters;
}

// An FTS5 phrase: the run between double quotes, each of its own doubled.
std::string Phrase(const std::string& run) {
    // Inside the quotes FTS5 takes words such as AND or a "*" as text, not as operators. The run
    // say "hi" becomes "say ""hi""".
    std::string phrase = "\"";
    for (char c : run) {
        phrase += c;
        if (c == '"') phrase += '"';
    }
    return phrase + "\"";
}

// 1 where the table's index is there and its guard on the table, else 0. The
// pragmas look the names up in the schema the connection holds: no catalogue
// read, and no error where they are missing.
TavoString TableIndexReadySql(const TavoString& table) {
    // The first count is 0 or 1, since an index name is unique, and the second is folded to 0 or
    // 1, so the product is 1 only when both are there. The names stand inside SQL literals
    // unescaped, so table must hold no single quote.
    TavoString expression;
    expression.Format("(Select Count(1) From pragma_index_list('%s') Where name = '%s%s') * "
                      "(Select Count(1) > 0 From pragma_table_info('%s%s'))",
                      table.Cstr(), table.Cstr(), kTextGuardSuffix, table.Cstr(),
                      kTextIndexSuffix);
    return expression;
}

// The same for the index of the kept texts.
TavoString KeptIndexReadySql() {
    TavoString expression;
    expression.Format("(Select Count(1) From pragma_index_list('%s') Where name = '%s') * "
                      "(Select Count(1) > 0 From pragma_table_info('%s')) * (Select Count(1) > 0 "
                      "From pragma_table_info('%s'))",
                      kExactContentTable, kKeptTextGuard, kKeptTextIndex, kKeptTextKeyTable);
    return expression;
}

bool Holds(ZrODBCCIConnection& connection, const TavoString& expression) {
    return connection.ExecStatCount(TavoString("Select ") + expression, kSource) == 1;
}

}  // namespace

bool SqliteTableExists(ZrODBCCIConnection& connection, const TavoString& table) {
    TavoString probe;
    probe.Format("Select Count(1) > 0 From pragma_table_info('%s')", table.Cstr());
    return connection.ExecStatCount(probe, kSource) == 1;
}

bool KeptTextIndexServes(ZrODBCCIConnection& connection) {
    return Holds(connection, KeptIndexReadySql());
}

// The pattern ab%main%road_12 has the runs ab, main, road and 12; the two short ones are dropped
// and the query is "main" AND "road". Dropping a run only widens the candidates, which the
// statement's own Like then narrows. With literal set, "%" and "_" are ordinary characters of the
// single run.
TavoString TrigramQuery(const TavoString& text, bool literal) {
    std::string query;
    std::string run;
    const std::string& bytes = text.Str();
    // Goes one step past the last byte, so that the end of the text closes the last run as a
    // wildcard would.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const bool divides = i == bytes.size() || (!literal && (bytes[i] == '%' || bytes[i] == '_'));
        if (!divides) {
            run += bytes[i];
            continue;
        }
        // Counted in characters, not bytes: two characters of three bytes each are six bytes, yet
        // hold no trigram.
        const int characters = Utf8Length(run);
        if (characters < 0) return TavoString();
        if (characters >= 3) query += (query.empty() ? "" : " AND ") + Phrase(run);
        run.clear();
    }
    return TavoString(query.c_str());
}

namespace postgres {

bool TableTextIndexServes(ZrODBCCIConnection& connection, const TavoString& table) {
    TavoString probe;
    // to_regclass gives Null for a missing relation where a cast to regclass would raise an error.
    probe.Format("Select Count(1) Where to_regclass('%s%s') Is Not Null", table.Cstr(),
                 kTextIndexSuffix);
    return connection.ExecStatCount(probe, kSource) == 1;
}

std::vector<TavoString> TextBranches(ZrODBCCIConnection& connection, const TavoString& table,
                                     const TavoString& text, bool literal,
                                     const LikeOperand& operand, bool exactContent) {
    std::vector<TavoString> branches;
    // The trigram query is only a test here: PostgreSQL gets the Like itself, but a pattern
    // without a run of three characters gains nothing from the index. The probe comes last, so a
    // text ruled out earlier costs no statement.
    if (!exactContent || TrigramQuery(text, literal).IsEmpty() ||
        !TableTextIndexServes(connection, table))
        return branches;
    TavoString branch;
    branch.Format("KyMtValueStr Like '%s'%s", operand.pattern.Cstr(), operand.escape);
    branches.push_back(branch);
    // The kept texts of every table share one table and are told apart by table name and KyRID
    // together, so the name has to be part of the condition.
    branch.Format("%s.KyRID In (Select KyRID From %s Where KyMtTableName = '%s' And KyMtText Like "
                  "'%s'%s)",
                  table.Cstr(), kExactContentTable, Quote(table).Cstr(), operand.pattern.Cstr(),
                  operand.escape);
    branches.push_back(branch);
    return branches;
}

}  // namespace postgres

std::string Lowered(const TavoString& text) {
    std::string lowered = text.Str();
    // Only A to Z change, so the bytes of UTF-8 characters stay as they are, whatever the locale.
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lowered;
}

namespace sqlite {

bool TableTextIndexServes(ZrODBCCIConnection& connection, const TavoString& table) {
    return Holds(connection, TableIndexReadySql(table));
}

std::set<std::string> TablesWithTextIndex(ZrODBCCIConnection& connection, bool exactContent) {
    std::set<std::string> tables;
    if (exactContent && !KeptTextIndexServes(connection)) return tables;
    // Once for the whole query, which reads every metadata table anyway.
    TavoString statement;
    // The "!" makes the underscore after KyMetaData literal, while the one in the guard suffix
    // still matches any character. The result is therefore a list of possible tables, not a proof.
    statement.Format("Select tbl_name From sqlite_master Where type = 'index' And name Like "
                     "'KyMetaData!_%%%s' Escape '!'",
                     kTextGuardSuffix);
    TextBuffer<kTableNameWidth + 1> name;
    TavoString error;
    // Names are stored in lower case, so a caller must pass its own through Lowered before looking
    // them up.
    ForEachRow({&connection, statement, __LINE__, kSource}, name,
               [&] { tables.insert(Lowered(name.Text())); },
               error);
    return tables;
}

TavoString TextCandidates(ZrODBCCIConnection& connection, const TavoString& table,
                          const TavoString& text, bool literal, bool exactContent) {
    TavoString condition;
    const TavoString query = TrigramQuery(text, literal);
    if (query.IsEmpty()) return condition;
    // One probe for both indexes.
    if (!Holds(connection, exactContent ? TableIndexReadySql(table) + " * " + KeptIndexReadySql()
                                        : TableIndexReadySql(table)))
        return condition;
    const TavoString match = Quote(query);
    // The rowid of the index is the KyRID of the row. For a table T and the text road this starts
    // T.KyRID In (Select rowid From T_Tx Where T_Tx Match '"road"', and the parenthesis stays open
    // for the kept texts until the end.
    condition.Format("%s.KyRID In (Select rowid From %s%s Where %s%s Match '%s'", table.Cstr(),
                     table.Cstr(), kTextIndexSuffix, table.Cstr(), kTextIndexSuffix, match.Cstr());
    if (exactContent) {
        TavoString kept;
        // The matching kept texts first, then their keys by number: a join
        // could ask the index once for every kept text of the table, and
        // the index on the table name would read all of its keys (the "+"
        // keeps SQLite off it).
        kept.Format(" Union All Select KyRID From %s Where KyMtKeyId In (Select rowid From %s "
                    "Where %s Match '%s') And +KyMtTableName = '%s'",
                    kKeptTextKeyTable, kKeptTextIndex, kKeptTextIndex, match.Cstr(),
                    Quote(table).Cstr());
        condition += kept;
    }
    condition += ")";
    return condition;
}

TavoString KeptTextCandidates(ZrODBCCIConnection& connection, const TavoString& text,
                              bool literal) {
    TavoString condition;
    const TavoString query = TrigramQuery(text, literal);
    if (query.IsEmpty() || !KeptTextIndexServes(connection)) return condition;
    // No single table is given here, so rows are matched by the pair of table name and KyRID;
    // KyRID alone could pick rows of another table.
    condition.Format("(KyMtTableName,KyRID) In (Select KyMtTableName,KyRID From %s Where "
                     "KyMtKeyId In (Select rowid From %s Where %s Match '%s'))",
                     kKeptTextKeyTable, kKeptTextIndex, kKeptTextIndex, Quote(query).Cstr());
    return condition;
}

}  // namespace sqlite
}  // namespace mt
}  // namespace ZRK
