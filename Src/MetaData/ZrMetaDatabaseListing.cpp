/*
 * Turns rows of the two metadata registers into datasource and dataset records that can go on
 * working with the store they came from. A query method clears the last error, checks the store,
 * builds a statement through the dialect and has a column object bound to the cursor. One record
 * serves as a prototype: LendStore and the caller fill what the rows share, then CopyTo overwrites
 * the selected columns before a copy goes into the result array. A record's connection comes from
 * the kept connection fields where there are some, otherwise from parsing the identity string.
 * Since 0 may mean either failure or nothing found, callers tell the two apart through
 * LastOperationFailed.
 */
#include <algorithm>
#include <vector>

#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtIdentity.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoArray;
using TAVO::TavoDsConnection;
using TAVO::TavoString;

namespace {

// A register row's columns (registerColumns of them), then whether its
// datasource's kept connection fields are there and those fields, read by a
// left join in the same statement (what RegisteredConnection reads alone).
template <typename RegisterColumns>
struct WithConnectionFields {
    // The columns argument must equal the number of register columns selected before the joined
    // tail, because the positions of the tail are counted from it.
    WithConnectionFields(RegisterColumns& registerRow, int columns)
        : row(registerRow), registerColumns(columns) {}

    // A reference, because callers read the row through their own column object with CopyTo after
    // fetching; that object must outlive this one.
    RegisterColumns& row;
    int registerColumns;
    int kept = 0;
    int indicator = 0;
    mt::ConnectionColumns fields;

    // Binds in select-list order. With 5 register columns, the flag is column 6 and the connection
    // fields start at column 7; with 8 they are 9 and 10.
    void Define(ZrODBCCICursor& cursor) {
        row.Define(cursor);
        cursor.DefineByPos(registerColumns + 1, &kept, sizeof kept, &indicator, ZR_ODBC_INT);
        fields.Define(cursor, registerColumns + 2);
    }
    // The flag is reset together with the columns, so that a value from an earlier row cannot make
    // Connection choose fields that are not there.
    void Clear() {
        row.Clear();
        kept = 0;
        fields.Clear();
    }
    // Also usable when the statement had no join: Define was then never called, kept still has its
    // initial 0, and the identity is parsed.
    TavoDsConnection Connection(const TavoString& identity) const {
        return kept ? fields.Connection() : mt::ParseIdentity(identity);
    }
};

// The select list's tail and the join that give WithConnectionFields its
// columns: the fields row of the table tableColumn names (a column or "?").
TavoString ConnectionFieldsColumns() {
    TavoString columns;
    // The leading comma lets the text follow a finished select list directly. The Case yields 0
    // for a register row that the left join found no partner for.
    columns.Format(",Case When c.KyMtTableName Is Null Then 0 Else 1 End,%s", mt::kConnectionColumns);
    return columns;
}

// The left join keeps register rows that have no fields row. When tableColumn is "?", its
// parameter must be bound before those of the Where clause, which comes later in the text.
TavoString ConnectionFieldsJoin(const char* tableColumn) {
    TavoString join;
    join.Format(" Left Join %s c On c.KyMtTableName = %s", mt::kConnectionTable, tableColumn);
    return join;
}

}  // namespace

// Call this before CopyTo when the row's state is selected: it sets registerState to 1 and would
// otherwise overwrite the state just read.
void ZrMetaDatabase::LendStore(ZrMetaData& record, int recordKind) {
    record.storeConnection = storeConnection;
    record.storeDialect = storeType;
    record.dialect = dialect;
    record.exactContent = addedSchema.exactContent;
    record.catalogue = addedSchema.catalogue;
    record.recordKind = recordKind;
    // Searches give documents stored whole only; a listing reads each row's state.
    record.registerState = 1;
}

// A null map and an empty map differ: null makes RegisteredConnection look up this one record,
// while an empty map means the fields were already sought and the identity has to do.
void ZrMetaDatabase::AddDsRecord(ZrDsMetaData& record, TavoArray<ZrDsMetaData>& records,
                                 const std::map<std::string, TavoDsConnection>* known) {
    if (known) {
        const auto kept = known->find(record.tableName.Str());
        record.connection = kept != known->end() ? kept->second
                                                 : mt::ParseIdentity(record.connectName);
    } else {
        record.connection = RegisteredConnection(record.tableName, record.connectName);
    }
    // Set after the lookup, because both branches replace the connection as a whole.
    record.connection.engineType = record.dsType;
    records.Add(record);
}

// The flags in selected must describe the statement's columns; type and identity are read without
// a flag. Callers empty records beforehand, since the result is judged by the whole array. A
// return of 0 without an error means that no row was found.
unsigned char ZrMetaDatabase::CollectDsRegisterRows(const TavoString& statement, int sourceLine,
                                                    int selected, ZrDsMetaData& record,
                                                    TavoArray<ZrDsMetaData>& records) {
    mt::DsRegisterColumns columns(selected);
    std::vector<ZrDsMetaData> rows;
    TavoString error;
    const bool complete = mt::ForEachRow(
        {storeConnection, statement, sourceLine}, columns,
        [&] {
            // Only the selected columns change, so values the caller put into the record, such as
            // a describer it searched for, reach the copies too.
            columns.CopyTo(record);
            rows.push_back(record);
        },
        error);
    // The fields kept for the rows' datasources, read once the cursor is
    // closed: by their tables' names for a few rows (a query's), whole for
    // many (a listing's).
    std::map<std::string, TavoDsConnection> known;
    if (rows.size() > mt::kTablesReadByName) {
        known = RegisteredConnections();
    } else {
        std::vector<std::string> tables;
        for (const ZrDsMetaData& row : rows) tables.push_back(row.tableName.Str());
        // The names go out in lists of at most kTablesPerStatement, and the results are merged
        // into one map; insert leaves an entry that is already there as it is.
        for (const TavoString& list : mt::QuotedNameLists(tables, mt::kTablesPerStatement))
            for (auto& kept : RegisteredConnections(list)) known.insert(kept);
    }
    // Runs before the check for completeness, so rows read before a failure are still handed over,
    // along with the error and a return of 0.
    for (ZrDsMetaData& row : rows) AddDsRecord(row, records, &known);
    if (!complete) {
        SetError(error);
        return 0;
    }
    return records.IsEmpty() ? 0 : 1;
}

// Datasets of one table share one connection, which the caller has already put into the record.
// Rows can therefore be added while the cursor is open, with no second read as for datasources.
unsigned char ZrMetaDatabase::CollectDtRegisterRows(const TavoString& statement, int sourceLine,
                                                    int selected, ZrDtMetaData& record,
                                                    TavoArray<ZrDtMetaData>& records) {
    mt::DtRegisterColumns columns(selected);
    TavoString error;
    const bool complete = mt::ForEachRow(
        {storeConnection, statement, sourceLine}, columns,
        [&] {
            columns.CopyTo(record);
            records.Add(record);
        },
        error);
    if (!complete) {
        SetError(error);
        return 0;
    }
    return records.IsEmpty() ? 0 : 1;
}

// Lists rows whatever their state, so a caller that wants only whole documents must check
// registerState, as DatasourcesOfTables does.
unsigned char ZrMetaDatabase::MetaDataQueryDsAll(TavoArray<ZrDsMetaData>& records) {
    try {
        ClearError();
        records.RemoveAll();
        if (!RequireStore()) return 0;
        // An empty register lists nothing and succeeds; a count the store
        // could not run is a failure, not an empty register.
        bool any = false;
        TavoString error;
        if (!mt::CheckRows(storeConnection, "Select Count(1) From KyMtDSRegister", any, error)) {
            SetError("cannot list the datasources: " + error);
            return 0;
        }
        // Answered here because CollectDsRegisterRows returns 0 when there are no rows, which
        // would make an empty register look like a failure.
        if (!any) return 1;

        ZrDsMetaData record;
        LendStore(record, mt::kDatasourceRecord);
        // KyMtTableName lets GetItemValue and SetItemValue work on the records;
        // KyMtState tells a whole document from one whose import did not finish.
        const TavoString statement(
            "Select KyMtDsType,KyMtConnectName,KyMtDsDescriber,KyMtTableName,KyMtState From "
            "KyMtDSRegister");
        return CollectDsRegisterRows(statement, __LINE__,
                                     mt::DsRegisterColumns::kDescriber |
                                         mt::DsRegisterColumns::kTable |
                                         mt::DsRegisterColumns::kState,
                                     record, records);
    } catch (...) {
        ReportException("listing");
        return 0;
    }
}

// Returns 0 when the table has no datasets, unlike the overload taking a datasource record, which
// returns 1 with an empty array. The array is emptied only once the count has found rows; the
// earlier returns leave its contents alone.
unsigned char ZrMetaDatabase::MetaDataQueryDtAll(TavoDsConnection& connection,
                                                 TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        if (!RequireStore()) return 0;
        TavoString table = GetMtTableName(connection);
        if (table.IsEmpty()) return 0;
        // Shared by the count and the listing, so that both apply the same condition.
        const TavoString tableMatch = dialect->ExactMatch("KyMtTableName", table);
        TavoString statement;
        statement.Format("Select Count(1) From KyMtRegister Where %s", tableMatch.Cstr());
        bool any = false;
        TavoString error;
        if (!mt::CheckRows(storeConnection, statement, any, error)) {
            SetError("cannot list the datasets: " + error);
            return 0;
        }
        if (!any) return 0;

        records.RemoveAll();
        ZrDtMetaData record;
        TavoString identity = GetConnectionStr(table);
        // Looked up once, as the rows to come all belong to this table; the identity is the
        // fallback when no fields are kept.
        record.connection = RegisteredConnection(table, identity);
        record.tableName = table;
        LendStore(record, mt::kDatasetRecord);
        statement.Format(
            "Select KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom,KyMtState "
            "From KyMtRegister Where %s",
            tableMatch.Cstr());
        return CollectDtRegisterRows(statement, __LINE__,
                                     mt::DtRegisterColumns::kName | mt::DtRegisterColumns::kType |
                                         mt::DtRegisterColumns::kState,
                                     record, records);
    } catch (...) {
        ReportException("listing");
        return 0;
    }
}

// Returns 0 without an error when the table is not registered, and 0 with one when the name is
// refused or the read fails. The caller's record changes only on success.
unsigned char ZrMetaDatabase::MetaDataQueryDsOfTable(const TavoString& tableName,
                                                     ZrDsMetaData& record) {
    try {
        ClearError();
        if (!RequireStore()) return 0;
        if (!mt::IsPlainName(tableName)) {
            SetError(ZrMtErrorCode::Refused, "not the name of a metadata table: \"" + tableName + "\"");
            return 0;
        }
        // The register row and its kept connection fields in one statement.
        const bool fields = addedSchema.connectionFields;
        TavoString statement;
        // The strings behind these Cstr() calls are temporaries that live until the end of this
        // statement. Storing the pointers in variables first would leave them dangling.
        statement.Format(
            "Select s.KyMtDsType,s.KyMtConnectName,s.KyMtDsDescriber,s.KyMtTableName,s.KyMtState%s "
            "From KyMtDSRegister s%s Where %s",
            fields ? ConnectionFieldsColumns().Cstr() : "",
            fields ? ConnectionFieldsJoin("s.KyMtTableName").Cstr() : "",
            dialect->ExactMatchOfParameter("s.KyMtTableName").Cstr());
        // One parameter is enough with or without the join, because the join here compares with a
        // column and not with "?".
        const std::vector<TavoString> parameters = {dialect->ExactParameter(tableName)};
        mt::DsRegisterColumns columns(mt::DsRegisterColumns::kDescriber |
                                      mt::DsRegisterColumns::kTable |
                                      mt::DsRegisterColumns::kState);
        WithConnectionFields<mt::DsRegisterColumns> joined(columns, 5);
        bool found = false;
        TavoString error;
        const mt::Select select{storeConnection, statement, __LINE__, mt::kStoreSource, &parameters};
        // The bound object must match the select list: joined expects the extra columns, which are
        // absent when the store keeps no connection fields.
        if (!(fields ? mt::ReadFirstRow(select, joined, found, error)
                     : mt::ReadFirstRow(select, columns, found, error))) {
            SetError("cannot read the registration of " + tableName + ": " + error);
            return 0;
        }
        if (!found) return 0;
        // Filled apart from the caller's record and assigned at the end, so no half-filled record
        // is given out.
        ZrDsMetaData read;
        LendStore(read, mt::kDatasourceRecord);
        columns.CopyTo(read);
        read.connection = joined.Connection(read.connectName);
        read.connection.engineType = read.dsType;
        record = read;
        return 1;
    } catch (...) {
        ReportException("listing");
        return 0;
    }
}

// Checks a name taken from a record the caller passes in, and sets the error itself, so callers
// just return 0.
bool ZrMetaDatabase::RequireSourceTable(const ZrDsMetaData& source) {
    if (mt::IsPlainName(source.tableName)) return true;
    SetError(ZrMtErrorCode::Refused,
             "the datasource record names no metadata table: \"" + source.tableName + "\"");
    return false;
}

unsigned char ZrMetaDatabase::MetaDataQueryDtOfName(ZrDsMetaData& source, const TavoString& name,
                                                   TavoArray<ZrDtMetaData>& records) {
    return MetaDataQueryDtOfNames(source, {name}, records);
}

// Empty names are dropped first. Batches append to the same array, which is why it is emptied here
// and not in CollectDatasetsNamed.
unsigned char ZrMetaDatabase::MetaDataQueryDtOfNames(ZrDsMetaData& source,
                                                    const std::vector<TavoString>& names,
                                                    TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        records.RemoveAll();
        if (!RequireStore()) return 0;
        if (!RequireSourceTable(source)) return 0;
        std::vector<TavoString> named;
        for (const TavoString& name : names)
            if (!name.IsEmpty()) named.push_back(name);
        // Turns an index into an iterator, so that a batch from first up to but not including end
        // can be copied: 0 and 3 give names 0, 1 and 2.
        const auto at = [&](std::size_t i) { return named.begin() + static_cast<std::ptrdiff_t>(i); };
        return mt::ForEachTableBatch(named.size(), [&](std::size_t first, std::size_t end) {
                   return CollectDatasetsNamed(source, {at(first), at(end)}, records);
               })
                   ? 1
                   : 0;
    } catch (...) {
        ReportException("listing");
        return 0;
    }
}

// Finding no dataset counts as success; false means the read failed. The caller must have checked
// the source's table name.
bool ZrMetaDatabase::CollectDatasetsNamed(ZrDsMetaData& source, const std::vector<TavoString>& names,
                                          TavoArray<ZrDtMetaData>& records) {
    ZrDtMetaData record;
    record.tableName = source.tableName;
    LendStore(record, mt::kDatasetRecord);
    // Through the (table, name) index, with the datasource's kept connection
    // fields as the other dataset listings give them; the statement's text
    // is the same for every table and every as many names.
    const bool fields = addedSchema.connectionFields;
    TavoString anyName;
    // Two names give "A Or B". The statement puts this in parentheses because And binds tighter
    // than Or; without them, the second name would match in other tables too. A name repeated
    // within the batch still gives its row once.
    for (std::size_t i = 0; i < names.size(); ++i)
        anyName += (i ? " Or " : "") + dialect->ExactMatchOfParameter("d.KyMtDtName");
    TavoString statement;
    statement.Format(
        "Select d.KyMtDtName,d.KyMtDtType,d.KyRecordCount,d.KyLeft,d.KyRight,d.KyTop,"
        "d.KyBottom,d.KyMtState%s From KyMtRegister d%s Where %s And (%s)",
        fields ? ConnectionFieldsColumns().Cstr() : "", fields ? ConnectionFieldsJoin("?").Cstr() : "",
        dialect->ExactMatchOfParameter("d.KyMtTableName").Cstr(), anyName.Cstr());
    // The order follows the question marks in the text: the join, the table, then the names. Two
    // names need four parameters with the join and three without.
    std::vector<TavoString> parameters;
    if (fields) parameters.push_back(source.tableName);
    parameters.push_back(dialect->ExactParameter(source.tableName));
    for (const TavoString& name : names) parameters.push_back(dialect->ExactParameter(name));
    mt::DtRegisterColumns columns(mt::DtRegisterColumns::kName | mt::DtRegisterColumns::kType |
                                  mt::DtRegisterColumns::kState);
    WithConnectionFields<mt::DtRegisterColumns> joined(columns, 8);
    // Serves both reads below. Without the join, joined holds no fields and the connection is
    // parsed from the source's identity.
    const auto add = [&] {
        columns.CopyTo(record);
        record.connection = joined.Connection(source.connectName);
        records.Add(record);
    };
    TavoString error;
    const mt::Select select{storeConnection, statement, __LINE__, mt::kStoreSource, &parameters};
    const bool complete = fields ? mt::ForEachRow(select, joined, add, error)
                                 : mt::ForEachRow(select, columns, add, error);
    // Rows added before the failure stay in the array; the false result and the error mark it as
    // incomplete.
    if (!complete) SetError("cannot read the datasets of " + source.tableName + ": " + error);
    return complete;
}

unsigned char ZrMetaDatabase::MetaDataQueryDtAll(ZrDsMetaData& source,
                                                 TavoArray<ZrDtMetaData>& records) {
    try {
        ClearError();
        records.RemoveAll();
        if (!RequireStore()) return 0;
        if (!RequireSourceTable(source)) return 0;
        ZrDtMetaData record;
        // As the other dataset listings give it: the kept fields alone.
        record.connection = RegisteredConnection(source.tableName, source.connectName);
        record.tableName = source.tableName;
        LendStore(record, mt::kDatasetRecord);
        TavoString statement;
        statement.Format(
            "Select KyMtDtName,KyMtDtType,KyRecordCount,KyLeft,KyRight,KyTop,KyBottom,KyMtState "
            "From KyMtRegister Where %s",
            dialect->ExactMatch("KyMtTableName", source.tableName)
                .Cstr());
        CollectDtRegisterRows(statement, __LINE__,
                              mt::DtRegisterColumns::kName | mt::DtRegisterColumns::kType |
                                  mt::DtRegisterColumns::kState,
                              record, records);
        // The collector's own result is ignored because it is 0 for a table without datasets as
        // well. Here that is a success with an empty array, and only a recorded error gives 0.
        return LastOperationFailed() ? 0 : 1;
    } catch (...) {
        ReportException("listing");
        return 0;
    }
}

}  // namespace ZRK
