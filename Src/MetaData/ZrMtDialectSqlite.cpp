// SQLite, through its ODBC driver: the embedded store. The whole file is
// locked by each writer; text compares without regard to ASCII case as its
// Like does; indexes it has no kind for are virtual tables kept by triggers.

#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrMtTextIndex.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

bool Run(ZrODBCCIConnection& connection, const char* statement) {
    return connection.ExecUpdate(TavoString(statement)) != 0;
}

class SqliteDialect final : public Dialect {
public:
    explicit SqliteDialect(int engineType) : Dialect(engineType) {}

    // Its Like ignores the case of ASCII letters, as NOCASE does, and an
    // equality reaches further into an index than a Like's prefix range.
    TavoString ExactMatch(const char* column, const TavoString& text) const override {
        TavoString condition;
        condition.Format("%s = '%s' Collate NOCASE", column, Quote(text).Cstr());
        return condition;
    }
    TavoString ExactMatchOfParameter(const char* column) const override {
        TavoString condition;
        condition.Format("%s = ? Collate NOCASE", column);
        return condition;
    }
    TavoString ExactParameter(const TavoString& text) const override { return text; }
    const char* TextCollation() const override { return " Collate NOCASE"; }
    std::string ExactKey(const TavoString& text) const override {
        std::string key = text.Str();
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return key;
    }
    bool KeepsBytesAsGiven() const override { return true; }
    const char* UnboundedText() const override { return "TEXT"; }

    bool BatchesReads() const override { return true; }
    // The rowid, sorted after reading ("+"): by "rowid" SQLite would rather
    // read the whole datasource in that order through the table-name index
    // than sort the few rows its count index finds.
    const char* RegisterRowOrder() const override { return " Order By +rowid"; }

    bool LocksWholeStore() const override { return true; }
    // The driver stays in autocommit; the transaction is ours. One attempt
    // waits for the connection's busy timeout.
    bool BeginRegisterLock(ZrODBCCIConnection& connection, bool, int) const override {
        return Run(connection, "Begin Immediate");
    }
    bool RetriesRegisterLock() const override { return true; }
    // SQLITE_BUSY and SQLITE_LOCKED, as the driver's native codes.
    bool FailedBusy(const ZrODBCCIConnection& connection) const override {
        return connection.LastNativeCode() == 5 || connection.LastNativeCode() == 6;
    }
    bool CommitTransaction(ZrODBCCIConnection& connection) const override {
        return Run(connection, "Commit");
    }
    void RollbackTransaction(ZrODBCCIConnection& connection) const override {
        Run(connection, "Rollback");
    }
    void LeaveTransaction(ZrODBCCIConnection&) const override {}

    // The journal mode is kept in the file, so it is the file's owner's to
    // choose: only a file this library makes gets a write-ahead log. On a
    // file in that mode commits need not wait for the disk, so the
    // connection syncs at checkpoints only (docs/storage.md says what a
    // power loss can then take); on any other it keeps SQLite's full syncing.
    void ReadyJournal(ZrODBCCIConnection& connection, bool newFile) const override {
        if (newFile) Run(connection, "PRAGMA journal_mode=WAL");
        TextBuffer<16> mode;
        TavoString error;
        if (!ReadFirstRow({&connection, TavoString("PRAGMA journal_mode"), __LINE__}, mode, error))
            return;
        Run(connection, mode.Text().Str() == "wal" ? "PRAGMA synchronous=NORMAL"
                                                   : "PRAGMA synchronous=FULL");
    }

    // From the schema the connection holds: sqlite_master has no index by
    // name, and is as long as the catalogue has tables.
    TavoString IndexProbe(const TavoString& name) const override {
        TavoString probe;
        probe.Format("Select Count(1) > 0 From pragma_index_info('%s')", name.Cstr());
        return probe;
    }
    bool ProbesIndexBeforeCreating() const override { return false; }
    const char* IndexIfNotExists() const override { return "If Not Exists "; }
    // Compares as its Like does, so that it serves the prefix too.
    const char* IdentityIndex() const override { return "(KyMtConnectName Collate NOCASE)"; }

    bool EnsureBounds(ZrODBCCIConnection& connection) const override {
        return sqlite::EnsureBounds(connection);
    }
    TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                                double maxYAtLeast) const override {
        return sqlite::ExtentCandidates(minXAtMost, maxXAtLeast, minYAtMost, maxYAtLeast);
    }
    bool EnsureDescriberText(ZrODBCCIConnection& connection) const override {
        return sqlite::EnsureDescriberText(connection);
    }
    TavoString DescriberCandidates(const TavoString& text, bool literal) const override {
        return sqlite::DescriberCandidates(text, literal);
    }
    void EnsureTextIndex(ZrODBCCIConnection& connection, const TavoString& table) const override {
        sqlite::EnsureTextIndex(connection, *this, table);
    }
    void DropTextIndex(ZrODBCCIConnection& connection, const TavoString& table) const override {
        sqlite::DropTextIndex(connection, table);
    }
    bool DropStructures(ZrODBCCIConnection& connection) const override {
        return sqlite::DropStructures(connection);
    }
    std::set<std::string> TablesWithTextIndex(ZrODBCCIConnection& connection,
                                              bool exactContent) const override {
        return sqlite::TablesWithTextIndex(connection, exactContent);
    }
    TavoString TextCandidates(ZrODBCCIConnection& connection, const TavoString& table,
                              const TavoString& text, bool literal,
                              bool exactContent) const override {
        return sqlite::TextCandidates(connection, table, text, literal, exactContent);
    }
    TavoString KeptTextCandidates(ZrODBCCIConnection& connection, const TavoString& text,
                                  bool literal) const override {
        return sqlite::KeptTextCandidates(connection, text, literal);
    }

    bool EnsureDatasourceExtents(ZrODBCCIConnection& connection) const override {
        return sqlite::EnsureDatasourceExtents(connection);
    }
    bool EnsureCatalogue(ZrODBCCIConnection& connection) const override {
        return sqlite::EnsureCatalogue(connection);
    }
    bool TrackCatalogueTable(ZrODBCCIConnection& connection,
                             const TavoString& table) const override {
        return sqlite::TrackCatalogueTable(connection, table);
    }
    TavoString JoinedTexts(const char* column) const override {
        TavoString aggregate;
        aggregate.Format("group_concat(%s,char(31))", column);
        return aggregate;
    }
    TavoString CatalogueCandidates(const TavoString& text, bool literal) const override {
        return sqlite::CatalogueCandidates(text, literal);
    }
};

}  // namespace

std::shared_ptr<const Dialect> MakeSqliteDialect(const std::string& productName, int engineType) {
    if (productName.find("SQLite") == std::string::npos) return nullptr;
    return std::make_shared<SqliteDialect>(engineType);
}

}  // namespace mt
}  // namespace ZRK
