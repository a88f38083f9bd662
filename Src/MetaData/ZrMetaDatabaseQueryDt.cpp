#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtCondition.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrMtIdentity.h"
#include "ZrMtLabelStatement.h"
#include "ZrMtTextIndex.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoRect2D;
using TAVO::TavoString;

namespace {

constexpr int kLabelQuery = ZrMtDtQuery::kLabel;
constexpr int kBoundsQuery = ZrMtDtQuery::kContains;
constexpr int kRecordCountQuery = ZrMtDtQuery::kRecordCount;
constexpr int kTypeQuery = ZrMtDtQuery::kType;
constexpr int kIntersectsQuery = ZrMtDtQuery::kIntersects;
constexpr int kLabelEverywhereQuery = ZrMtDtQuery::kLabelEverywhere;

// Past this many datasources, their identities are read from the register by
// their tables' names in one statement (or whole, past mt::kTablesReadByName)
// rather than one statement each.
constexpr std::size_t kIdentityLookups = 8;

// Searches find only documents stored whole: the rows of an import that did
// not finish would pass for a document.
constexpr const char* kWholeOnly = "KyMtState = 1";

constexpr const char* kConditionRefused =
    "condition refused: only comparisons over the dataset register's columns are accepted";

bool IsFinite(const TavoRect2D& bounds) {
    return std::isfinite(bounds.left) && std::isfinite(bounds.top) && std::isfinite(bounds.right) &&
           std::isfinite(bounds.bottom);
}

// A row of the bounds statement, kept until its cursor is closed.
struct BoundsRow {
    TavoString table;
    ZrDtMetaData record;
};

// The data name of every row that statement selects, duplicates kept.
bool ReadDataNames(const mt::Select& select, std::vector<TavoString>& names, TavoString& error) {
    // As wide as the column: a name cut here would miss its register row.
    mt::TextBuffer<mt::kNameWidth + 1> name;
    return mt::ForEachRow(select, name, [&] { names.push_back(name.Text()); }, error);
}

// The dataset names of each table's rows the statement (pairs of table and
// name) gives, in the order they came.
bool ReadTablesDataNames(const mt::Select& select,
                         std::map<std::string, std::vector<TavoString>>& names,
                         TavoString& error) {
    mt::TableAndName columns;
    return mt::ForEachRow(
        select, columns, [&] { names[columns.table.Text().Str()].push_back(columns.name.Text()); },
        error);
}

// Every row of the bounds statement, each record a copy of base with the
// row's register values. Rows read before a database error stay in rows.
bool ReadBoundsRows(const mt::Select& select, const ZrDtMetaData& base,
                    std::vector<BoundsRow>& rows, TavoString& error) {
    mt::DtRegisterColumns columns(mt::DtRegisterColumns::kTable | mt::DtRegisterColumns::kName |
                                  mt::DtRegisterColumns::kType | mt::DtRegisterColumns::kState);
    ZrDtMetaData record = base;
    return mt::ForEachRow(
        select, columns,
        [&] {
            columns.CopyTo(record);
            rows.push_back({columns.Table(), record});
        },
        error);
}

// How the label statement pairs an item's row with its dataset's register
// row (r): exactly by name, as ExactMatch compares, a NULL data name taken as
// the empty name.
TavoString DataNameJoin(const TavoString& table, const mt::Dialect& dialect) {
    TavoString condition;
    condition.Format("r.KyMtDtName = Coalesce(%s.KyMtDataName,'')%s", table.Cstr(),
                     dialect.TextCollation());
    return condition;
}

// The rows of the label statement, in item order: one record per matching
// item whose dataset is registered, from the first register row paired with
// it. Numbers the register leaves NULL keep the previous record's values.
bool ReadLabelMatches(const mt::Select& select, ZrDtMetaData& record,
                      TavoArray<ZrDtMetaData>& records, TavoString& error) {
    struct Columns {
        mt::IntBuffer itemId;
        mt::TextBuffer<mt::kNameWidth + 1> name;
        mt::DtRegisterColumns numbers{mt::DtRegisterColumns::kType};
        void Define(ZrODBCCICursor& cursor) {
            itemId.Define(cursor);
            name.Define(cursor, 2);
            numbers.Define(cursor, 3);
        }
        void Clear() {
            name.Clear();
            numbers.Clear();
        }
    } columns;
    bool first = true;
    int lastItem = 0;
    return mt::ForEachRow(
        select, columns,
        [&] {
            // A dataset registered twice pairs its item with both rows.
            if (!first && columns.itemId.Value() == lastItem) return;
            first = false;
            lastItem = columns.itemId.Value();
            record.dataName = columns.name.Text();
            columns.numbers.CopyTo(record);
            records.Add(record);
        },
        error);
}

// A coordinate as the bounds statements write it ("%.16f") and the store
// reads it back: the candidates are asked for with the very values the
// comparisons use, so that they hold whatever the comparisons hold.
double AsWritten(double value) {
    const int length = std::snprintf(nullptr, 0, "%.16f", value);
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), "%.16f", value);
    return std::strtod(text.data(), nullptr);
}

// How a bounds query relates a dataset's extent to the rectangle: the
// extent's lower x edge at most minXAtMost, its upper x edge at least
// maxXAtLeast, and so for y, edges included. The comparisons and the
// candidates (the dialect's ExtentCandidates) are both written from these.
struct ExtentLimits {
    double minXAtMost, maxXAtLeast, minYAtMost, maxYAtLeast;
};

struct BoundsRelation {
    ExtentLimits (*limits)(const TavoRect2D& bounds);
    // Whether a rectangle whose edges are out of order is refused.
    bool ordered;
    // Whether the rows are counted before they are read.
    bool countFirst;
};

// Contains: the extent holds the rectangle, so its lower edges are at most
// the rectangle's left and bottom, its upper ones at least its right and top.
const BoundsRelation kContains = {
    [](const TavoRect2D& b) { return ExtentLimits{b.left, b.right, b.bottom, b.top}; }, false,
    true};

// Intersects: the extent meets the rectangle (an extent that only touches it
// shares its edge), so its lower edges are at most the rectangle's upper
// ones, its upper edges at least the rectangle's lower ones. A rectangle
// whose edges are out of order intersects nothing, and must not be read as
// its mirror image. No count first: a count that fails reads as none, and a
// failing store must not pass for an empty answer.
const BoundsRelation kIntersects = {
    [](const TavoRect2D& b) { return ExtentLimits{b.right, b.left, b.top, b.bottom}; }, true,
    false};

// The register rows within the limits.
TavoString WithinLimits(const ExtentLimits& limits) {
    TavoString restriction;
    restriction.Format("KyLeft <= %.16f And KyRight >= %.16f And KyBottom <= %.16f And "
                       "KyTop >= %.16f",
                       limits.minXAtMost, limits.maxXAtLeast, limits.minYAtMost,
                       limits.maxYAtLeast);
    return restriction;
}

}  // namespace

TavoArray<ZrDtMetaData> ZrMetaDatabase::MetaDataQueryDt(ZrMtQueryDtDef& queryDef) {
    TavoArray<ZrDtMetaData> records;
    ClearError();
    switch (queryDef.queryType) {
        case kLabelQuery: MtQueryWithLabel(queryDef, records); break;
        case kBoundsQuery: MtQueryWithBounds(queryDef, records); break;
        case kRecordCountQuery: MtQueryWithRecordCount(queryDef, records); break;
        case kTypeQuery: MtQueryWithDtType(queryDef, records); break;
        case kIntersectsQuery: MtQueryWithIntersectingBounds(queryDef, records); break;
        case kLabelEverywhereQuery: MtQueryWithLabelEverywhere(queryDef, records); break;
        default: break;
    }
    return records;
}

unsigned char ZrMetaDatabase::MtQueryWithLabel(ZrMtQueryDtDef& queryDef,
                                               TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kLabelQuery || !RequireStore()) return 0;
        if (queryDef.labelName.IsEmpty() || queryDef.labelValue.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "label name or value empty");
            return 0;
        }
        const bool narrowed = !queryDef.condition.IsEmpty();
        if (narrowed && !mt::IsRegisterCondition(queryDef.condition)) {
            SetError(ZrMtErrorCode::Refused, kConditionRefused);
            return 0;
        }
        // A datasource never registered has no table to search: no match.
        bool registered = false;
        TavoString table = LookUpMtTableName(queryDef.connection, registered);
        if (LastOperationFailed()) return 0;
        if (!registered) return 1;
        if (!mt::IsPlainName(table)) return 0;

        const bool literal = queryDef.literalText != 0;
        const mt::LabelStatement label(*dialect, queryDef.labelName, queryDef.labelValue, literal,
                                       mt::LabelStatement::Rows::Datasets);
        // The rows the text index gives as candidates, where it serves; the
        // whole-text condition decides among them.
        const TavoString wholeText = label.WholeText(
            table, addedSchema.exactContent,
            dialect->TextCandidates(*storeConnection, table, queryDef.labelValue, literal,
                                    addedSchema.exactContent));
        // Where the store's index serves each half on its own (PostgreSQL),
        // the whole-text condition may instead split in two.
        std::vector<TavoString> branches =
            dialect->TextBranches(*storeConnection, table, queryDef.labelValue, literal,
                                  label.Value(), addedSchema.exactContent);
        const bool split = !branches.empty();
        if (!split) branches.push_back(wholeText);
        const auto eachBranch = [&](const TavoString& columns, const TavoString& from,
                                    const TavoString& narrowing) {
            std::vector<TavoString> selects;
            for (const TavoString& branch : branches)
                selects.push_back(label.Select(columns, from, branch, narrowing));
            return mt::LabelStatement::Joined(selects, " Union ");
        };
        TavoString statement =
            split ? "Select Count(1) From (" + eachBranch(table + ".KyRID", table, TavoString()) +
                        ") u"
                  : label.Select("Count(1)", table, wholeText);
        bool any = false;
        if (!CheckCount(statement, any)) return 0;
        if (!any) return 1;

        records.RemoveAll();
        ZrDtMetaData record;
        record.tableName = table;
        if (dialect->BatchesReads()) {
            TavoString identity = GetConnectionStr(table);
            record.connection = RegisteredConnection(table, identity);
            LendStore(record, mt::kDatasetRecord);
            // Union drops only rows equal in every column: an item matching
            // both ways comes once, as from the one condition they split.
            TavoString columns, joined;
            columns.Format("%s.KyRID,KyMtDataName,r.KyMtDtType,r.KyRecordCount,r.KyLeft,"
                           "r.KyRight,r.KyTop,r.KyBottom",
                           table.Cstr());
            joined.Format("%s Join KyMtRegister r On %s And %s And r.%s", table.Cstr(),
                          dialect->ExactMatch("r.KyMtTableName", table).Cstr(),
                          DataNameJoin(table, *dialect).Cstr(), kWholeOnly);
            statement = eachBranch(columns, joined,
                                   narrowed ? TavoString(" And (") + queryDef.condition + ")"
                                            : TavoString());
            TavoString order;
            if (split)
                order = " Order By 1";
            else
                order.Format(" Order By %s.KyRID", table.Cstr());
            statement += order;
            TavoString error;
            if (!ReadLabelMatches({storeConnection, statement, __LINE__}, record, records, error)) {
                SetError(error);
                return 0;
            }
            return records.IsEmpty() ? 0 : 1;
        }

        // One name per matching item: a dataset with two matching items is
        // listed twice.
        std::vector<TavoString> names;
        statement = label.Select("KyMtDataName", table, wholeText);
        TavoString error;
        if (!ReadDataNames({storeConnection, statement, __LINE__}, names, error)) {
            SetError(error);
            return 0;
        }
        if (names.empty()) return 0;

        TavoString identity = GetConnectionStr(table);
        record.connection = RegisteredConnection(table, identity);
        LendStore(record, mt::kDatasetRecord);
        const TavoString tablePattern = dialect->ExactPattern(table);
        // Shared by all the names: a NULL number keeps the previous value.
        mt::DtRegisterColumns columns(mt::DtRegisterColumns::kType);
        for (const TavoString& name : names) {
            // The name comes from the store: matched exactly, so that "a_1"
            // never takes the register row of "ab1". The condition is
            // bracketed so that an Or in it cannot reach other rows.
            statement.Format(
                "Select KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom From KyMtRegister "
                "Where KyMtDtName Like '%s'%s And KyMtTableName Like '%s'%s And %s",
                dialect->ExactPattern(name).Cstr(), mt::kLikeEscape, tablePattern.Cstr(),
                mt::kLikeEscape, kWholeOnly);
            if (narrowed) statement += TavoString(" And (") + queryDef.condition + ")";
            bool found = false;
            if (!mt::ReadFirstRow({storeConnection, statement, __LINE__}, columns, found, error)) {
                SetError(error);
                return 0;
            }
            if (!found) continue;
            record.dataName = name;
            columns.CopyTo(record);
            records.Add(record);
        }
        return records.IsEmpty() ? 0 : 1;
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithLabelEverywhere(ZrMtQueryDtDef& queryDef,
                                                         TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kLabelEverywhereQuery || !RequireStore()) return 0;
        if (queryDef.labelName.IsEmpty() || queryDef.labelValue.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "label name or value empty");
            return 0;
        }
        const TavoArray<TavoString> tables = GetAllMtTableNames();
        if (LastOperationFailed()) return 0;
        records.RemoveAll();
        const bool literal = queryDef.literalText != 0;
        const mt::LabelStatement label(*dialect, queryDef.labelName, queryDef.labelValue, literal,
                                       mt::LabelStatement::Rows::Datasets);
        // The name stands unquoted as a table: a register row holding
        // anything else is not the library's and is passed over.
        // The catalogue index leaves out the tables it holds whose datasets'
        // documents cannot match, and names the datasets that can.
        mt::CatalogueMatches matches(*dialect);
        if (addedSchema.catalogue) {
            TavoString ignored;
            matches.Find(*storeConnection, queryDef.labelValue, literal, false, ignored);
        }
        std::vector<TavoString> plain;
        bool passedOver = false;
        for (const TavoString& table : tables) {
            if (!mt::IsPlainName(table)) continue;
            if (matches.PassesOver(table))
                passedOver = true;
            else
                plain.push_back(table);
        }
        // The registered datasets of the tables searched, by table and exact
        // name: the rows name their dataset, the register gives its values.
        TavoString restriction(kWholeOnly);
        const bool namesTables = passedOver && plain.size() <= mt::kTablesReadByName;
        if (namesTables) {
            std::vector<std::string> names;
            for (const TavoString& table : plain) names.push_back(table.Str());
            const std::vector<TavoString> lists =
                mt::QuotedNameLists(names, mt::kTablesPerStatement);
            restriction += TavoString(" And KyMtTableName") + dialect->TextCollation() + " In (" +
                           (lists.empty() ? TavoString("''") : lists.front()) + ")";
        }
        TavoArray<ZrDtMetaData> every;
        if (!CollectDatasetsWhere(restriction, every, namesTables)) return 0;
        std::map<std::pair<std::string, std::string>, int> registered;
        for (int i = 0; i < every.GetSize(); ++i)
            registered.emplace(std::make_pair(every[i].tableName.Str(), every[i].dataName.Str()), i);
        const std::set<std::string> indexed =
            dialect->TablesWithTextIndex(*storeConnection, addedSchema.exactContent);
        const bool searched = mt::ForEachTableBatch(plain.size(), [&](std::size_t first,
                                                                      std::size_t end) {
            const TavoString statement =
                label.EachTable(plain, first, end, ",KyMtDataName", [&](const TavoString& table) {
                    return label.WholeText(
                               table, addedSchema.exactContent,
                               indexed.count(mt::Lowered(table))
                                   ? dialect->TextCandidates(*storeConnection, table,
                                                             queryDef.labelValue, literal,
                                                             addedSchema.exactContent)
                                   : TavoString()) +
                           matches.DatasetNarrowing(table);
                });
            std::map<std::string, std::vector<TavoString>> names;
            TavoString error;
            if (!ReadTablesDataNames({storeConnection, statement, __LINE__}, names, error)) {
                SetError(error);
                return false;
            }
            for (std::size_t i = first; i < end; ++i) {
                const auto own = names.find(plain[i].Str());
                if (own == names.end()) continue;
                for (const TavoString& name : own->second) {
                    const auto found = registered.find({plain[i].Str(), name.Str()});
                    if (found != registered.end()) records.Add(every[found->second]);
                }
            }
            return true;
        });
        return searched ? 1 : 0;
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithBounds(ZrMtQueryDtDef& queryDef,
                                                TavoArray<ZrDtMetaData>& records) {
    return QueryByBounds(queryDef, kBoundsQuery, records);
}

unsigned char ZrMetaDatabase::MtQueryWithIntersectingBounds(ZrMtQueryDtDef& queryDef,
                                                            TavoArray<ZrDtMetaData>& records) {
    return QueryByBounds(queryDef, kIntersectsQuery, records);
}

unsigned char ZrMetaDatabase::QueryByBounds(ZrMtQueryDtDef& queryDef, int queryType,
                                            TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != queryType || !RequireStore()) return 0;
        const BoundsRelation& relation = queryType == kBoundsQuery ? kContains : kIntersects;
        const TavoRect2D& bounds = queryDef.bounds;
        // "%.16f" writes no literal the store can read for these.
        if (!IsFinite(bounds)) {
            SetError(ZrMtErrorCode::Refused, "bounds not finite");
            return 0;
        }
        if (relation.ordered && (bounds.left > bounds.right || bounds.bottom > bounds.top)) {
            SetError(ZrMtErrorCode::Refused,
                     "bounds out of order: left beyond right or bottom above top");
            return 0;
        }
        // The candidates are asked for only where the store has its extent
        // structure, with the very values the comparisons use.
        const ExtentLimits limits = relation.limits(bounds);
        const TavoString candidates =
            addedSchema.registerBounds
                ? dialect->ExtentCandidates(
                      AsWritten(limits.minXAtMost), AsWritten(limits.maxXAtLeast),
                      AsWritten(limits.minYAtMost), AsWritten(limits.maxYAtLeast))
                : TavoString();
        return CollectDatasetsInBounds(WithinLimits(limits) + " And " + kWholeOnly, candidates,
                                       relation.countFirst, records);
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::CollectDatasetsInBounds(const TavoString& restriction,
                                                      const TavoString& candidates,
                                                      bool countFirst,
                                                      TavoArray<ZrDtMetaData>& records) {
    const auto collect = [&](const TavoString& where) -> unsigned char {
        records.RemoveAll();
        if (countFirst) {
            TavoString count;
            count.Format("Select Count(1) From KyMtRegister Where %s", where.Cstr());
            bool any = false;
            if (!CheckCount(count, any)) return 0;
            if (!any) return 1;
            return CollectDatasetsWhere(where, records) && !records.IsEmpty() ? 1 : 0;
        }
        return CollectDatasetsWhere(where, records);
    };
    if (!candidates.IsEmpty()) {
        const unsigned char found = collect(restriction + " And " + candidates);
        if (found || !LastOperationFailed()) return found;
        // The structure is gone since the store was opened (another program
        // dropped it): the comparisons alone answer from now on.
        addedSchema.registerBounds = false;
        ClearError();
    }
    return collect(restriction);
}

unsigned char ZrMetaDatabase::CollectDatasetsWhere(const TavoString& restriction,
                                                   TavoArray<ZrDtMetaData>& records,
                                                   bool namesTables) {
    records.RemoveAll();
    TavoString statement("Select KyMtTableName,KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,"
                         "KyTop,KyBottom,KyMtState From KyMtRegister");
    if (!restriction.IsEmpty()) statement += TavoString(" Where ") + restriction;

    ZrDtMetaData record;
    LendStore(record, mt::kDatasetRecord);
    std::vector<BoundsRow> rows;
    TavoString error;
    const bool complete = ReadBoundsRows({storeConnection, statement, __LINE__}, record, rows, error);
    if (!complete) SetError(error);
    // The identities are read only now, with the row cursor closed: once per
    // datasource, or all in one statement when the rows span many.
    std::map<std::string, TavoDsConnection> connections;
    std::map<std::string, bool> tables;
    for (const BoundsRow& row : rows) tables[row.table.Str()] = true;
    if (restriction.IsEmpty() || tables.size() > mt::kTablesReadByName) {
        ReadAllConnections(connections);
    } else if (namesTables || tables.size() > kIdentityLookups) {
        std::vector<std::string> names;
        for (const auto& table : tables) names.push_back(table.first);
        ReadConnectionsOf(names, connections);
    }
    for (BoundsRow& row : rows) {
        auto known = connections.find(row.table.Str());
        if (known == connections.end()) {
            TavoString identity = GetConnectionStr(row.table);
            known = connections.emplace(row.table.Str(), RegisteredConnection(row.table, identity))
                        .first;
        }
        row.record.connection = known->second;
        row.record.tableName = row.table;
        records.Add(row.record);
    }
    // A failed identity lookup leaves its message as the last error.
    return complete && !LastOperationFailed() ? 1 : 0;
}

void ZrMetaDatabase::ReadAllConnections(std::map<std::string, TavoDsConnection>& connections) {
    ReadConnectionsIn(TavoString(), connections);
}

void ZrMetaDatabase::ReadConnectionsOf(const std::vector<std::string>& tables,
                                       std::map<std::string, TavoDsConnection>& connections) {
    for (const TavoString& list : mt::QuotedNameLists(tables, mt::kTablesPerStatement)) {
        ReadConnectionsIn(list, connections);
        if (LastOperationFailed()) return;
    }
}

void ZrMetaDatabase::ReadConnectionsIn(const TavoString& tableList,
                                       std::map<std::string, TavoDsConnection>& connections) {
    mt::DsRegisterColumns columns(mt::DsRegisterColumns::kTable);
    const std::map<std::string, TavoDsConnection> kept = RegisteredConnections(tableList);
    TavoString statement("Select KyMtDsType,KyMtConnectName,KyMtTableName From KyMtDSRegister");
    // Compared as the names are written (binary), as the map below finds them.
    if (!tableList.IsEmpty()) statement += TavoString(" Where KyMtTableName In (") + tableList + ")";
    ZrDsMetaData row;
    TavoString error;
    const bool complete = mt::ForEachRow(
        {storeConnection, statement, __LINE__},
        columns,
        [&] {
            columns.CopyTo(row);
            const auto fields = kept.find(row.tableName.Str());
            connections[row.tableName.Str()] =
                fields != kept.end() ? fields->second : mt::ParseIdentity(row.connectName);
        },
        error);
    if (!complete) SetError(error);
}

unsigned char ZrMetaDatabase::MetaDataQueryDtAll(TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        records.RemoveAll();
        if (!RequireStore()) return 0;
        return CollectDatasetsWhere(TavoString(), records);
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MetaDataQueryDtEntries(std::vector<ZrMtCatalogueEntry>& entries) {
    try {
        ClearError();
        entries.clear();
        if (!RequireStore()) return 0;
        mt::TableNameAndNumber columns;
        // As CollectDatasetsWhere reads them for MetaDataQueryDtAll.
        const TavoString statement("Select KyMtTableName,KyMtDtName,KyMtState From KyMtRegister");
        TavoString error;
        const bool read = mt::ForEachRow({storeConnection, statement, __LINE__}, columns,
                                         [&] {
                                             entries.push_back({columns.texts.table.Text(),
                                                                false,
                                                                columns.texts.name.Text(),
                                                                columns.number == 1});
                                         },
                                         error);
        if (!read) SetError(error);
        return read ? 1 : 0;
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithRecordCount(ZrMtQueryDtDef& queryDef,
                                                     TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kRecordCountQuery || !RequireStore()) return 0;
        if (queryDef.condition.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "condition empty");
            return 0;
        }
        const TavoString restriction = TavoString("KyRecordCount ") + queryDef.condition;
        if (!mt::IsRegisterCondition(restriction)) {
            SetError(ZrMtErrorCode::Refused, kConditionRefused);
            return 0;
        }
        records.RemoveAll();
        TavoString table = GetMtTableName(queryDef.connection);
        if (LastOperationFailed()) return 0;
        const TavoString tableMatch = dialect->ExactMatch("KyMtTableName", table);
        // Bracketed so that an Or in the condition stays within this datasource.
        TavoString statement;
        statement.Format("Select Count(1) From KyMtRegister Where %s And (%s) And %s",
                         tableMatch.Cstr(), restriction.Cstr(), kWholeOnly);
        bool any = false;
        if (!CheckCount(statement, any)) return 0;
        if (!any) return 1;
        statement.Format(
            "Select KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom From "
            "KyMtRegister Where %s And (%s) And %s%s",
            tableMatch.Cstr(), restriction.Cstr(), kWholeOnly, dialect->RegisterRowOrder());

        ZrDtMetaData record;
        record.connection = queryDef.connection;
        record.tableName = table;
        LendStore(record, mt::kDatasetRecord);
        return CollectDtRegisterRows(statement, __LINE__,
                                     mt::DtRegisterColumns::kName | mt::DtRegisterColumns::kType,
                                     record, records);
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

unsigned char ZrMetaDatabase::MtQueryWithDtType(ZrMtQueryDtDef& queryDef,
                                                TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (queryDef.queryType != kTypeQuery || !RequireStore()) return 0;
        records.RemoveAll();
        TavoString table = GetMtTableName(queryDef.connection);
        if (LastOperationFailed()) return 0;
        const TavoString tableMatch = dialect->ExactMatch("KyMtTableName", table);
        TavoString statement;
        statement.Format("Select Count(1) From KyMtRegister Where %s And KyMtDtType = %d And %s",
                         tableMatch.Cstr(), queryDef.dtType, kWholeOnly);
        bool any = false;
        if (!CheckCount(statement, any)) return 0;
        if (!any) return 1;
        statement.Format(
            "Select KyMtDtName,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom From KyMtRegister Where "
            "%s And KyMtDtType = %d And %s%s",
            tableMatch.Cstr(), queryDef.dtType, kWholeOnly, dialect->RegisterRowOrder());

        ZrDtMetaData record;
        record.connection = queryDef.connection;
        record.tableName = table;
        record.dtType = queryDef.dtType;
        LendStore(record, mt::kDatasetRecord);
        return CollectDtRegisterRows(statement, __LINE__, mt::DtRegisterColumns::kName, record,
                                     records);
    } catch (...) {
        ReportException("querying");
        return 0;
    }
}

}  // namespace ZRK
