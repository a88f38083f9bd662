#include <climits>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtCharset.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrMtStoredDocument.h"
#include "ZrMtWholeDocument.h"
#include "ZrODBCCI.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

// The fetch buffers of one row. Each holds its column whole, with room for
// the terminating zero.
struct StoredRow {
    int id;
    char name[mt::kNameWidth + 1];
    char value[mt::kValueWidth + 1];
    char attribNames[mt::kAttribNameWidth + 1];
    char attribValues[mt::kAttribValueWidth + 1];
    char parentName[mt::kNameWidth + 1];
    int level;

    // A NULL leaves a buffer as it was: the texts read as C strings, so
    // emptying each is enough.
    void ClearTexts() { name[0] = value[0] = attribNames[0] = attribValues[0] = parentName[0] = '\0'; }
};

// Every row of a document, its texts zero-terminated one after the other
// in one buffer: the rows are read before what is kept beside them, which
// is then read for their span of numbers alone.
class StoredRows {
public:
    enum Text { Name, Value, AttribNames, AttribValues, ParentName, kTexts };
    struct Row {
        int id;
        int level;
        std::size_t at[kTexts];
    };

    void Add(const StoredRow& fetched) {
        Row row{fetched.id, fetched.level, {}};
        const char* texts[kTexts] = {fetched.name, fetched.value, fetched.attribNames,
                                     fetched.attribValues, fetched.parentName};
        for (int text = 0; text < kTexts; ++text) {
            row.at[text] = buffer_.size();
            buffer_.append(texts[text], std::strlen(texts[text]) + 1);
        }
        rows_.push_back(row);
    }
    const std::vector<Row>& Rows() const { return rows_; }
    // Valid once every row is in.
    const char* TextOf(const Row& row, Text text) const { return &buffer_[row.at[text]]; }

private:
    std::vector<Row> rows_;
    std::string buffer_;
};

// XML 1.0 cannot carry the C0 controls other than tab, line feed and carriage
// return, nor U+FFFE and U+FFFF, not even as character references: a stored
// text holding them would make the document malformed.
bool MayHoldNonXml(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xEF; }

// Where the first byte MayHoldNonXml stands; the size when none does. Kept
// texts run to kilobytes: eight bytes at a time while none of them is below a
// space or 0xEF.
std::size_t FirstSuspect(const std::string& text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at >= sizeof(std::uint64_t)) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, text.data() + at, sizeof eight);
            const std::uint64_t belowSpace = (eight - ones * 0x20) & ~eight & highs;
            const std::uint64_t differences = eight ^ (ones * 0xEF);
            const std::uint64_t ef = (differences - ones) & ~differences & highs;
            if ((belowSpace | ef) == 0) {
                at += sizeof eight;
                continue;
            }
        }
        if (MayHoldNonXml(static_cast<unsigned char>(text[at]))) return at;
        ++at;
    }
    return at;
}

void DropNonXmlCharacters(std::string& text) {
    // Nearly every text holds none: find the first suspect before copying.
    std::size_t out = FirstSuspect(text);
    for (std::size_t in = out; in < text.size(); ++in) {
        const unsigned char c = static_cast<unsigned char>(text[in]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0xEF && in + 2 < text.size() && static_cast<unsigned char>(text[in + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[in + 2]) & 0xFE) == 0xBE) {
            in += 2;
            continue;
        }
        text[out++] = text[in];
    }
    text.resize(out);
}

void DropNonXmlCharacters(ZrMarkupAttributes& attributes) {
    for (auto& attribute : attributes) DropNonXmlCharacters(attribute.second);
}

void DropNonXmlCharacters(ZrMarkupParts& parts) {
    for (ZrMarkupPart& part : parts) DropNonXmlCharacters(part.value);
}

TavoString DataSourceFilter() { return "KyMtnDs = 1"; }

// Exactly the named dataset: "%" or "_" in a name must not bring other
// datasets' rows (or the datasource's own) into its document. The name is
// the statement's parameter, so one statement serves every dataset of a table.
TavoString DatasetFilter(const mt::Dialect& dialect) {
    return dialect.ExactMatchOfParameter("KyMtDataName");
}

// The rows filter selects (a condition on the metadata table's own
// columns), in document order; with withKept, each with what is kept beside
// it (the table's name is the first parameter), in the same statement, so
// that the rows and their kept content are of one version on every store.
// Each column costs the driver a copy per row: KyRID is asked for only there.
TavoString RowsSql(const TavoString& table, const TavoString& filter, bool withKept) {
    TavoString statement;
    if (!withKept) {
        statement.Format("Select KyMtName,KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue,"
                         "KyMtParentName,KyMtLevel From %s Where %s Order by KyRID ASC",
                         table.Cstr(), filter.Cstr());
        return statement;
    }
    statement.Format("Select r.KyRID,r.KyMtName,r.KyMtValueStr,r.KyMtAttriButeName,"
                     "r.KyMtAttriButeValue,r.KyMtParentName,r.KyMtLevel,k.KyMtText,k.KyMtContent "
                     "From %s r Left Join %s k On k.KyMtTableName = ? And k.KyRID = r.KyRID "
                     "Where %s Order by r.KyRID ASC",
                     table.Cstr(), mt::kExactContentTable, filter.Cstr());
    return statement;
}

// The namespace for a prefix whose declaration the rows lost (a store
// without kept content, a row changed by another program): the one that
// prefix always names in metadata documents, or else a name that says the
// declaration was lost rather than guess one.
std::string NamespaceOfLostPrefix(const std::string& prefix) {
    static const std::unordered_map<std::string, std::string> known = {
        {"gmd", "http://www.isotc211.org/2005/gmd"},
        {"gco", "http://www.isotc211.org/2005/gco"},
        {"gmx", "http://www.isotc211.org/2005/gmx"},
        {"gts", "http://www.isotc211.org/2005/gts"},
        {"gsr", "http://www.isotc211.org/2005/gsr"},
        {"gss", "http://www.isotc211.org/2005/gss"},
        {"srv", "http://www.isotc211.org/2005/srv"},
        {"gmi", "http://standards.iso.org/iso/19115/-2/gmi/1.0"},
        {"xlink", "http://www.w3.org/1999/xlink"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"xs", "http://www.w3.org/2001/XMLSchema"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"dct", "http://purl.org/dc/terms/"},
        {"csw", "http://www.opengis.net/cat/csw/2.0.2"},
        {"ows", "http://www.opengis.net/ows"},
    };
    const auto found = known.find(prefix);
    return found != known.end() ? found->second : "urn:x-zrmetadata:undeclared:" + prefix;
}

// Whether the element named `tag` is the one a row's parent name means: the
// same name in any case, or, for a name longer than its column, the name as
// the column holds it cut (never inside a character, so up to three bytes
// short of the width).
bool IsParentNamed(const char* tag, const char* parentName) {
    if (strcasecmp(tag, parentName) == 0) return true;
    const std::size_t width = static_cast<std::size_t>(mt::kNameWidth);
    const std::size_t parentSize = std::strlen(parentName);
    return std::strlen(tag) > width && parentSize + 3 >= width && parentSize <= width &&
           strncasecmp(tag, parentName, parentSize) == 0;
}

// What is kept beside one row, as stored.
struct KeptContent {
    int id;
    std::string wholeText;
    std::string encoded;
};
using KeptContents = std::vector<KeptContent>;

// The rows `filter` selects from table, in document order, and with withKept
// what is kept beside them, in their order. Throws the access layer's error.
void ReadStoredRows(ZrODBCCIConnection* connection, const TavoString& table,
                    const TavoString& filter, const std::vector<TavoString>& parameters,
                    bool withKept, StoredRows& rows, KeptContents& kept) {
    ZrODBCCICursor cursor(connection);
    StoredRow row;
    row.ClearTexts();
    row.id = 0;
    row.level = 0;
    int indicators[7] = {0, 0, 0, 0, 0, 0, 0};
    cursor.Open(0);
    cursor.Prepare(RowsSql(table, filter, withKept));
    int position = 1;
    if (withKept) cursor.BindByPos(position++, const_cast<char*>(table.Cstr()), 0, nullptr, ZR_ODBC_TEXT);
    for (const TavoString& value : parameters)
        cursor.BindByPos(position++, const_cast<char*>(value.Cstr()), 0, nullptr, ZR_ODBC_TEXT);
    const int first = withKept ? 2 : 1;
    if (withKept) cursor.DefineByPos(1, &row.id, sizeof row.id, &indicators[0], ZR_ODBC_INT);
    cursor.DefineByPos(first, row.name, sizeof row.name, &indicators[1], ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 1, row.value, sizeof row.value, &indicators[2], ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 2, row.attribNames, sizeof row.attribNames, &indicators[3],
                       ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 3, row.attribValues, sizeof row.attribValues, &indicators[4],
                       ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 4, row.parentName, sizeof row.parentName, &indicators[5],
                       ZR_ODBC_TEXT);
    cursor.DefineByPos(first + 5, &row.level, sizeof row.level, &indicators[6], ZR_ODBC_INT);
    cursor.Execute(__LINE__, mt::kStoreSource);
    KeptContent content;
    while (mt::IsRow(cursor.Fetch())) {
        rows.Add(row);
        if (withKept) {
            // A row without kept content reads NULL twice.
            const bool text = cursor.GetLongText(8, content.wholeText);
            const bool encoded = cursor.GetLongText(9, content.encoded);
            if (text || encoded) {
                content.id = row.id;
                kept.push_back(std::move(content));
                content = KeptContent();
            }
        }
        row.ClearTexts();
    }
    cursor.Close();
}

// An element built from a row whose kept texts are still right: its
// content is laid in once all its children are there.
struct PendingContent {
    ZrMarkup::Position element;
    ZrMarkupParts parts;
};

// What one row gives its element, as the export writes it.
struct RowElement {
    const char* name = nullptr;   // whole, where what is kept holds it whole
    const char* parentName = nullptr;
    const char* value = nullptr;  // without the characters XML cannot carry
    int level = 0;
    bool textKept = false;        // the element's content is exact.parts
    ZrMarkupAttributes attributes;
    // The parts, and around a top element what stands before and after it,
    // all without the characters XML cannot carry.
    mt::ExactContent exact;
    std::string cleanValue;
};

// Reads the rows in order, each with what is kept for it, leaving the rows'
// own texts as they are so that they can be read again.
class RowElements {
public:
    RowElements(const StoredRows& rows, const KeptContents& kept)
        : rows_(rows), kept_(kept), next_(kept.cbegin()) {}

    void Read(const StoredRows::Row& row, RowElement& element) {
        const char* const name = rows_.TextOf(row, StoredRows::Name);
        const char* const value = rows_.TextOf(row, StoredRows::Value);
        const char* const attribNames = rows_.TextOf(row, StoredRows::AttribNames);
        const char* const attribValues = rows_.TextOf(row, StoredRows::AttribValues);
        // Kept content counts only while the row shows what it was cut from.
        element.textKept = false;
        bool attributesKept = false;
        while (next_ != kept_.cend() && next_->id < row.id) ++next_;
        if (next_ != kept_.cend() && next_->id == row.id &&
            mt::DecodeContent(next_->encoded, next_->wholeText, element.exact)) {
            const mt::RowTexts texts{name, value, attribNames, attribValues};
            element.textKept = element.exact.TextHolds(texts);
            attributesKept = element.exact.AttributesHold(texts);
        }
        element.value = value;
        if (HoldsNonXml(value)) {
            element.cleanValue = value;
            DropNonXmlCharacters(element.cleanValue);
            element.value = element.cleanValue.c_str();
        }
        element.attributes = attributesKept ? std::move(element.exact.attributes)
                                            : mt::SplitAttributes(attribNames, attribValues);
        DropNonXmlCharacters(element.attributes);
        // A name the row holds cut is kept whole with either part.
        element.name = (element.textKept || attributesKept) && !element.exact.name.empty()
                           ? element.exact.name.c_str()
                           : name;
        element.parentName = rows_.TextOf(row, StoredRows::ParentName);
        element.level = row.level;
        if (!element.textKept) return;
        DropNonXmlCharacters(element.exact.parts);
        DropNonXmlCharacters(element.exact.before);
        DropNonXmlCharacters(element.exact.after);
    }

private:
    static bool HoldsNonXml(const char* text) {
        for (; *text; ++text)
            if (MayHoldNonXml(static_cast<unsigned char>(*text))) return true;
        return false;
    }

    const StoredRows& rows_;
    const KeptContents& kept_;
    KeptContents::const_iterator next_;
};

// The document written straight from the rows, element by element, where
// every row has its place under the one before it or one of that one's
// ancestors (by level and parent name) and the writer takes every element
// as the navigator would; false otherwise, and the navigator builds it.
bool WriteStreamed(const StoredRows& rows, const KeptContents& kept, std::string& document) {
    ZrMarkupWriter writer;
    RowElements elements(rows, kept);
    RowElement element;
    for (const StoredRows::Row& row : rows.Rows()) {
        elements.Read(row, element);
        if (!element.parentName[0]) {
            if (element.textKept &&
                !writer.SetDocumentParts(element.exact.before, std::move(element.exact.after)))
                return false;
        } else {
            const int parentDepth = element.level - 1;
            if (parentDepth < 1 || static_cast<std::size_t>(parentDepth) > writer.Depth())
                return false;
            while (writer.Depth() > static_cast<std::size_t>(parentDepth)) writer.Close();
            if (!IsParentNamed(writer.InnermostName().c_str(), element.parentName)) return false;
        }
        if (!writer.Open(element.name, element.attributes, element.value, element.textKept,
                         std::move(element.exact.parts)))
            return false;
    }
    document = writer.Finish();
    return true;
}

}  // namespace

TavoString ZrMetaDatabase::ExportMetaData(ZrDataSource* source) {
    try {
        ClearError();
        if (!source || !storeConnection) {
            SetError(source ? ZrMtErrorCode::NotOpen : ZrMtErrorCode::Refused,
                     source ? "the metadata store is not open" : "no datasource given");
            return TavoString();
        }
        const TavoString table = GetMtTableName(source->GetConnectionInfo());
        if (!mt::IsPlainName(table)) {
            if (!table.IsEmpty()) SetError(mt::NotATableName(table));
            return TavoString();
        }
        return GiveWholeDocument(table, TavoString());
    } catch (...) {
        ReportException("exporting");
        return TavoString();
    }
}

TavoString ZrMetaDatabase::ExportMetaData(ZrDataset* dataset) {
    try {
        ClearError();
        ZrDataSource* source = dataset ? dataset->GetDataSource() : nullptr;
        if (!source || !storeConnection) {
            SetError(source ? ZrMtErrorCode::NotOpen : ZrMtErrorCode::Refused,
                     !dataset ? "no dataset given"
                              : !source ? "the dataset has no datasource"
                                        : "the metadata store is not open");
            return TavoString();
        }
        const TavoString table = GetMtTableName(source->GetConnectionInfo());
        const TavoString name = dataset->GetName();
        if (!table.IsEmpty() && !mt::IsPlainName(table)) SetError(mt::NotATableName(table));
        if (name.IsEmpty()) SetError(ZrMtErrorCode::Refused, "the dataset has no name");
        if (!mt::IsPlainName(table) || name.IsEmpty()) return TavoString();
        return GiveWholeDocument(table, name);
    } catch (...) {
        ReportException("exporting");
        return TavoString();
    }
}

bool ZrMetaDatabase::RequireRecordTable(const TavoString& table) {
    if (!RequireStore()) return false;
    if (mt::IsPlainName(table)) return true;
    SetError(ZrMtErrorCode::Refused, mt::NotATableName(table));
    return false;
}

TavoString ZrMetaDatabase::ExportMetaData(ZrDsMetaData& record) {
    try {
        ClearError();
        if (!RequireRecordTable(record.tableName)) return TavoString();
        return GiveWholeDocument(record.tableName, TavoString());
    } catch (...) {
        ReportException("exporting");
        return TavoString();
    }
}

TavoString ZrMetaDatabase::ExportMetaData(ZrDtMetaData& record) {
    try {
        ClearError();
        if (!RequireRecordTable(record.tableName)) return TavoString();
        if (record.dataName.IsEmpty()) {
            SetError(ZrMtErrorCode::Refused, "the dataset has no name");
            return TavoString();
        }
        return GiveWholeDocument(record.tableName, record.dataName);
    } catch (...) {
        ReportException("exporting");
        return TavoString();
    }
}

TavoString ZrMetaDatabase::GiveWholeDocument(const TavoString& table, const TavoString& dataName) {
    const mt::WholeDocument document{table, !dataName.IsEmpty(), dataName, *dialect};
    TavoString rows = dataName.IsEmpty() ? DataSourceFilter() : DatasetFilter(*dialect);
    std::vector<TavoString> parameters;
    if (!dataName.IsEmpty()) parameters.push_back(dialect->ExactParameter(dataName));
    {
        // A whole document (nearly every one) comes from one statement,
        // which reads its state and its rows in one version on every store.
        std::vector<TavoString> whole = parameters;
        const TavoString given =
            RebuildDocument(table, rows + " And " + document.IsWholeOfParameters(whole), whole);
        if (!given.IsEmpty() || LastOperationFailed()) return given;
    }
    // None: either no rows, or a registration that is not active, which is
    // told apart in a snapshot of its own (an import that replaces the
    // document meanwhile gives either all of the old one or all of the new).
    const mt::ReadSnapshot snapshot(*storeConnection, *dialect);
    if (!document.IsActive(*storeConnection, mt::kStoreSource)) {
        const TavoString why = document.WhyNotGiven(*storeConnection, mt::kStoreSource);
        if (!why.IsEmpty()) {
            SetError(ZrMtErrorCode::Unfinished, why);
            return TavoString();
        }
    }
    return RebuildDocument(table, rows, parameters);
}

TavoString ZrMetaDatabase::RebuildDocument(const TavoString& table, const TavoString& filter,
                                           const std::vector<TavoString>& parameters) {
    std::string document;
    TavoString error;
    if (RebuildRows(*storeConnection, table, filter, parameters, addedSchema.exactContent,
                    document, error))
        return TavoString(document);
    SetError(error);
    return TavoString();
}

bool mt::DocumentRebuilder::Rebuild(ZrODBCCIConnection& connection, const TavoString& table,
                                    const TavoString& filter, bool exactContent,
                                    std::string& document, TavoString& error) {
    return ZrMetaDatabase::RebuildRows(connection, table, filter, {}, exactContent, document,
                                       error);
}

bool ZrMetaDatabase::RebuildRows(ZrODBCCIConnection& connection, const TavoString& table,
                                 const TavoString& filter,
                                 const std::vector<TavoString>& parameters, bool exactContent,
                                 std::string& document, TavoString& error) {
    ZrMarkup markup;
    StoredRows stored;
    KeptContents kept;
    try {
        ReadStoredRows(&connection, table, filter, parameters, exactContent, stored, kept);
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> failure(raw);
        // Part of a document would pass for all of it.
        error = TavoString("cannot read the stored document: ") + failure->Describe().c_str();
        return false;
    }
    std::string streamed;
    if (WriteStreamed(stored, kept, streamed)) {
        document = mt::AsUtf8(std::move(streamed));
        return true;
    }
    int depth = 0;
    std::vector<PendingContent> pending;
    ZrMarkupParts before;
    ZrMarkupParts after;
    RowElements elements(stored, kept);
    RowElement row;
    for (const StoredRows::Row& fetched : stored.Rows()) {
        elements.Read(fetched, row);
        const bool top = !row.parentName[0];
        ZrMarkup::Position element = nullptr;
        if (top) {
            depth = 1;
            if (markup.x_AddElem(row.name, row.value, row.textKept, false))
                element = markup.currentPos;
        } else {
            if (AddToMarkup(markup, row.name, row.parentName, row.value, row.textKept, depth,
                            row.level))
                element = markup.childPos;
        }
        // Attributes of a row the navigator refused must not land on the
        // element before it.
        if (element) {
            for (const auto& attribute : row.attributes)
                markup.x_SetAttrib(element, attribute.first.c_str(), attribute.second.c_str());
        }
        if (element && row.textKept) {
            pending.push_back(PendingContent{element, std::move(row.exact.parts)});
            if (top) {
                before = std::move(row.exact.before);
                after = std::move(row.exact.after);
            }
        }
    }
    for (const PendingContent& content : pending) markup.x_SetContent(content.element, content.parts);
    if (!before.empty() || !after.empty()) markup.x_SetDocumentParts(before, after);
    markup.x_DeclareMissingPrefixes(NamespaceOfLostPrefix);
    // Rows hold the sets their documents were stored in; the export is UTF-8.
    document = mt::AsUtf8(markup.GetDoc());
    return true;
}

unsigned char ZrMetaDatabase::AddToMarkup(ZrMarkup& markup, const char* itemName,
                                          const char* parentName, const char* valueText,
                                          bool noText, int& depth, int level) {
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
    if (!IsParentNamed(markup.CurrentTagName(), parentName)) return 0;
    return markup.x_AddElem(itemName, valueText, noText, true);
}

}  // namespace ZRK
