#include "ZrMtCatalogueIndex.h"

#include <optional>

#include "ZrMtAddedSchema.h"
#include "ZrMtDocumentFields.h"
#include "ZrMtFetch.h"
#include "ZrMtStoredDocument.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

constexpr const char* kSource = "Src/MetaData/ZrMtCatalogueIndex";

// Past this many matching datasets of one table, the table is searched
// without naming them.
constexpr std::size_t kNamedDatasets = 200;

// The longest date the index reads back whole. ISO 8601 allows any number
// of decimals of a second: a document dated longer leaves its table to be
// searched by reading its documents.
constexpr std::size_t kDateWidth = 64;

// The rows of the document among the table's rows (column prefix: "" or
// "t."), or every document's.
TavoString DocumentRows(const Dialect& dialect, const CatalogueDocument* document,
                        const char* prefix) {
    if (!document) return TavoString();
    TavoString rows;
    if (document->ownDocument) {
        rows.Format(" And %sKyMtnDs = 1", prefix);
        return rows;
    }
    const std::string column = std::string(prefix) + "KyMtDataName";
    rows.Format(" And %sKyMtnDs = 0 And %s", prefix,
                dialect.ExactMatch(column.c_str(), document->dataName).Cstr());
    return rows;
}

// The document's rows of the index (or all of the table's).
TavoString ForgetSql(const Dialect& dialect, const TavoString& table,
                     const CatalogueDocument* document) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtTableName = '%s'%s", kCatalogueTable,
                     Quote(table).Cstr(), DocumentRows(dialect, document, "").Cstr());
    return statement;
}

// A document whose date is known before its index row is written.
struct DatedDocument {
    CatalogueDocument document;
    std::string date;
};

bool SameDocument(const CatalogueDocument& a, const CatalogueDocument& b) {
    return a.ownDocument == b.ownDocument && (a.ownDocument || a.dataName.Str() == b.dataName.Str());
}

// The date column of the index rows written from r (d, n): the dated
// document's date on its own row, NULL on the others'. Written with the row:
// a later update would make PostgreSQL index the row's texts again.
TavoString DateValue(const DatedDocument& dated) {
    TavoString value;
    value.Format("Case When d = %d And n = '%s' Then '%s' End", dated.document.ownDocument ? 1 : 0,
                 Quote(dated.document.ownDocument ? TavoString() : dated.document.dataName).Cstr(),
                 Quote(TavoString(dated.date)).Cstr());
    return value;
}

// One index row per document: the texts of its rows and what is kept whole
// beside them, as the label statements read them (a row of KyMtnDs 1 is the
// datasource's own, whatever its data name; a dataset row without a name
// belongs to the dataset of the empty name, as they pair it).
TavoString IndexSql(const Dialect& dialect, bool exactContent, const TavoString& table,
                    const CatalogueDocument* document, const DatedDocument* dated) {
    const TavoString quoted = Quote(table);
    TavoString texts;
    texts.Format("Select KyMtnDs d,Case When KyMtnDs = 1 Then '' Else Coalesce(KyMtDataName,'') "
                 "End n,"
                 "KyMtValueStr v From %s Where KyMtnDs In (0,1) And KyMtValueStr Is Not "
                 "Null%s",
                 table.Cstr(), DocumentRows(dialect, document, "").Cstr());
    if (exactContent) {
        TavoString kept;
        kept.Format(" Union All Select t.KyMtnDs,Case When t.KyMtnDs = 1 Then '' Else "
                    "Coalesce(t.KyMtDataName,'') End,x.KyMtText From %s t Join %s x On x.KyMtTableName = "
                    "'%s' And x.KyRID = t.KyRID Where t.KyMtnDs In (0,1) And x.KyMtText Is Not "
                    "Null%s",
                    table.Cstr(), kExactContentTable, quoted.Cstr(),
                    DocumentRows(dialect, document, "t.").Cstr());
        texts += kept;
    }
    TavoString statement;
    // A store whose index lacks the date column is written without it.
    const bool withDate = dated && !dated->date.empty();
    statement.Format("Insert Into %s(KyMtTableName,KyMtnDs,KyMtDataName,KyMtText%s) Select "
                     "'%s',d,n,%s%s%s From (%s) r Group By d,n",
                     kCatalogueTable, withDate ? ",KyMtDate" : "", quoted.Cstr(),
                     dialect.JoinedTexts("v").Cstr(), withDate ? "," : "",
                     withDate ? DateValue(*dated).Cstr() : "", texts.Cstr());
    return statement;
}

bool Run(ZrODBCCIConnection& connection, const TavoString& statement) {
    return connection.ExecUpdate(statement) != 0;
}

// The documents of the table the index holds rows of.
bool IndexedDocuments(ZrODBCCIConnection& connection, const TavoString& table,
                      std::vector<CatalogueDocument>& documents) {
    documents.clear();
    TavoString statement;
    statement.Format("Select KyMtnDs,KyMtDataName From %s Where KyMtTableName = '%s'",
                     kCatalogueTable, Quote(table).Cstr());
    struct Columns {
        int ownDocument = 0;
        int indicator = 0;
        TextBuffer<kNameWidth + 1> name;
        void Clear() { name.Clear(); }
        void Define(ZrODBCCICursor& cursor) {
            cursor.DefineByPos(1, &ownDocument, sizeof ownDocument, &indicator, ZR_ODBC_INT);
            name.Define(cursor, 2);
        }
    } row;
    TavoString error;
    return ForEachRow({&connection, statement, __LINE__, kSource}, row,
                      [&] { documents.push_back({row.ownDocument == 1, row.name.Text()}); },
                      error);
}

// A document's date as the server reads it: from the document export gives.
// A dataset's document is the rows bearing its name, as export takes them; a
// dataset without a name has no document to give.
bool StoredDocumentDate(ZrODBCCIConnection& connection, const Dialect& dialect,
                        bool exactContent, const TavoString& table,
                        const CatalogueDocument& document, std::string& date) {
    date.clear();
    if (!document.ownDocument && document.dataName.IsEmpty()) return true;
    const TavoString rows = document.ownDocument
                                ? TavoString("KyMtnDs = 1")
                                : dialect.ExactMatch("KyMtDataName", document.dataName);
    std::string text;
    TavoString error;
    if (!DocumentRebuilder::Rebuild(connection, table, rows, exactContent, text, error))
        return false;
    date = CatalogueDateOf(text);
    return true;
}

bool WriteDate(ZrODBCCIConnection& connection, const TavoString& table,
               const CatalogueDocument& document, const std::string& date) {
    if (date.empty()) return true;
    if (date.size() > kDateWidth) return false;
    TavoString statement;
    statement.Format("Update %s Set %s = '%s' Where KyMtTableName = '%s' And KyMtnDs = %d And "
                     "KyMtDataName = '%s'",
                     kCatalogueTable, kCatalogueDateColumn, Quote(TavoString(date)).Cstr(),
                     Quote(table).Cstr(), document.ownDocument ? 1 : 0,
                     Quote(document.ownDocument ? TavoString() : document.dataName).Cstr());
    return Run(connection, statement);
}

// The dates of the table's other documents, once their index rows are
// written (SQLite's text index follows a change of the texts only).
bool DateOtherDocuments(ZrODBCCIConnection& connection, const Dialect& dialect,
                        bool exactContent, const TavoString& table, const DatedDocument* dated) {
    std::vector<CatalogueDocument> documents;
    if (!IndexedDocuments(connection, table, documents)) return false;
    std::string date;
    for (const CatalogueDocument& each : documents) {
        if (dated && SameDocument(each, dated->document)) continue;
        if (!StoredDocumentDate(connection, dialect, exactContent, table, each, date) ||
            !WriteDate(connection, table, each, date))
            return false;
    }
    return true;
}

// The date of the document the write is about, where there is one: known to
// the caller, or read from the document as its rows now stand.
bool DateWrittenDocument(ZrODBCCIConnection& connection, const Dialect& dialect,
                         bool exactContent, const TavoString& table,
                         const CatalogueDocument* document, bool wholeTable,
                         const std::string* knownDate, std::optional<DatedDocument>& dated) {
    if (!document) return true;
    if (knownDate) {
        dated = DatedDocument{*document, *knownDate};
    } else {
        if (wholeTable) return true;
        dated = DatedDocument{*document, std::string()};
        if (!StoredDocumentDate(connection, dialect, exactContent, table, *document, dated->date))
            return false;
    }
    return dated->date.size() <= kDateWidth;
}

// The index's part of a write, undone alone when the store refuses it.
class Savepoint {
public:
    explicit Savepoint(ZrODBCCIConnection& connection)
        : connection_(connection), set_(Run(connection, TavoString("Savepoint KyMtCatalogue"))) {}
    ~Savepoint() {
        if (!set_) return;
        if (!released_) Run(connection_, TavoString("Rollback To Savepoint KyMtCatalogue"));
        Run(connection_, TavoString("Release Savepoint KyMtCatalogue"));
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void Keep() { released_ = true; }

private:
    ZrODBCCIConnection& connection_;
    bool set_;
    bool released_ = false;
};

}  // namespace

bool CatalogueHoldsTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         const TavoString& table) {
    // A store whose state table went away must not fail the write.
    Savepoint savepoint(connection);
    TavoString statement;
    statement.Format("Select KyMtClean From %s Where KyMtTableName = '%s'%s", kCatalogueStateTable,
                     Quote(table).Cstr(), dialect.HoldsRowsRead());
    const bool held = connection.ExecStatCount(statement, kSource) == 1;
    if (!connection.LastStatementFailed()) savepoint.Keep();
    return held;
}

bool MarkCatalogueHeld(ZrODBCCIConnection& connection, const TavoString& table) {
    const TavoString quoted = Quote(table);
    TavoString update, insert;
    update.Format("Update %s Set KyMtClean = 1 Where KyMtTableName = '%s'", kCatalogueStateTable,
                  quoted.Cstr());
    insert.Format("Insert Into %s(KyMtTableName,KyMtClean) Select '%s',1 Where Not Exists "
                  "(Select 1 From %s Where KyMtTableName = '%s')",
                  kCatalogueStateTable, quoted.Cstr(), kCatalogueStateTable, quoted.Cstr());
    return Run(connection, update) && Run(connection, insert);
}

bool ConcludeCatalogueWrite(ZrODBCCIConnection& connection, const Dialect& dialect,
                            bool exactContent, const TavoString& table,
                            const CatalogueDocument* document, bool wasHeld,
                            const std::string* knownDate) {
    if (!IsPlainName(table)) return false;
    Savepoint savepoint(connection);
    const CatalogueDocument* indexed = wasHeld ? document : nullptr;
    std::optional<DatedDocument> dated;
    if (!DateWrittenDocument(connection, dialect, exactContent, table, document, !indexed,
                             knownDate, dated))
        return false;
    const DatedDocument* known = dated ? &*dated : nullptr;
    // The table may be one the library never tracked (made by an older
    // library, or made anew under its name); each trigger is made only where
    // it is missing.
    if (!TrackCatalogueTable(connection, dialect, table)) return false;
    if (!Run(connection, ForgetSql(dialect, table, indexed)) ||
        !Run(connection, IndexSql(dialect, exactContent, table, indexed, known)) ||
        (!indexed && !DateOtherDocuments(connection, dialect, exactContent, table, known)) ||
        !MarkCatalogueHeld(connection, table))
        return false;
    savepoint.Keep();
    return true;
}

bool IndexCatalogueTable(ZrODBCCIConnection& connection, const Dialect& dialect,
                         bool exactContent, const TavoString& table, TavoString& error) {
    if (!IsPlainName(table)) {
        error = NotATableName(table);
        return false;
    }
    const bool manual = connection.SetAutoCommit(false) != 0;
    TavoString hold;
    hold.Format("Update KyMtDSRegister Set KyMtState = KyMtState Where KyMtTableName = '%s'",
                Quote(table).Cstr());
    bool indexed = Run(connection, hold);
    // Marked changed first: on PostgreSQL the state row is then held, and a
    // writer that adds rows meanwhile marks it again after this commits.
    TavoString mark;
    mark.Format("Update %s Set KyMtClean = 0 Where KyMtTableName = '%s'", kCatalogueStateTable,
                Quote(table).Cstr());
    indexed = indexed && Run(connection, mark) &&
              ConcludeCatalogueWrite(connection, dialect, exactContent, table, nullptr, false);
    if (!indexed) error = connection.LastError().c_str();
    if (!manual) return indexed;
    if (indexed) {
        indexed = connection.TransCommit() != 0;
        if (!indexed) error = connection.LastError().c_str();
    } else {
        connection.TransRollback();
    }
    connection.SetAutoCommit(true);
    return indexed;
}

bool CatalogueTablesToIndex(ZrODBCCIConnection& connection, bool every,
                            std::vector<TavoString>& tables, TavoString& error) {
    TavoString statement;
    if (every)
        statement = "Select KyMtTableName From KyMtDSRegister";
    else
        statement.Format("Select KyMtTableName From KyMtDSRegister r Where Not Exists (Select 1 "
                         "From %s s Where s.KyMtTableName = r.KyMtTableName And s.KyMtClean = 1)",
                         kCatalogueStateTable);
    TextBuffer<kTableNameWidth + 1> name;
    tables.clear();
    return ForEachRow({&connection, statement, __LINE__, kSource}, name,
                      [&] { tables.push_back(name.Text()); }, error);
}

namespace {

// The condition on index rows (c) that they are documents of whole
// registrations in held tables: a datasource's own document counts where its
// register row is whole, a dataset's where its datasource is registered and
// its own register row is whole, as the label statements pair them.
TavoString WholeInHeldTable() {
    TavoString condition;
    condition.Format(
        "Exists (Select 1 From %s s Where s.KyMtTableName = c.KyMtTableName And s.KyMtClean = 1) "
        "And ((c.KyMtnDs = 1 And Exists (Select 1 From KyMtDSRegister r Where r.KyMtTableName = "
        "c.KyMtTableName And r.KyMtState = 1)) Or (c.KyMtnDs = 0 And Exists (Select 1 From "
        "KyMtDSRegister r Where r.KyMtTableName = c.KyMtTableName) And Exists (Select 1 From "
        "KyMtRegister d Where d.KyMtTableName = c.KyMtTableName And d.KyMtDtName = "
        "c.KyMtDataName And d.KyMtState = 1)))",
        kCatalogueStateTable);
    return condition;
}

// The index rows of whole registrations in held tables whose texts hold text.
TavoString HitsSql(const Dialect& dialect, const TavoString& text) {
    const LikeOperand operand = dialect.TextPattern(text, true, true);
    const TavoString candidates = dialect.CatalogueCandidates(text, true);
    TavoString statement;
    statement.Format("Select KyMtTableName,KyMtDataName,KyMtnDs From %s c Where %s%sKyMtText "
                     "Like '%s'%s And %s",
                     kCatalogueTable, candidates.Cstr(), candidates.IsEmpty() ? "" : " And ",
                     operand.pattern.Cstr(), operand.escape, WholeInHeldTable().Cstr());
    return statement;
}

// A row of the index with its date.
struct DateColumns {
    TableNameAndNumber hit;
    TextBuffer<kDateWidth + 1> date;
    void Clear() {
        hit.Clear();
        date.Clear();
    }
    void Define(ZrODBCCICursor& cursor) {
        hit.Define(cursor);
        date.Define(cursor, 4);
    }
};

// The registered tables (plain names only) the index does not hold.
bool UnheldTables(ZrODBCCIConnection& connection, std::vector<TavoString>& unheld,
                  TavoString& error) {
    std::vector<TavoString> tables;
    if (!CatalogueTablesToIndex(connection, false, tables, error)) return false;
    for (const TavoString& table : tables)
        if (IsPlainName(table)) unheld.push_back(table);
    return true;
}

// The document of an index row read as (table, name, KyMtnDs).
CatalogueDocument DocumentOf(const TableNameAndNumber& row) {
    CatalogueDocument document;
    document.ownDocument = row.number == 1;
    if (!document.ownDocument) document.dataName = row.texts.name.Text();
    return document;
}

}  // namespace

bool CatalogueDocumentsHolding(ZrODBCCIConnection& connection, const Dialect& dialect,
                               const TavoString& text, bool& answerable,
                               std::vector<CatalogueHit>& hits, std::vector<TavoString>& unheld,
                               TavoString& error) {
    hits.clear();
    unheld.clear();
    answerable = text.Str().find('\x1f') == std::string::npos;
    if (!answerable) return true;
    if (!UnheldTables(connection, unheld, error)) return false;
    TableNameAndNumber row;
    return ForEachRow({&connection, HitsSql(dialect, text), __LINE__, kSource}, row,
                      [&] { hits.push_back({row.texts.table.Text(), DocumentOf(row)}); }, error);
}

bool CatalogueDatedDocuments(ZrODBCCIConnection& connection, std::vector<CatalogueDate>& dated,
                             std::vector<TavoString>& unheld, TavoString& error) {
    dated.clear();
    unheld.clear();
    if (!UnheldTables(connection, unheld, error)) return false;
    TavoString statement;
    statement.Format("Select KyMtTableName,KyMtDataName,KyMtnDs,%s From %s c Where %s Is Not "
                     "Null And %s",
                     kCatalogueDateColumn, kCatalogueTable, kCatalogueDateColumn,
                     WholeInHeldTable().Cstr());
    DateColumns row;
    return ForEachRow({&connection, statement, __LINE__, kSource}, row,
                      [&] {
                          dated.push_back({row.hit.texts.table.Text(), DocumentOf(row.hit),
                                           row.date.Text()});
                      },
                      error);
}

std::string CatalogueDateOf(const std::string& document) {
    const XmlParse parsed = ParseXml(document, true, kDocumentDepth);
    return parsed.ok ? ReadDocumentDate(parsed.root) : std::string();
}

bool CatalogueMatches::Find(ZrODBCCIConnection& connection, const TavoString& text, bool literal,
                            bool ownDocuments, TavoString& error) {
    found_ = false;
    held_.clear();
    matching_.clear();
    TavoString statement;
    statement.Format("Select KyMtTableName From %s Where KyMtClean = 1", kCatalogueStateTable);
    TextBuffer<kTableNameWidth + 1> name;
    if (!ForEachRow({&connection, statement, __LINE__, kSource}, name,
                    [&] { held_.insert(dialect_.ExactKey(name.Text())); }, error))
        return false;
    const LikeOperand operand = dialect_.TextPattern(text, literal, true);
    const TavoString candidates = dialect_.CatalogueCandidates(text, literal);
    statement.Format("Select KyMtTableName,KyMtDataName From %s Where KyMtnDs = %d%s%s And "
                     "KyMtText Like '%s'%s",
                     kCatalogueTable, ownDocuments ? 1 : 0, candidates.IsEmpty() ? "" : " And ",
                     candidates.Cstr(), operand.pattern.Cstr(), operand.escape);
    TableAndName row;
    if (!ForEachRow({&connection, statement, __LINE__, kSource}, row,
                    [&] {
                        matching_[dialect_.ExactKey(row.table.Text())].push_back(
                            row.name.Text().Str());
                    },
                    error))
        return false;
    found_ = true;
    return true;
}

bool CatalogueMatches::PassesOver(const TavoString& table) const {
    const std::string key = dialect_.ExactKey(table);
    return found_ && held_.count(key) && !matching_.count(key);
}

TavoString CatalogueMatches::DatasetNarrowing(const TavoString& table) const {
    const std::string key = dialect_.ExactKey(table);
    const auto found = matching_.find(key);
    if (!found_ || !held_.count(key) || found == matching_.end() ||
        found->second.size() > kNamedDatasets)
        return TavoString();
    // The empty name stands for rows without one, which no list names.
    for (const std::string& name : found->second)
        if (name.empty()) return TavoString();
    const std::vector<TavoString> lists = QuotedNameLists(found->second, kNamedDatasets);
    if (lists.size() != 1) return TavoString();
    TavoString narrowing;
    narrowing.Format(" And KyMtDataName In (%s)", lists.front().Cstr());
    return narrowing;
}

}  // namespace mt
}  // namespace ZRK
