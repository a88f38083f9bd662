// PostgreSQL, through psqlODBC. Text compares byte by byte, as its Like
// does; the extents and texts are served by GiST and pg_trgm GIN indexes.

#include <string>

#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtTextIndex.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

bool Run(ZrODBCCIConnection& connection, const std::string& statement) {
    return connection.ExecUpdate(TavoString(statement.c_str())) != 0;
}

class PostgresDialect final : public Dialect {
public:
    explicit PostgresDialect(int engineType) : Dialect(engineType) {}

    TavoString ExactMatch(const char* column, const TavoString& text) const override {
        TavoString condition;
        condition.Format("%s = '%s'", column, Quote(text).Cstr());
        return condition;
    }
    TavoString ExactMatchOfParameter(const char* column) const override {
        TavoString condition;
        condition.Format("%s = ?", column);
        return condition;
    }
    TavoString ExactParameter(const TavoString& text) const override { return text; }
    const char* UnboundedText() const override { return "TEXT"; }

    bool BatchesReads() const override { return true; }
    // Each statement of a transaction in Read Committed sees what was
    // committed before it.
    const char* SnapshotStatement() const override {
        return "Set Transaction Isolation Level Repeatable Read";
    }
    // That of the unique (table, name) index, by name.
    const char* RegisterRowOrder() const override { return " Order By KyMtDtName"; }

    // Exclusive mode lets plain reads through. Only registrations take
    // KyMtDsConnection; without it, the register itself.
    bool BeginRegisterLock(ZrODBCCIConnection& connection, bool fieldsTable,
                           int waitSeconds) const override {
        if (!connection.SetAutoCommit(false)) return false;
        if (!Run(connection, "Set Local lock_timeout = '" + std::to_string(waitSeconds) + "s'"))
            return false;
        return Run(connection, fieldsTable ? "Lock Table KyMtDsConnection In Exclusive Mode"
                                           : "Lock Table KyMtDSRegister In Share Row Exclusive Mode");
    }
    // lock_not_available: the lock_timeout ran out.
    bool FailedBusy(const ZrODBCCIConnection& connection) const override {
        return connection.LastSqlState() == "55P03";
    }

    TavoString IndexProbe(const TavoString& name) const override {
        TavoString probe;
        probe.Format("Select Count(1) From pg_indexes Where schemaname = current_schema() And "
                     "indexname = Lower('%s')",
                     name.Cstr());
        return probe;
    }
    // Asked first all the same: its "If Not Exists" locks the table even
    // when the index is there.
    const char* IndexIfNotExists() const override { return "If Not Exists "; }
    // Compares byte by byte, so that it serves the prefix too.
    const char* IdentityIndex() const override { return "(KyMtConnectName varchar_pattern_ops)"; }

    bool EnsureBounds(ZrODBCCIConnection& connection) const override {
        return postgres::EnsureBounds(connection, *this);
    }
    TavoString ExtentCandidates(double minXAtMost, double maxXAtLeast, double minYAtMost,
                                double maxYAtLeast) const override {
        return postgres::ExtentCandidates(minXAtMost, maxXAtLeast, minYAtMost, maxYAtLeast);
    }
    bool EnsureDescriberText(ZrODBCCIConnection& connection) const override {
        return postgres::EnsureDescriberText(connection, *this);
    }
    void EnsureTextIndex(ZrODBCCIConnection& connection, const TavoString& table) const override {
        postgres::EnsureTextIndex(connection, *this, table);
    }
    bool EnsureDatasourceExtents(ZrODBCCIConnection& connection) const override {
        return postgres::EnsureDatasourceExtents(connection);
    }
    bool EnsureCatalogue(ZrODBCCIConnection& connection) const override {
        return postgres::EnsureCatalogue(connection, *this);
    }
    bool TrackCatalogueTable(ZrODBCCIConnection& connection,
                             const TavoString& table) const override {
        return postgres::TrackCatalogueTable(connection, table);
    }
    bool DropStructures(ZrODBCCIConnection& connection) const override {
        return postgres::DropStructures(connection);
    }
    // pg_trgm's index serves the Like itself.
    TavoString JoinedTexts(const char* column) const override {
        TavoString aggregate;
        aggregate.Format("string_agg(%s,chr(31))", column);
        return aggregate;
    }
    // Row locks, not the whole store, keep writers apart.
    const char* HoldsRowsRead() const override { return " For Update"; }
    std::vector<TavoString> TextBranches(ZrODBCCIConnection& connection, const TavoString& table,
                                         const TavoString& text, bool literal,
                                         const LikeOperand& operand,
                                         bool exactContent) const override {
        return postgres::TextBranches(connection, table, text, literal, operand, exactContent);
    }
};

}  // namespace

std::shared_ptr<const Dialect> MakePostgresDialect(const std::string& productName,
                                                   int engineType) {
    if (productName.find("PostgreSQL") == std::string::npos) return nullptr;
    return std::make_shared<PostgresDialect>(engineType);
}

}  // namespace mt
}  // namespace ZRK
