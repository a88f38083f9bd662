#include <algorithm>
#include <atomic>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtAddedSchema.h"
#include "ZrMtCatalogueIndex.h"
#include "ZrMtCharset.h"
#include "ZrMtClaimant.h"
#include "ZrMtDialect.h"
#include "ZrMtExactContent.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"
#include "ZrTextCodec.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

using WalkState = mt::StoreState::WalkState;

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

bool IsWhitespace(const std::string& text) {
    return !text.empty() && text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// What the row of an element cannot carry, for KyMtExactContent.
struct ElementExtra {
    bool needed = false;
    std::string wholeText;
    std::string content;
};

mt::RowTexts RowTextsOf(const ZrMetaData& record) {
    return mt::RowTexts{record.itemName.Str(), record.valueStr.Str(), record.attribName.Str(),
                        record.attribValue.Str()};
}

// Only elements whose row loses something get content beside it: most rows
// of a real document hold their element whole, and are told so cheaply.
void DescribeExtra(const ZrMarkup& markup, const ZrMetaData& record, const std::string& name,
                   const std::string& text, ZrMarkupAttributes attributes, ElementExtra& extra) {
    mt::ExactContent content;
    const bool top = record.parentName.IsEmpty();
    if (top) markup.GetDocumentParts(content.before, content.after);
    const bool plainContent =
        markup.HasPlainContent() && content.before.empty() && content.after.empty();
    const bool nameCut = record.itemName.Str() != name;
    extra.needed = nameCut ||
                   !mt::RowHoldsElement(record.valueStr.Str(), record.attribName.Str(),
                                        record.attribValue.Str(), text, attributes, plainContent);
    if (!extra.needed) return;
    const mt::RowTexts row = RowTextsOf(record);
    if (nameCut) content.name = name;
    content.parts = markup.GetContent();
    content.attributes = std::move(attributes);
    content.Sign(row);
    extra.wholeText = text;
    extra.content = mt::EncodeContent(content);
}

// Fills the working record for the navigator's current element, at the
// walk's level and number (a level deeper than the last element's numbers
// its elements from 1), every text cut to its column, and returns the parent
// name to restore once the element's subtree is done. With extra, also
// tells what the row loses.
TavoString DescribeElement(const ZrMarkup& markup, ZrMetaData& record, WalkState& walk,
                           int charset, ElementExtra* extra) {
    if (walk.level > record.level) {
        walk.itemNo = 1;
        record.parentName = record.itemName;
    }
    TavoString restoredParent = record.parentName;
    const std::string name = markup.GetTagName();
    record.itemName = FitText(name, mt::kNameWidth, charset);
    const std::string text = markup.GetData();
    // Whitespace that is all an element holds is kept beside the row: the
    // row itself stays as it has always been written, without it.
    record.valueStr = IsWhitespace(text) ? TavoString() : FitText(text, mt::kValueWidth, charset);
    record.level = walk.level;
    record.itemNo = walk.itemNo;

    ZrMarkupAttributes attributes = markup.GetAttributes();
    const mt::AttributeLists lists = mt::JoinAttributes(attributes);
    record.attribName = FitText(lists.names, mt::kAttribNameWidth, charset);
    record.attribValue = FitText(lists.values, mt::kAttribValueWidth, charset);
    record.childName = FitText(markup.GetChildTagName(), mt::kNameWidth, charset);
    if (extra) DescribeExtra(markup, record, name, text, std::move(attributes), *extra);
    return restoredParent;
}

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
    // Kept beside the row when the row loses something of its element.
    ElementExtra extra;

    void Take(const ZrMetaData& record, int rowId, ElementExtra* elementExtra) {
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
        if (elementExtra && elementExtra->needed) {
            extra = std::move(*elementExtra);
        } else {
            extra.needed = false;
        }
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

TavoString InsertExactSql(const TavoString& tableName, std::size_t rows) {
    TavoString statement;
    statement.Format("Insert Into %s(KyMtTableName,KyRID,KyMtText,KyMtContent) Values",
                     mt::kExactContentTable);
    TavoString row;
    row.Format("('%s',?,?,?)", mt::Quote(tableName).Cstr());
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) statement += ",";
        statement += row;
    }
    return statement;
}

// How long an import holds SQLite's write lock (the whole file's) before it
// commits what it has and lets other writers in; how long it leaves the lock
// free then, longer than the longest pause of a writer waiting for it; and
// how old a claim whose claimant cannot be looked at (another machine's)
// may be before it counts as abandoned.
constexpr auto kWriteLockSpan = std::chrono::seconds(1);
constexpr auto kBreather = std::chrono::milliseconds(110);
constexpr long kClaimLifetimeSeconds = 30;

long Now() { return static_cast<long>(std::time(nullptr)); }

// A claim's claimant text and when it was renewed.
struct ClaimColumns {
    mt::TextBuffer<65> claimant;
    int since = 0;
    int sinceIndicator = 0;
    void Clear() { claimant.Clear(); }
    void Define(ZrODBCCICursor& cursor) {
        claimant.Define(cursor, 1);
        cursor.DefineByPos(2, &since, sizeof since, &sinceIndicator, ZR_ODBC_INT);
    }
    long Since() const { return since; }
};

// The claim of one document in KyMtImportClaim, made while its import lets
// the store go between parts (see ZrMtAddedSchema.cpp).
class ImportClaim {
public:
    ImportClaim(ZrODBCCIConnection& connection, const TavoString& table, bool ownDocument,
                const TavoString& dataName)
        : connection_(connection) {
        if (ownDocument)
            key_.Format("KyMtTableName = '%s' And KyMtnDs = 1", mt::Quote(table).Cstr());
        else
            key_.Format("KyMtTableName = '%s' And KyMtnDs = 0 And KyMtDataName = '%s'",
                        mt::Quote(table).Cstr(), mt::Quote(dataName).Cstr());
        insert_.Format("Insert Into %s(KyMtTableName,KyMtnDs,KyMtDataName,KyMtClaimant,KyMtSince) "
                       "Values('%s',%d,'%s',",
                       mt::kImportClaimTable, mt::Quote(table).Cstr(), ownDocument ? 1 : 0,
                       mt::Quote(ownDocument ? TavoString() : dataName).Cstr());
        // Unique among the imports of every process and thread at once.
        static std::atomic<int> serial{0};
        claimant_ = mt::MakeClaimant(Now(), ++serial).c_str();
    }

    // Whether another import holds a claim: one whose process is still
    // there, or, where that cannot be told, one it renewed lately. A claim
    // left by an import that died is free at once.
    bool HeldByOther() {
        TavoString select;
        select.Format("Select KyMtClaimant,KyMtSince From %s Where %s And KyMtClaimant <> '%s'",
                      mt::kImportClaimTable, key_.Cstr(), mt::Quote(claimant_).Cstr());
        ClaimColumns columns;
        bool held = false;
        TavoString error;
        const long fresh = Now() - kClaimLifetimeSeconds;
        const bool read = mt::ForEachRow({&connection_, select, __LINE__}, columns,
                                         [&] {
                                             if (!mt::ClaimantIsGone(columns.claimant.Text().Str()) &&
                                                 columns.Since() >= fresh)
                                                 held = true;
                                             else
                                                 abandonedSeen_ = true;
                                         },
                                         error);
        // A claim table that cannot be read holds nothing back; taking the
        // claim then fails with the store's reason.
        return read && held;
    }
    // Whether HeldByOther has found a claim that its import left behind.
    bool AbandonedSeen() const { return abandonedSeen_; }
    // Makes the claim ours (an abandoned one goes), renewed now.
    bool Take() {
        TavoString insert;
        insert.Format("%s'%s',%ld)", insert_.Cstr(), mt::Quote(claimant_).Cstr(), Now());
        return Drop(false) && connection_.ExecUpdate(insert);
    }
    bool StillOurs() {
        TavoString count;
        count.Format("Select Count(1) From %s Where %s And KyMtClaimant = '%s'",
                     mt::kImportClaimTable, key_.Cstr(), mt::Quote(claimant_).Cstr());
        return connection_.ExecStatCount(count, mt::kStoreSource) == 1;
    }
    // Removes our claim, or with onlyOurs false every claim of the document.
    bool Drop(bool onlyOurs = true) {
        TavoString remove;
        remove.Format("Delete From %s Where %s", mt::kImportClaimTable, key_.Cstr());
        if (onlyOurs) remove += TavoString(" And KyMtClaimant = '") + mt::Quote(claimant_) + "'";
        return connection_.ExecUpdate(remove) != 0;
    }

private:
    ZrODBCCIConnection& connection_;
    TavoString key_;
    TavoString insert_;
    TavoString claimant_;
    bool abandonedSeen_ = false;
};

// The rows of one document, written through inserts prepared once with every
// value bound, inside one transaction. The transaction holds the table from
// before its largest KyRID is read until the commit, so that a concurrent
// import cannot number rows the same. A row the store refuses leaves the rows
// before it stored, as separate inserts would.
class RowWriter {
public:
    RowWriter(ZrODBCCIConnection& connection, const mt::Dialect& dialect,
              const TavoString& tableName, bool exactContent, bool catalogue, int waitSeconds)
        : connection_(connection),
          waitSeconds_(waitSeconds),
          tableName_(tableName),
          exactContent_(exactContent),
          catalogue_(catalogue),
          pending_(dialect.RowsPerInsert()),
          locksWholeStore_(dialect.LocksWholeStore()),
          dialect_(dialect) {
        manual_ = connection_.SetAutoCommit(false) != 0;
        Hold();
    }
    ~RowWriter() {
        if (claim_ && claimed_) claim_->Drop();
        if (undo_)
            Undo();
        else
            Commit();
    }

    // From now on the writer undoes what it wrote unless Keep() commits it:
    // a document stored over another leaves the other whole when it fails.
    void UndoUnlessKept() { undo_ = true; }
    // Writes what is queued and the content kept beside it, without
    // committing. False when a row or its content could not be written.
    bool Flush() { return WriteQueued() && WriteExact(); }
    // Commits what was written.
    bool Keep() {
        undo_ = false;
        ConcludeIndex();
        return Commit();
    }

    // The document the rows are, with its date, for the catalogue index to
    // take once it is whole (without one, a table the index held is left to
    // be searched whole).
    void IndexDocument(const mt::CatalogueDocument& document, std::string date) {
        document_ = document;
        date_ = std::move(date);
    }

    // On SQLite: with claim, the document is committed in parts of about
    // kWriteLockSpan, so that other writers get through in between, the
    // claim keeping other imports of it waiting.
    void CommitInParts(ImportClaim* claim) {
        if (locksWholeStore_ && manual_) claim_ = claim;
    }

    // Lets the store go and takes it again, for an import that waits for
    // another import's claim.
    void Pause(std::chrono::milliseconds pause) {
        Commit();
        std::this_thread::sleep_for(pause);
        manual_ = connection_.SetAutoCommit(false) != 0;
        Hold();
    }

    // The number the next row takes after a part was committed, when rows
    // of others came in between (0 when nothing changed it); read once.
    int TakeResumedId() {
        const int resumed = resumedId_;
        resumedId_ = 0;
        return resumed;
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Removes content kept for rows that are gone (a document stored over,
    // a table made anew), which must not dress the rows that take their
    // numbers.
    bool ClearExactFrom(int firstId) {
        if (!exactContent_) return true;
        if (connection_.ExecUpdate(mt::ClearStaleContentSql(tableName_, firstId))) return true;
        failure_ = "cannot clear the content kept beside " + tableName_ + ": " +
                   connection_.LastError().c_str();
        return false;
    }

    // Queues the record's row as number id (with what it loses of its
    // element, taken over from extra), writing the queue when it is full.
    // False when a row could not be written (see FailedRow).
    bool Add(const ZrMetaData& record, int id, ElementExtra* extra = nullptr) {
        pending_[queued_++].Take(record, id, exactContent_ ? extra : nullptr);
        lastId_ = id;
        if (queued_ < pending_.size()) return true;
        if (!WriteQueued()) return false;
        return !claim_ || std::chrono::steady_clock::now() - since_ < kWriteLockSpan ||
               CommitPart();
    }

    // Writes the queued rows and what is kept beside them. False when one of
    // them could not be written.
    bool WriteQueued() {
        const std::size_t rows = queued_;
        queued_ = 0;
        if (rows == 0) return true;
        std::size_t written = rows;
        const bool all = (rows > 1 && WriteTogether(rows)) || WriteOneByOne(rows, written);
        // What is kept beside the rows that were written follows them, also
        // when a later row was refused.
        return QueueExact(written, !all) && all;
    }

    // Writes the queue and what is kept beside it, and commits. False when a
    // row, its kept content or the commit failed.
    bool Finish() { return WriteQueued() && WriteExact() && Commit(); }

    // Writes the queue and what is kept beside it and runs activate (marking
    // the object active) with the last rows, then commits. False when a row,
    // its kept content, the activation or the commit failed; the rows written
    // are committed all the same.
    bool Finish(const TavoString& activate) {
        if (!WriteQueued() || !WriteExact()) return false;
        // The claim goes with the document made whole: ours, or, for an
        // import short enough never to take it, one that an import which
        // died left behind (looked for again only where the wait for other
        // imports saw one, so that an import with no claim to clear runs no
        // statement more).
        if (claim_ && (claimed_ || (claim_->AbandonedSeen() && !claim_->HeldByOther()))) {
            claim_->Drop(claimed_);
            claimed_ = false;
        }
        if (!connection_.ExecUpdate(activate)) {
            failure_ = "cannot mark the document of " + tableName_ + " active: " +
                       connection_.LastError().c_str();
            Commit();
            return false;
        }
        ConcludeIndex();
        return Commit();
    }

    // Runs a statement inside the transaction. False, with the failure, when
    // the store refused it.
    bool Run(const TavoString& statement, const char* what) {
        if (connection_.ExecUpdate(statement)) return true;
        failure_ = TavoString("cannot ") + what + " " + tableName_ + ": " +
                   connection_.LastError().c_str();
        return false;
    }

    // The row that could not be written, or null (the commit failed).
    const PendingRow* FailedRow() const { return failedRow_; }
    const TavoString& Failure() const { return failure_; }

private:
    // Every import into the table locks the datasource's register row
    // first; on SQLite the write takes the file's write lock as well, and
    // a busy store is waited for as a registration waits for it.
    void Hold() {
        TavoString hold;
        hold.Format("Update KyMtDSRegister Set KyMtState = KyMtState Where KyMtTableName = '%s'",
                    mt::Quote(tableName_).Cstr());
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(waitSeconds_);
        while (!connection_.ExecUpdate(hold) && locksWholeStore_ &&
               dialect_.FailedBusy(connection_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        since_ = std::chrono::steady_clock::now();
        if (catalogue_) indexHeld_ = mt::CatalogueHoldsTable(connection_, dialect_, tableName_);
    }

    // The whole document's texts into the catalogue index, before the
    // commit that makes it whole. Where the store refuses, the table stays
    // marked changed and is searched whole.
    void ConcludeIndex() {
        if (!catalogue_ || !document_ || indexConcluded_) return;
        indexConcluded_ = true;
        mt::ConcludeCatalogueWrite(connection_, dialect_, exactContent_, tableName_, &*document_,
                                   indexHeld_, &date_);
    }

    // A commit before the document is whole (a part, a pause, a failed
    // activation) adds nothing a search finds: the index holds the table as
    // it did.
    void KeepIndexHeld() {
        if (catalogue_ && document_ && indexHeld_ && !indexConcluded_)
            mt::MarkCatalogueHeld(connection_, tableName_);
    }

    // Commits the rows so far with the claim renewed, lets other writers in,
    // and goes on after the rows they wrote meanwhile. False, with the
    // failure, when the claim was lost (another import took the document
    // over) or the store failed.
    bool CommitPart() {
        if (!WriteExact()) return false;
        if (!claim_->Take()) {
            failure_ = TavoString("cannot claim the document in ") + tableName_ + ": " +
                       connection_.LastError().c_str();
            return false;
        }
        claimed_ = true;
        if (!Commit()) return false;
        fullPrepared_ = singlePrepared_ = exactFullPrepared_ = false;
        std::this_thread::sleep_for(kBreather);
        manual_ = connection_.SetAutoCommit(false) != 0;
        Hold();
        if (!claim_->StillOurs()) {
            claimed_ = false;
            failure_ = "another import took over the document in " + tableName_;
            return false;
        }
        TavoString largest;
        largest.Format("Select Max(KyRID) From %s", tableName_.Cstr());
        mt::IntBuffer maximum;
        TavoString error;
        if (!mt::ReadFirstRow({&connection_, largest, __LINE__}, maximum, error)) {
            failure_ = "cannot number the rows of " + tableName_ + ": " + error;
            return false;
        }
        if (maximum.Value() >= lastId_) {
            resumedId_ = maximum.Value() + 1;
            if (!ClearExactFrom(resumedId_)) return false;
        }
        return true;
    }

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

    // One statement per row, so that the rows before a refused one are
    // stored; written says how many were.
    bool WriteOneByOne(std::size_t rows, std::size_t& written) {
        written = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            try {
                if (!singlePrepared_) {
                    single_.Open(0);
                    single_.Prepare(InsertRowsSql(tableName_, 1));
                    singlePrepared_ = true;
                }
                pending_[row].Bind(single_, 1, &indicator_);
                single_.Execute(__LINE__, mt::kStoreSource);
                written = row + 1;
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

    // Takes over the content beside the first `rows` queued rows, whose rows
    // are written; writes it once a statement's worth is waiting, or at once
    // with now.
    bool QueueExact(std::size_t rows, bool now) {
        if (!exactContent_) return true;
        for (std::size_t row = 0; row < rows; ++row) {
            PendingRow& pending = pending_[row];
            if (!pending.extra.needed) continue;
            kept_.push_back(KeptRow{pending.id, std::move(pending.extra.wholeText),
                                    std::move(pending.extra.content), pending.itemName});
            pending.extra.needed = false;
            if (kept_.size() == pending_.size() && !WriteExact()) return false;
        }
        return !now || WriteExact();
    }

    // Writes the kept content waiting, as many rows to a statement as the
    // rows take.
    bool WriteExact() {
        if (kept_.empty()) return true;
        const bool written = WriteExactBatch();
        kept_.clear();
        return written;
    }

    // A full batch reuses its prepared statement: compiling a many-row
    // insert costs the store more than running it.
    bool WriteExactBatch() {
        const bool full = kept_.size() == pending_.size();
        ZrODBCCICursor& cursor = full ? exactFull_ : exactTail_;
        try {
            if (!full || !exactFullPrepared_) {
                cursor.Open(0);
                cursor.Prepare(InsertExactSql(tableName_, kept_.size()));
                exactFullPrepared_ = exactFullPrepared_ || full;
            }
            int position = 1;
            for (KeptRow& row : kept_) {
                cursor.BindByPos(position++, &row.id, sizeof row.id, &indicator_, ZR_ODBC_INT);
                BindLong(cursor, position++, row.wholeText);
                BindLong(cursor, position++, row.content);
            }
            cursor.Execute(__LINE__, mt::kStoreSource);
            return true;
        } catch (ZrODBCCIException* raw) {
            const std::unique_ptr<ZrODBCCIException> error(raw);
            failure_ = "cannot store the content of element " + kept_.front().itemName +
                       " beside " + tableName_ + ": " + error->Describe().c_str();
            return false;
        }
    }

    void BindLong(ZrODBCCICursor& cursor, int position, std::string& text) {
        cursor.BindByPos(position, &text[0], static_cast<int>(text.size()), &indicator_,
                         ZR_ODBC_LONG_TEXT);
    }

    void CloseCursors() {
        exactFull_.Close();
        exactTail_.Close();
        full_.Close();
        tail_.Close();
        single_.Close();
    }

    void Undo() {
        CloseCursors();
        if (!manual_) return;
        manual_ = false;
        connection_.TransRollback();
        connection_.SetAutoCommit(true);
    }

    bool Commit() {
        CloseCursors();
        if (!manual_) return true;
        KeepIndexHeld();
        manual_ = false;
        const bool committed = connection_.TransCommit() != 0;
        if (!committed)
            failure_ = "cannot commit the rows of " + tableName_ + ": " +
                       connection_.LastError().c_str();
        connection_.SetAutoCommit(true);
        return committed;
    }

    ZrODBCCIConnection& connection_;
    int waitSeconds_;
    TavoString tableName_;
    bool exactContent_;
    bool catalogue_;
    std::optional<mt::CatalogueDocument> document_;
    std::string date_;
    bool indexHeld_ = false;       // the index held the table at the transaction's start
    bool indexConcluded_ = false;
    // Sized once: the statements keep the addresses of these buffers.
    std::vector<PendingRow> pending_;
    std::size_t queued_ = 0;
    ZrODBCCICursor full_{&connection_};
    ZrODBCCICursor tail_{&connection_};
    ZrODBCCICursor single_{&connection_};
    // Kept content of written rows, waiting for its statement.
    struct KeptRow {
        int id;
        std::string wholeText;
        std::string content;
        TavoString itemName;
    };
    std::vector<KeptRow> kept_;
    ZrODBCCICursor exactFull_{&connection_};
    ZrODBCCICursor exactTail_{&connection_};
    bool exactFullPrepared_ = false;
    bool fullPrepared_ = false;
    bool singlePrepared_ = false;
    bool manual_ = false;
    int indicator_ = 0;
    const PendingRow* failedRow_ = nullptr;
    TavoString failure_;
    bool locksWholeStore_;
    const mt::Dialect& dialect_;
    ImportClaim* claim_ = nullptr;
    bool claimed_ = false;
    bool undo_ = false;
    std::chrono::steady_clock::time_point since_;
    int lastId_ = 0;
    int resumedId_ = 0;
};

// ---- the steps of storing a document ----

// A store locked as a whole (SQLite) lets other writers in between parts of
// an import: the import claims its document first, so that another import
// of it waits instead of clearing its rows. Made before the writer, which
// drops the claim when it ends. Null where no claim is taken.
std::unique_ptr<ImportClaim> ClaimDocument(ZrODBCCIConnection& connection,
                                           const mt::Dialect& dialect, bool claimsKept,
                                           const TavoString& table, bool ownDocument,
                                           const TavoString& dataName) {
    if (!claimsKept || !dialect.LocksWholeStore()) return nullptr;
    return std::unique_ptr<ImportClaim>(new ImportClaim(connection, table, ownDocument, dataName));
}

// Waits while another import of the document holds its claim, letting the
// store go meanwhile. False when it still does after waitSeconds.
bool WaitForOtherImport(ImportClaim* claim, RowWriter& writer, int waitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (claim && claim->HeldByOther()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        writer.Pause(std::chrono::milliseconds(200));
    }
    return true;
}

// Clears the rows of an earlier attempt (earlierRows selects them), with
// what is kept beside them. False, with the writer's failure, when the store
// refused.
bool ClearEarlierRows(RowWriter& writer, const TavoString& table, const TavoString& earlierRows,
                      bool exactContent) {
    return (!exactContent || writer.Run(mt::KeptOfRowsSql(table, earlierRows),
                                        "clear the content kept for the earlier rows in")) &&
           writer.Run(TavoString("Delete From ") + table + " Where " + earlierRows,
                      "clear the earlier rows in");
}

// The numbers of the new rows, on from the table's largest. When the table
// could not be numbered (or its numbers run out) the failure waits until a
// row needs a number.
class RowNumbers {
public:
    RowNumbers(int first, const TavoString& failure, const TavoString& table)
        : next_(first), failure_(failure), table_(table) {}
    bool Ready() const { return next_ >= 1; }
    int Next() const { return next_; }
    const TavoString& Failure() const { return failure_; }
    // After row Next() is written; resumed: the number the next row takes
    // after rows of other imports came in while a part was committed (0 when
    // none came).
    void Advance(int resumed) {
        if (next_ == INT_MAX) {
            next_ = -1;
            failure_ = "no free number left in " + table_ + ".KyRID";
        } else {
            ++next_;
        }
        if (resumed) next_ = std::max(next_, resumed);
    }

private:
    int next_;
    TavoString failure_;
    TavoString table_;
};

// Where the walk goes back to when its document fails: a row is written a
// little after its element was described, so the walk ends as it would have
// ended right at the element of the row that failed.
class WalkRollback {
public:
    explicit WalkRollback(WalkState& walk) : walk_(walk), startLevel_(walk.level) {}
    // At the level the walk began, where no row of the document failed.
    void ToStart() { walk_.level = startLevel_; }
    // At the element of the failed row (null: none), with record as its row.
    void ToRow(const PendingRow* row, ZrMetaData& record) {
        ToStart();
        if (!row) return;
        row->Restore(record);
        walk_.itemNo = row->itemNo;
    }

private:
    WalkState& walk_;
    int startLevel_;
};

// Describes each element of the document in turn into record, in document
// order, and hands it to store, which writes its row; false as soon as
// store fails. A pre-order walk without recursion, so that nesting depth
// costs heap, not stack: each entry is an element whose children are being
// walked, holding the parent name to restore when it is done.
template <typename Store>
bool WalkDocument(ZrMarkup& markup, ZrMetaData& record, WalkState& walk, int charset,
                  ElementExtra* extra, Store store) {
    std::vector<TavoString> open;
    TavoString restored = DescribeElement(markup, record, walk, charset, extra);
    if (!store()) return false;
    open.push_back(std::move(restored));
    while (!open.empty()) {
        if (markup.FindChildElem(nullptr)) {
            markup.IntoElem();
            ++walk.level;
            restored = DescribeElement(markup, record, walk, charset, extra);
            if (!store()) return false;
            open.push_back(std::move(restored));
            continue;
        }
        record.parentName = open.back();
        open.pop_back();
        ++walk.itemNo;
        if (!open.empty()) {
            markup.OutOfElem();
            --walk.level;
        }
    }
    return true;
}

}  // namespace

unsigned char ZrMetaDatabase::ImportMetaData(TavoString& tableName, ZrMetaData& record,
                                             ZrMarkup& markup) {
    return StoreDocument(tableName, record, markup, nullptr);
}

unsigned char ZrMetaDatabase::StoreDocument(TavoString& tableName, ZrMetaData& record,
                                            ZrMarkup& markup, DocumentSteps* steps) {
    TavoString declaration(markup.GetXMLFileHeader());
    const int charset = TextCharsetOf(GetFileEncoding(declaration, 0));
    if (!storeConnection) {
        // Refused at its first row, the walk leaves its state as a refused
        // insert would.
        DescribeElement(markup, record, walk, charset, nullptr);
        SetError(ZrMtErrorCode::NotOpen, "the metadata store is not open");
        return 0;
    }

    // Dated from the text at hand, as export will give it back (in UTF-8),
    // before the store is held: reading a long document takes a while.
    const std::string date = steps && addedSchema.catalogueDates
                                 ? mt::CatalogueDateOf(mt::AsUtf8(markup.GetDoc()))
                                 : std::string();

    // A document compared with the stored one, or stored over it, is
    // written in one transaction, never in parts.
    const bool overStored = steps && steps->mode != ZrMtImportMode::Keep;
    std::unique_ptr<ImportClaim> claim =
        steps && !overStored
            ? ClaimDocument(*storeConnection, *dialect, addedSchema.importClaims, tableName,
                            steps->ownDocument, steps->dataName)
            : nullptr;
    RowWriter writer(*storeConnection, *dialect, tableName, addedSchema.exactContent,
                     addedSchema.catalogue, busyWaitSeconds);
    if (steps) writer.IndexDocument({steps->ownDocument, steps->dataName}, date);
    // The document stored already, as export gives it, when it is compared
    // with the given one or replaced by it.
    bool replacing = false;
    TavoString stored;
    if (steps) {
        // Another import of the object may be storing it in parts, or have
        // stored it while this one waited for the row lock.
        if (!WaitForOtherImport(claim.get(), writer, busyWaitSeconds)) {
            SetError(ZrMtErrorCode::Busy,
                     "another import of the document in " + tableName + " is still under way");
            return 0;
        }
        const bool active =
            storeConnection->ExecStatCount(steps->activeCount, mt::kStoreSource) >= 1;
        if (active && !overStored) {
            steps->alreadyActive = true;
            return 1;
        }
        if (active) {
            writer.UndoUnlessKept();
            stored = RebuildDocument(tableName, steps->documentRows);
            if (LastOperationFailed()) return 0;
        }
        replacing = active;
        writer.CommitInParts(claim.get());
        if (!ClearEarlierRows(writer, tableName, steps->earlierRows, addedSchema.exactContent)) {
            SetError(writer.Failure());
            return 0;
        }
    }
    TavoString column("KyRID");
    const int firstId = GetMaxID(tableName, column);
    RowNumbers numbers(firstId, GetLastError(), tableName);
    const int startItemNo = walk.itemNo;
    if (numbers.Ready() && !writer.ClearExactFrom(numbers.Next())) {
        SetError(writer.Failure());
        return 0;
    }
    ElementExtra extra;
    ElementExtra* const extraWanted = addedSchema.exactContent ? &extra : nullptr;
    WalkRollback rollback(walk);
    const auto failAt = [&]() -> unsigned char {
        rollback.ToRow(writer.FailedRow(), record);
        SetError(writer.Failure());
        return 0;
    };
    const auto store = [&]() -> bool {
        // A row numbered -1 would sort before the document's root on export.
        if (!numbers.Ready()) {
            if (!writer.WriteQueued()) return false;
            rollback.ToStart();
            SetError("cannot number a new row of " + tableName + ": " + numbers.Failure());
            return false;
        }
        if (!writer.Add(record, numbers.Next(), extraWanted)) {
            // Content that could not be stored beside rows that were.
            if (!writer.FailedRow()) {
                rollback.ToStart();
                SetError(writer.Failure());
            }
            return false;
        }
        numbers.Advance(writer.TakeResumedId());
        return true;
    };
    if (!WalkDocument(markup, record, walk, charset, extraWanted, store))
        return writer.FailedRow() ? failAt() : 0;
    if (replacing) {
        // The given document as the store gives it back: the same as the
        // stored one changes nothing, and only Replace keeps another one.
        if (!writer.Flush()) return failAt();
        const TavoString given = RebuildDocument(tableName, steps->documentRows);
        if (LastOperationFailed()) return 0;
        const bool same = given.Str() == stored.Str();
        if (same || steps->mode == ZrMtImportMode::Compare) {
            walk.itemNo = startItemNo;
            steps->outcome = same ? ZrMtImportOutcome::Identical : ZrMtImportOutcome::Differs;
            return 1;
        }
        if (!writer.Keep()) {
            SetError(writer.Failure());
            return 0;
        }
        steps->outcome = ZrMtImportOutcome::Replaced;
        return 1;
    }
    const bool finished = steps ? writer.Finish(steps->activate) : writer.Finish();
    return finished ? 1 : failAt();
}

unsigned char ZrMetaDatabase::InsertIntoMetaData(TavoString& tableName, ZrMetaData& record) {
    if (!storeConnection) {
        SetError(ZrMtErrorCode::NotOpen, "the metadata store is not open");
        return 0;
    }
    RowWriter writer(*storeConnection, *dialect, tableName, addedSchema.exactContent,
                     addedSchema.catalogue, busyWaitSeconds);
    TavoString column("KyRID");
    const int id = GetMaxID(tableName, column);
    if (id < 1) {
        SetError("cannot number a new row of " + tableName + ": " + GetLastError());
        return 0;
    }
    if (!writer.ClearExactFrom(id)) {
        SetError(writer.Failure());
        return 0;
    }
    if (writer.Add(record, id) && writer.Finish()) return 1;
    SetError(writer.Failure());
    return 0;
}

}  // namespace ZRK
