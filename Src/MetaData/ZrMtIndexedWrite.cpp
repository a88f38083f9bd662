#include "ZrMtIndexedWrite.h"

#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

constexpr const char* kSource = "Src/MetaData/ZrMtIndexedWrite";

TavoString HoldRegisterRowSql(const TavoString& table) {
    TavoString hold;
    hold.Format("Update KyMtDSRegister Set KyMtState = KyMtState Where KyMtTableName = '%s'",
                Quote(table).Cstr());
    return hold;
}

}  // namespace

IndexedWrite::IndexedWrite(ZrODBCCIConnection& connection, const Dialect& dialect, bool catalogue,
                           bool exactContent, const TavoString& table)
    : connection_(connection),
      dialect_(dialect),
      catalogue_(catalogue),
      exactContent_(exactContent),
      table_(table) {}

IndexedWrite::~IndexedWrite() {
    if (!manual_) return;
    if (!committed_) connection_.TransRollback();
    connection_.SetAutoCommit(true);
}

bool IndexedWrite::Begin(TavoString& error) {
    manual_ = connection_.SetAutoCommit(false) != 0;
    if (!connection_.ExecUpdate(HoldRegisterRowSql(table_))) {
        error = connection_.LastError().c_str();
        return false;
    }
    // Without a transaction of its own the index's part could not be undone
    // alone: the triggers then leave the table to be searched whole.
    held_ = catalogue_ && manual_ && CatalogueHoldsTable(connection_, dialect_, table_);
    return true;
}

void IndexedWrite::Touches(const CatalogueDocument& document) { touched_.push_back(document); }

bool IndexedWrite::TouchesRowsOf(const TavoString& dataName, const TavoString& where,
                                 TavoString& error) {
    Touches({false, dataName});
    if (!held_) return true;
    TavoString own;
    own.Format("Select Count(1) From %s Where KyMtnDs = 1 And %s", table_.Cstr(), where.Cstr());
    const bool any = connection_.ExecStatCount(own, kSource) > 0;
    // A statement the store refused may have ended the transaction with it.
    if (connection_.LastStatementFailed()) {
        error = connection_.LastError().c_str();
        return false;
    }
    if (any) Touches({true, TavoString()});
    return true;
}

// A table the index did not hold before the write is indexed whole, once.
void IndexedWrite::ConcludeIndex() {
    if (!catalogue_ || !manual_) return;
    if (!held_) {
        ConcludeCatalogueWrite(connection_, dialect_, exactContent_, table_, nullptr, false);
        return;
    }
    for (const CatalogueDocument& document : touched_)
        ConcludeCatalogueWrite(connection_, dialect_, exactContent_, table_, &document, true);
}

bool IndexedWrite::Commit(TavoString& error) {
    ConcludeIndex();
    committed_ = !manual_ || connection_.TransCommit() != 0;
    if (!committed_) error = connection_.LastError().c_str();
    return committed_;
}

}  // namespace mt
}  // namespace ZRK
