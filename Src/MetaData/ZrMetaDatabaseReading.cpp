#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"
#include "ZrTextCodec.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

// The set the element texts are in once the document is loaded, which its
// declaration then names: the process's set, or GB2312 for a GB2312
// document that the store keeps in its own bytes (see CharsetConvert).
int TextCharsetOf(TavoString::Charset declared) {
    return declared == TavoString::GB2312 ? TavoString::GB2312 : ZrToolkit::GetCurCharset();
}

TavoString FitText(const std::string& text, int width, int charset) {
    const std::size_t keep = ZrTextCodec::FitLength(text.data(), text.size(),
                                                    static_cast<std::size_t>(width), charset);
    return TavoString(text.data(), keep);
}

// Fills the working record for the navigator's current element, every text
// cut to its column, and returns the parent name to restore once the
// element's subtree is done.
TavoString DescribeElement(const ZrMarkup& markup, ZrMetaData& record, int walkLevel,
                           int& walkItemNo, int charset) {
    if (walkLevel > record.level) {
        walkItemNo = 1;
        record.parentName = record.itemName;
    }
    TavoString restoredParent = record.parentName;
    record.itemName = FitText(markup.GetTagName(), mt::kNameWidth, charset);
    record.valueStr = FitText(markup.GetData(), mt::kValueWidth, charset);
    record.level = walkLevel;
    record.itemNo = walkItemNo;

    TavoString names;
    TavoString values;
    const int count = markup.GetAttribCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = markup.GetAttribName(i);
        names += name.c_str();
        names += '_';
        values += markup.GetAttrib(name.c_str()).c_str();
        values += '_';
    }
    names.TrimRight("_");
    values.TrimRight("_");
    record.attribName = FitText(names.Str(), mt::kAttribNameWidth, charset);
    record.attribValue = FitText(values.Str(), mt::kAttribValueWidth, charset);
    record.childName = FitText(markup.GetChildTagName(), mt::kNameWidth, charset);
    return restoredParent;
}

constexpr int kOracleDialect = 12;
// Rows per insert statement: enough to spread the cost of a statement (and of
// a server's round trip) over many rows, few enough for every store's limit
// on parameters, 11 to a row.
constexpr std::size_t kRowsPerInsert = 64;

// One row waiting to be written, in the buffers the insert's parameters are
// bound to. The texts come already cut to their columns.
struct PendingRow {
    static constexpr int kParameters = 11;

    int id = 0;
    int level = 0;
    int itemNo = 0;
    int dsFlag = 0;
    char dataName[mt::kNameWidth + 1] = {};
    char parentName[mt::kNameWidth + 1] = {};
    char childName[mt::kNameWidth + 1] = {};
    char itemName[mt::kNameWidth + 1] = {};
    char attribName[mt::kAttribNameWidth + 1] = {};
    char attribValue[mt::kAttribValueWidth + 1] = {};
    char valueStr[mt::kValueWidth + 1] = {};

    void Take(const ZrMetaData& record, int rowId) {
        id = rowId;
        level = record.level;
        itemNo = record.itemNo;
        dsFlag = record.dsFlag;
        Copy(dataName, record.dataName);
        Copy(parentName, record.parentName);
        Copy(childName, record.childName);
        Copy(itemName, record.itemName);
        Copy(attribName, record.attribName);
        Copy(attribValue, record.attribValue);
        Copy(valueStr, record.valueStr);
    }

    // Puts the row back into the working record, as the walk left it when it
    // described this element.
    void Restore(ZrMetaData& record) const {
        record.level = level;
        record.itemNo = itemNo;
        record.parentName = parentName;
        record.childName = childName;
        record.itemName = itemName;
        record.attribName = attribName;
        record.attribValue = attribValue;
        record.valueStr = valueStr;
    }

    void Bind(ZrODBCCICursor& cursor, int first, int* indicator) {
        cursor.BindByPos(first, &id, sizeof id, indicator, ZR_ODBC_INT);
        BindText(cursor, first + 1, dataName, indicator);
        BindText(cursor, first + 2, parentName, indicator);
        BindText(cursor, first + 3, childName, indicator);
        BindText(cursor, first + 4, itemName, indicator);
        BindText(cursor, first + 5, attribName, indicator);
        BindText(cursor, first + 6, attribValue, indicator);
        cursor.BindByPos(first + 7, &level, sizeof level, indicator, ZR_ODBC_INT);
        cursor.BindByPos(first + 8, &itemNo, sizeof itemNo, indicator, ZR_ODBC_INT);
        cursor.BindByPos(first + 9, &dsFlag, sizeof dsFlag, indicator, ZR_ODBC_INT);
        BindText(cursor, first + 10, valueStr, indicator);
    }

private:
    template <std::size_t N>
    static void Copy(char (&buffer)[N], const TavoString& text) {
        const std::size_t length = std::min<std::size_t>(text.Str().size(), N - 1);
        std::memcpy(buffer, text.Cstr(), length);
        buffer[length] = '\0';
    }
    template <std::size_t N>
    static void BindText(ZrODBCCICursor& cursor, int position, char (&buffer)[N], int* indicator) {
        cursor.BindByPos(position, buffer, static_cast<int>(N), indicator, ZR_ODBC_TEXT);
    }
};

TavoString InsertRowsSql(const TavoString& tableName, std::size_t rows) {
    TavoString statement;
    statement.Format("Insert Into %s(KyRID,KyMtDataName,KyMtParentName,KyMtChildName,KyMtName,"
                     "KyMtAttriButeName,KyMtAttriButeValue,KyMtLevel,KyMtNO,KyMtnDs,KyMtValueStr) "
                     "Values",
                     tableName.Cstr());
    for (std::size_t row = 0; row < rows; ++row)
        statement += row == 0 ? "(?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?)";
    return statement;
}

// The rows of one document, written through inserts prepared once with every
// value bound, inside one transaction. The transaction holds the table from
// before its largest KyRID is read until the commit, so that a concurrent
// import cannot number rows the same. A row the store refuses leaves the rows
// before it stored, as separate inserts would.
class RowWriter {
public:
    RowWriter(ZrODBCCIConnection& connection, const TavoString& tableName, int storeType)
        : connection_(connection),
          tableName_(tableName),
          // Oracle has no multi-row VALUES: one row to a statement there.
          pending_(storeType == kOracleDialect ? 1 : kRowsPerInsert) {
        manual_ = connection_.SetAutoCommit(false) != 0;
        // Every import into the table locks the datasource's register row
        // first; on SQLite the write takes the file's write lock as well.
        TavoString hold;
        hold.Format("Update KyMtDSRegister Set KyMtState = KyMtState Where KyMtTableName = '%s'",
                    mt::Quote(tableName).Cstr());
        connection_.ExecUpdate(hold);
    }
    ~RowWriter() { Commit(); }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Queues the record's row as number id, writing the queue when it is
    // full. False when a row could not be written (see FailedRow).
    bool Add(const ZrMetaData& record, int id) {
        pending_[queued_++].Take(record, id);
        return queued_ < pending_.size() || WriteQueued();
    }

    // Writes the queued rows. False when one of them could not be written.
    bool WriteQueued() {
        const std::size_t rows = queued_;
        queued_ = 0;
        if (rows == 0) return true;
        if (rows > 1 && WriteTogether(rows)) return true;
        return WriteOneByOne(rows);
    }

    // Writes the queue and commits. False when a row or the commit failed.
    bool Finish() { return WriteQueued() && Commit(); }

    // The row that could not be written, or null (the commit failed).
    const PendingRow* FailedRow() const { return failedRow_; }
    const TavoString& Failure() const { return failure_; }

private:
    // All rows in one statement. False when the store refused it, which then
    // stored none of them.
    bool WriteTogether(std::size_t rows) {
        const bool full = rows == pending_.size();
        ZrODBCCICursor& cursor = full ? full_ : tail_;
        try {
            if (!full || !fullPrepared_) {
                cursor.Open(0);
                cursor.Prepare(InsertRowsSql(tableName_, rows));
                for (std::size_t row = 0; row < rows; ++row)
                    pending_[row].Bind(cursor, static_cast<int>(row) * PendingRow::kParameters + 1,
                                       &indicator_);
                fullPrepared_ = fullPrepared_ || full;
            }
            cursor.Execute(__LINE__, mt::kStoreSource);
            return true;
        } catch (ZrODBCCIException* raw) {
            const std::unique_ptr<ZrODBCCIException> refused(raw);
            return false;
        }
    }

    // One statement per row, so that the rows before a refused one are stored.
    bool WriteOneByOne(std::size_t rows) {
        for (std::size_t row = 0; row < rows; ++row) {
            try {
                if (!singlePrepared_) {
                    single_.Open(0);
                    single_.Prepare(InsertRowsSql(tableName_, 1));
                    singlePrepared_ = true;
                }
                pending_[row].Bind(single_, 1, &indicator_);
                single_.Execute(__LINE__, mt::kStoreSource);
            } catch (ZrODBCCIException* raw) {
                const std::unique_ptr<ZrODBCCIException> error(raw);
                failedRow_ = &pending_[row];
                failure_ = "cannot store element " + TavoString(failedRow_->itemName) + " in " +
                           tableName_ + ": " + error->Describe().c_str();
                return false;
            }
        }
        return true;
    }

    bool Commit() {
        full_.Close();
        tail_.Close();
        single_.Close();
        if (!manual_) return true;
        manual_ = false;
        const bool committed = connection_.TransCommit() != 0;
        if (!committed)
            failure_ = "cannot commit the rows of " + tableName_ + ": " +
                       connection_.LastError().c_str();
        connection_.SetAutoCommit(true);
        return committed;
    }

    ZrODBCCIConnection& connection_;
    TavoString tableName_;
    // Sized once: the statements keep the addresses of these buffers.
    std::vector<PendingRow> pending_;
    std::size_t queued_ = 0;
    ZrODBCCICursor full_{&connection_};
    ZrODBCCICursor tail_{&connection_};
    ZrODBCCICursor single_{&connection_};
    bool fullPrepared_ = false;
    bool singlePrepared_ = false;
    bool manual_ = false;
    int indicator_ = 0;
    const PendingRow* failedRow_ = nullptr;
    TavoString failure_;
};

}  // namespace

unsigned char ZrMetaDatabase::ImportMetaData(TavoString& tableName, ZrMetaData& record,
                                             ZrMarkup& markup) {
    TavoString declaration(markup.GetXMLFileHeader());
    const int charset = TextCharsetOf(GetFileEncoding(declaration, 0));
    if (!storeConnection) {
        // Refused at its first row, the walk leaves its state as a refused
        // insert would.
        DescribeElement(markup, record, walkLevel, walkItemNo, charset);
        SetError("the metadata store is not open");
        return 0;
    }

    RowWriter writer(*storeConnection, tableName, storeType);
    TavoString column("KyRID");
    int nextId = GetMaxID(tableName, column);
    TavoString numberingFailure = GetLastError();
    const int startLevel = walkLevel;
    // A row is written a little after its element was described; when it
    // fails, the walk ends as it would have ended right at that element.
    const auto failAt = [&]() -> unsigned char {
        walkLevel = startLevel;
        if (const PendingRow* row = writer.FailedRow()) {
            row->Restore(record);
            walkItemNo = row->itemNo;
        }
        SetError(writer.Failure());
        return 0;
    };
    const auto store = [&]() -> bool {
        // A row numbered -1 would sort before the document's root on export.
        if (nextId < 1) {
            if (!writer.WriteQueued()) return false;
            walkLevel = startLevel;
            SetError("cannot number a new row of " + tableName + ": " + numberingFailure);
            return false;
        }
        if (!writer.Add(record, nextId)) return false;
        if (nextId == INT_MAX) {
            nextId = -1;
            numberingFailure = "no free number left in " + tableName + ".KyRID";
        } else {
            ++nextId;
        }
        return true;
    };

    // Pre-order walk without recursion, so that nesting depth costs heap, not
    // stack. Each entry is an element whose children are being walked, holding
    // the parent name to restore when it is done.
    std::vector<TavoString> open;
    TavoString restored = DescribeElement(markup, record, walkLevel, walkItemNo, charset);
    if (!store()) return writer.FailedRow() ? failAt() : 0;
    open.push_back(std::move(restored));
    while (!open.empty()) {
        if (markup.FindChildElem(nullptr)) {
            markup.IntoElem();
            ++walkLevel;
            restored = DescribeElement(markup, record, walkLevel, walkItemNo, charset);
            if (!store()) return writer.FailedRow() ? failAt() : 0;
            open.push_back(std::move(restored));
            continue;
        }
        record.parentName = open.back();
        open.pop_back();
        ++walkItemNo;
        if (!open.empty()) {
            markup.OutOfElem();
            --walkLevel;
        }
    }
    return writer.Finish() ? 1 : failAt();
}

unsigned char ZrMetaDatabase::InsertIntoMetaData(TavoString& tableName, ZrMetaData& record) {
    if (!storeConnection) {
        SetError("the metadata store is not open");
        return 0;
    }
    RowWriter writer(*storeConnection, tableName, storeType);
    TavoString column("KyRID");
    const int id = GetMaxID(tableName, column);
    if (id < 1) {
        SetError("cannot number a new row of " + tableName + ": " + GetLastError());
        return 0;
    }
    if (writer.Add(record, id) && writer.Finish()) return 1;
    SetError(writer.Failure());
    return 0;
}

}  // namespace ZRK
