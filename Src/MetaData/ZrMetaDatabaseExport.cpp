#include <climits>
#include <cstring>
#include <memory>

#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtCharset.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

constexpr int kNameBuffer = 64;
constexpr int kValueBuffer = 128;
constexpr int kAttribBuffer = 64;

// One fetched row; the sizes count the terminating zero, so longer stored
// texts arrive cut.
struct StoredRow {
    char name[kNameBuffer];
    char value[kValueBuffer];
    char attribNames[kAttribBuffer];
    char attribValues[kAttribBuffer];
    char parentName[kNameBuffer];
    int level;

    void ClearTexts() {
        std::memset(name, 0, sizeof name);
        std::memset(value, 0, sizeof value);
        std::memset(attribNames, 0, sizeof attribNames);
        std::memset(attribValues, 0, sizeof attribValues);
        std::memset(parentName, 0, sizeof parentName);
    }
};

// XML 1.0 cannot carry the C0 controls other than tab, line feed and carriage
// return, nor U+FFFE and U+FFFF, not even as character references: a stored
// text holding them would make the document malformed.
void DropNonXmlCharacters(char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        const unsigned char c = static_cast<unsigned char>(*in);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0xEF && static_cast<unsigned char>(in[1]) == 0xBF &&
            (static_cast<unsigned char>(in[2]) & 0xFE) == 0xBE) {
            in += 2;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
}

// The text before the first "_" of list, taken off the list with the run of
// underscores after it. A list without "_" gives the empty text and stays.
TavoString TakeToken(TavoString& list) {
    const int at = list.Find('_');
    const TavoString token = list.Left(at);
    if (at >= 0) {
        list = list.Mid(at);
        list.TrimLeft("_");
    }
    return token;
}

// The stored lists pair names and values by position, "_" separating both;
// the last name takes whatever is left of the values.
template <typename SetAttribute>
void ForEachAttribute(const char* names, const char* values, SetAttribute set) {
    TavoString nameList(names);
    TavoString valueList(values);
    while (nameList.Find('_') >= 0) {
        const TavoString name = TakeToken(nameList);
        const TavoString value = TakeToken(valueList);
        set(name, value);
    }
    set(nameList, valueList);
}

// Table names stand unquoted in the statement; a register row naming
// anything else must not reach it.
TavoString NotATableName(const TavoString& table) {
    return "the register names no table the store can be asked for: \"" + table + "\"";
}

TavoString DataSourceRowsSql(const TavoString& table) {
    TavoString statement;
    statement.Format("Select KyMtName,KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue,"
                     "KyMtParentName,KyMtLevel From %s Where KyMtnDs = 1 Order by KyRID ASC",
                     table.Cstr());
    return statement;
}

TavoString DatasetRowsSql(const TavoString& table, const TavoString& datasetName) {
    TavoString statement;
    statement.Format("Select KyMtName,KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue,"
                     "KyMtParentName,KyMtLevel From %s Where KyMtDataName Like '%s' "
                     "Order by KyRID ASC",
                     table.Cstr(), mt::Quote(datasetName).Cstr());
    return statement;
}

}  // namespace

TavoString ZrMetaDatabase::ExportMetaData(ZrDataSource* source) {
    try {
        ClearError();
        if (!source || !storeConnection) {
            SetError(source ? "the metadata store is not open" : "no datasource given");
            return TavoString();
        }
        const TavoString table = GetMtTableName(source->GetConnectionInfo());
        if (!mt::IsPlainName(table)) {
            if (!table.IsEmpty()) SetError(NotATableName(table));
            return TavoString();
        }
        TavoString statement = DataSourceRowsSql(table);
        return RebuildDocument(statement);
    } catch (...) {
        SetError("out of memory while exporting");
        return TavoString();
    }
}

TavoString ZrMetaDatabase::ExportMetaData(ZrDataset* dataset) {
    try {
        ClearError();
        ZrDataSource* source = dataset ? dataset->GetDataSource() : nullptr;
        if (!source || !storeConnection) {
            SetError(!dataset ? "no dataset given"
                              : !source ? "the dataset has no datasource"
                                        : "the metadata store is not open");
            return TavoString();
        }
        const TavoString table = GetMtTableName(source->GetConnectionInfo());
        const TavoString name = dataset->GetName();
        if (!table.IsEmpty() && !mt::IsPlainName(table)) SetError(NotATableName(table));
        if (name.IsEmpty()) SetError("the dataset has no name");
        if (!mt::IsPlainName(table) || name.IsEmpty()) return TavoString();
        TavoString statement = DatasetRowsSql(table, name);
        return RebuildDocument(statement);
    } catch (...) {
        SetError("out of memory while exporting");
        return TavoString();
    }
}

TavoString ZrMetaDatabase::RebuildDocument(TavoString& statement) {
    ZrMarkup markup;
    ZrODBCCICursor cursor(storeConnection);
    StoredRow row;
    row.ClearTexts();
    row.level = 0;
    int indicators[6] = {0, 0, 0, 0, 0, 0};
    int depth = 0;
    try {
        cursor.Open(0);
        cursor.Prepare(statement);
        cursor.DefineByPos(1, row.name, sizeof row.name, &indicators[0], ZR_ODBC_TEXT);
        cursor.DefineByPos(2, row.value, sizeof row.value, &indicators[1], ZR_ODBC_TEXT);
        cursor.DefineByPos(3, row.attribNames, sizeof row.attribNames, &indicators[2],
                           ZR_ODBC_TEXT);
        cursor.DefineByPos(4, row.attribValues, sizeof row.attribValues, &indicators[3],
                           ZR_ODBC_TEXT);
        cursor.DefineByPos(5, row.parentName, sizeof row.parentName, &indicators[4], ZR_ODBC_TEXT);
        cursor.DefineByPos(6, &row.level, sizeof row.level, &indicators[5], ZR_ODBC_INT);
        cursor.Execute(__LINE__, mt::kStoreSource);
        for (;;) {
            const short status = cursor.Fetch();
            if (status != ZR_FETCH_ROW && status != ZR_FETCH_ROW_WITH_INFO) break;
            DropNonXmlCharacters(row.value);
            DropNonXmlCharacters(row.attribValues);
            if (!row.parentName[0]) {
                depth = 1;
                // Attributes of a row the navigator refused must not land on
                // the element before it.
                if (markup.x_AddElem(row.name, row.value, false, false) && row.attribNames[0]) {
                    ForEachAttribute(row.attribNames, row.attribValues,
                                     [&markup](const TavoString& n, const TavoString& v) {
                                         markup.x_SetAttrib(markup.currentPos, n, v);
                                     });
                }
            } else {
                TavoString name(row.name);
                TavoString parentName(row.parentName);
                AddToMarkup(markup, name, parentName, row.value, row.attribNames,
                            row.attribValues, depth, row.level);
            }
            row.ClearTexts();
        }
        cursor.Close();
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> error(raw);
        cursor.Close();
        // Part of a document would pass for all of it.
        SetError(TavoString("cannot read the stored document: ") + error->Describe().c_str());
        return TavoString();
    }
    // Rows hold the sets their documents were stored in; the export is UTF-8.
    return mt::AsUtf8(markup.GetDoc());
}

void ZrMetaDatabase::AddToMarkup(ZrMarkup& markup, TavoString& itemName, TavoString& parentName,
                                 char* valueText, char* attribNames, char* attribValues,
                                 int& depth, int level) {
    // Stand where the row's parent should be current. Once the navigator cannot
    // move further, the remaining moves would change nothing.
    const int target = level > INT_MIN ? level - 1 : INT_MIN;
    while (depth < target) {
        if (!markup.IntoElem()) depth = target;
        else ++depth;
    }
    while (depth > target) {
        if (!markup.OutOfElem()) depth = target;
        else --depth;
    }
    if (TavoString(markup.GetTagName()).CompareNoCase(parentName) != 0) return;
    if (!markup.x_AddElem(itemName, valueText, false, true) || !attribNames[0]) return;
    ForEachAttribute(attribNames, attribValues,
                     [&markup](const TavoString& n, const TavoString& v) {
                         markup.x_SetAttrib(markup.childPos, n, v);
                     });
}

}  // namespace ZRK
