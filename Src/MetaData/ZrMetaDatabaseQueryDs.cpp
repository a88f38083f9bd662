#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtDatasourceExtent.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrMtIdentity.h"
#include "ZrMtLabelStatement.h"
#include "ZrMtTextIndex.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoString;

namespace {

constexpr int kLabelQuery = ZrMtDsQuery::kLabel;
constexpr int kDescriberQuery = ZrMtDsQuery::kDescriber;
constexpr int kBoundsQuery = ZrMtDsQuery::kContains;
constexpr int kIntersectsQuery = ZrMtDsQuery::kIntersects;

// Searches find only documents stored whole: the rows of an import that did
// not finish would pass for a document, and a datasource whose own document
// was deleted has none to be found by.
constexpr const char* kWholeOnly = "KyMtState = 1";

// Up to this many datasources found by a bounds query are read one by one.
constexpr std::size_t kTablesReadOneByOne = 8;

// What a datasource record takes from one register row.
struct RegisterRow {
    int dsType;
    TavoString identity;
    TavoString describer;
};
using RowsByTable = std::map<std::string, std::vector<RegisterRow>>;

// The register rows of the given (plain) table names, kTablesPerStatement
// names to a statement, each table's rows in the order the store gives them.
// A row without a type gives 0, as a row read on its own does.
bool ReadRegisterRowsOf(ZrODBCCIConnection* connection, const mt::Dialect& dialect,
                        const std::vector<std::string>& tables, RowsByTable& rows,
                        TavoString& error) {
    const char* collation = dialect.TextCollation();
    for (const TavoString& list : mt::QuotedNameLists(tables, mt::kTablesPerStatement)) {
        TavoString statement;
        statement.Format("Select Coalesce(KyMtDsType,0),KyMtConnectName,KyMtDsDescriber,"
                         "KyMtTableName From KyMtDSRegister Where KyMtTableName%s In (%s) And %s",
                         collation, list.Cstr(), kWholeOnly);
        mt::DsRegisterColumns columns(mt::DsRegisterColumns::kDescriber |
                                      mt::DsRegisterColumns::kTable);
        ZrDsMetaData row;
        if (!mt::ForEachRow({connection, statement, __LINE__}, columns,
                            [&] {
                                columns.CopyTo(row);
                                rows[dialect.ExactKey(row.tableName)].push_back(
                                    {row.dsType, row.connectName, row.dsDescriber});
                            },
                            error))
            return false;
    }
    return true;
}

// The connection fields the library keeps for the given tables, fifty
// tables to a statement. A table without them is not in the map; one that
// cannot be read is left out, as a record read on its own then does without.
std::map<std::string, TAVO::TavoDsConnection> ReadConnectionFieldsOf(
    ZrODBCCIConnection* connection, const std::vector<std::string>& tables) {
    std::map<std::string, TAVO::TavoDsConnection> known;
    for (const TavoString& list : mt::QuotedNameLists(tables, mt::kTablesPerStatement)) {
        TavoString statement;
        statement.Format("Select %s,c.KyMtTableName From %s c Where c.KyMtTableName In (%s)",
                         mt::kConnectionColumns, mt::kConnectionTable, list.Cstr());
        mt::ConnectionColumns columns(true);
        TavoString error;
        mt::ForEachRow({connection, statement, __LINE__}, columns,
                       [&] { known[columns.Table().Str()] = columns.Connection(); }, error);
    }
    return known;
}

bool IsFinite(const TAVO::TavoRect2D& bounds) {
    return std::isfinite(bounds.left) && std::isfinite(bounds.top) && std::isfinite(bounds.right) &&
           std::isfinite(bounds.bottom);
}

}  // namespace

TavoArray<ZrDsMetaData> ZrMetaDatabase::MetaDataQueryDs(ZrMtQueryDsDef& queryDef) {
    TavoArray<ZrDsMetaData> records;
    ClearError();
    if (queryDef.queryType == kLabelQuery)
        MtQueryWithLabel(queryDef, records);
    else if (queryDef.queryType == kDescriberQuery)
        MtQueryWithDsDescriberType(queryDef, records);
    else if (queryDef.queryType == kBoundsQuery || queryDef.queryType == kIntersectsQuery)
        MtQueryWithBounds(queryDef, records);
    return records;
}

unsigned char ZrMetaDatabase::MtQueryWithLabel(ZrMtQueryDsDef& queryDef,
                                               TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kLabelQuery || !RequireStore()) return 0;
        if (queryDef.labelName.IsEmpty() || queryDef.labelValue.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "label name or value empty");
            return 0;
        }
        // An empty list means an empty register, or one that cannot be read
        // (the last error then says so).
        const TavoArray<TavoString> tables = GetAllMtTableNames();
        if (tables.IsEmpty() || LastOperationFailed()) return 0;

        records.RemoveAll();
        ZrDsMetaData record;
        LendStore(record, mt::kDatasourceRecord);
        const mt::LabelStatement label(*dialect, queryDef.labelName, queryDef.labelValue,
                                       queryDef.literalText != 0,
                                       mt::LabelStatement::Rows::Datasource);
        // Kept whole texts are looked through once for all tables (through
        // their index where there is one): only the tables among them that
        // hold the text ask for them again.
        std::set<std::string> keptMatches;
        if (addedSchema.exactContent) {
            TavoString error;
            const TavoString candidates = dialect->KeptTextCandidates(
                *storeConnection, queryDef.labelValue, queryDef.literalText != 0);
            if (!mt::TablesWithKeptText(*storeConnection, label.Value(), candidates, keptMatches,
                                        error)) {
                SetError("cannot search the kept texts: " + error);
                return 0;
            }
        }
        // The name stands unquoted as a table: a register row holding
        // anything else is not the library's and is passed over.
        // The catalogue index leaves out the tables it holds whose
        // datasources' documents cannot match.
        mt::CatalogueMatches matches(*dialect);
        if (addedSchema.catalogue) {
            TavoString ignored;
            matches.Find(*storeConnection, queryDef.labelValue, queryDef.literalText != 0, true,
                         ignored);
        }
        std::vector<TavoString> plain;
        for (const TavoString& table : tables)
            if (mt::IsPlainName(table) && !matches.PassesOver(table)) plain.push_back(table);
        std::set<std::string> holding;
        TavoString statement;
        const bool searched = mt::ForEachTableBatch(plain.size(), [&](std::size_t first, std::size_t end) {
            statement = label.EachTable(plain, first, end, "", [&](const TavoString& table) {
                return label.WholeText(table, keptMatches.count(table.Str()) > 0, TavoString());
            });
            mt::TextBuffer<mt::kTableNameWidth + 1> found;
            TavoString error;
            if (mt::ForEachRow({storeConnection, statement, __LINE__}, found,
                               [&] { holding.insert(found.Text().Str()); }, error))
                return true;
            SetError("cannot search " + plain[first] + " to " + plain[end - 1] + ": " + error);
            return false;
        });
        if (!searched) return 0;
        // The register rows of the holding tables: on SQLite and PostgreSQL
        // fifty tables to a statement, elsewhere one statement per table.
        RowsByTable rowsOf;
        std::map<std::string, TAVO::TavoDsConnection> fields;
        if (dialect->BatchesReads()) {
            std::vector<std::string> held;
            for (const TavoString& table : plain)
                if (holding.count(table.Str())) held.push_back(table.Str());
            TavoString error;
            if (!ReadRegisterRowsOf(storeConnection, *dialect, held, rowsOf, error)) {
                SetError(error);
                return 0;
            }
            if (addedSchema.connectionFields) fields = ReadConnectionFieldsOf(storeConnection, held);
        }
        for (const TavoString& table : plain) {
            if (!holding.count(table.Str())) continue;
            if (!dialect->BatchesReads()) {
                TavoString error;
                statement.Format(
                    "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber From KyMtDSRegister "
                    "Where %s And %s",
                    dialect->ExactMatch("KyMtTableName", table).Cstr(), kWholeOnly);
                mt::DsRegisterColumns columns(mt::DsRegisterColumns::kDescriber);
                std::vector<RegisterRow>& rows = rowsOf[dialect->ExactKey(table)];
                rows.clear();
                ZrDsMetaData row;
                if (!mt::ForEachRow({storeConnection, statement, __LINE__}, columns,
                                    [&] {
                                        columns.CopyTo(row);
                                        rows.push_back(
                                            {row.dsType, row.connectName, row.dsDescriber});
                                    },
                                    error)) {
                    SetError(error);
                    return 0;
                }
            }
            const auto found = rowsOf.find(dialect->ExactKey(table));
            if (found == rowsOf.end() || found->second.empty()) continue;
            // Of several rows of the table, the last one stays in the record.
            const RegisterRow& last = found->second.back();
            record.dsType = last.dsType;
            record.connectName = last.identity;
            record.dsDescriber = last.describer;
            // Once per table, however many of its items matched.
            record.tableName = table;
            AddDsRecord(record, records, dialect->BatchesReads() ? &fields : nullptr);
        }
        return records.IsEmpty() ? 0 : 1;
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithDsDescriberType(ZrMtQueryDsDef& queryDef,
                                                         TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kDescriberQuery || !RequireStore()) return 0;
        if (queryDef.dsDescriber.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "describer empty");
            return 0;
        }
        records.RemoveAll();
        ZrDsMetaData record;
        record.dsDescriber = queryDef.dsDescriber;
        LendStore(record, mt::kDatasourceRecord);
        const bool literal = queryDef.literalText != 0;
        const mt::LikeOperand inside =
            dialect->TextPattern(queryDef.dsDescriber, literal, true);
        // A pattern must fit the whole describer, plain text be found inside it.
        const mt::LikeOperand whole =
            dialect->TextPattern(queryDef.dsDescriber, literal, literal);
        // Where the store keeps a trigram index of the describers, the rows
        // it gives for the text's literal runs; the Like decides.
        const TavoString candidates =
            addedSchema.registerDescribers
                ? dialect->DescriberCandidates(queryDef.dsDescriber, literal)
                : TavoString();
        const auto collect = [&](const TavoString& narrowing) -> unsigned char {
            records.RemoveAll();
            TavoString statement;
            // The count takes the text as a substring; the rows take it as the
            // caller meant it, so the count is only a pre-check.
            statement.Format(
                "Select Count(1) From KyMtDsRegister Where KyMtDsDescriber Like '%s'%s%s And %s",
                inside.pattern.Cstr(), inside.escape, narrowing.Cstr(), kWholeOnly);
            bool any = false;
            TavoString error;
            if (!mt::CheckRows(storeConnection, statement, any, error)) {
                SetError(error);
                return 0;
            }
            if (!any) return 1;
            // KyMtTableName lets GetItemValue and SetItemValue work on the records.
            statement.Format(
                "Select KyMtDsType,KyMtConnectName,KyMtTableName From KyMtDSRegister Where "
                "KyMtDsDescriber Like '%s'%s%s And %s",
                whole.pattern.Cstr(), whole.escape, narrowing.Cstr(), kWholeOnly);
            return CollectDsRegisterRows(statement, __LINE__, mt::DsRegisterColumns::kTable,
                                         record, records);
        };
        if (!candidates.IsEmpty()) {
            const unsigned char found = collect(TavoString(" And ") + candidates);
            if (found || !LastOperationFailed()) return found;
            // The index is gone since the store was opened (another program
            // dropped it): the Like alone answers from now on.
            addedSchema.registerDescribers = false;
            ClearError();
        }
        return collect(TavoString());
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

bool ZrMetaDatabase::DatasourcesOfTables(const std::vector<TavoString>& tables,
                                         TavoArray<ZrDsMetaData>& records) {
    // A few are read by their tables through the register's index, many
    // from one listing; only those whose document is stored whole count.
    if (tables.size() <= kTablesReadOneByOne) {
        for (const TavoString& table : tables) {
            ZrDsMetaData record;
            // A name that is no plain table name is no registration of the library's.
            if (!mt::IsPlainName(table)) continue;
            if (MetaDataQueryDsOfTable(table, record)) {
                if (record.registerState == 1) records.Add(record);
            } else if (LastOperationFailed()) {
                return false;
            }
        }
        return true;
    }
    std::set<std::string> wanted;
    for (const TavoString& table : tables) wanted.insert(dialect->ExactKey(table));
    TavoArray<ZrDsMetaData> all;
    if (!MetaDataQueryDsAll(all)) return false;
    for (const ZrDsMetaData& record : all)
        if (record.registerState == 1 && wanted.count(dialect->ExactKey(record.tableName)))
            records.Add(record);
    return true;
}

unsigned char ZrMetaDatabase::MtQueryWithBounds(ZrMtQueryDsDef& queryDef,
                                               TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        const bool intersects = queryDef.queryType == kIntersectsQuery;
        if ((queryDef.queryType != kBoundsQuery && !intersects) || !RequireStore()) return 0;
        const TAVO::TavoRect2D& bounds = queryDef.bounds;
        if (!IsFinite(bounds)) {
            SetError(ZrMtErrorCode::Refused, "bounds not finite");
            return 0;
        }
        if (intersects && (bounds.left > bounds.right || bounds.bottom > bounds.top)) {
            SetError(ZrMtErrorCode::Refused,
                     "bounds out of order: left beyond right or bottom above top");
            return 0;
        }
        // The register holds no extent for a datasource: it is derived on
        // every query from the registers and rows as they are. The store
        // compares the datasets' extents together, so that only the tables
        // that match come back.
        std::vector<TavoString> hits;
        TavoString error;
        bool extentsRead = mt::ReadTablesByDatasetExtent(
            storeConnection, dialect->TextCollation(), addedSchema.datasourceExtents, bounds,
            intersects, hits, error);
        if (!extentsRead && addedSchema.datasourceExtents) {
            // The table is gone since the store was opened (another program
            // dropped it): the register alone answers from now on.
            addedSchema.datasourceExtents = false;
            hits.clear();
            extentsRead = mt::ReadTablesByDatasetExtent(storeConnection, dialect->TextCollation(),
                                                        false, bounds, intersects, hits, error);
        }
        if (!extentsRead) {
            SetError("cannot search the datasets' extents: " + error);
            return 0;
        }
        // Those without datasets are placed by their own document.
        std::vector<TavoString> undivided, documented;
        if (!mt::ReadTablesWithoutDatasets(storeConnection, dialect->TextCollation(), undivided,
                                           error)) {
            SetError("cannot read the datasource register: " + error);
            return 0;
        }
        for (const TavoString& table : undivided)
            if (mt::IsPlainName(table)) documented.push_back(table);
        std::map<std::string, mt::GeoBox> byDocument;
        if (!mt::ReadDocumentExtents(storeConnection, documented, byDocument, error)) {
            SetError("cannot read the datasources' bounding boxes: " + error);
            return 0;
        }
        for (const auto& [table, box] : byDocument)
            if (intersects ? mt::Meets(box, bounds) : mt::Holds(box, bounds))
                hits.push_back(table.c_str());
        TavoArray<ZrDsMetaData> found;
        if (!DatasourcesOfTables(hits, found)) return 0;
        records = found;
        return 1;
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

}  // namespace ZRK
