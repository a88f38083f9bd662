// Oracle: the store of the Oracle engine type where no other dialect knows
// the product. Every table statement commits; names are kept in capitals.

#include <string>

#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

TavoString Upper(const char* text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return TavoString(upper.c_str());
}

class OracleDialect final : public Dialect {
public:
    explicit OracleDialect(int engineType) : Dialect(engineType) {}

    bool BeginRegisterLock(ZrODBCCIConnection& connection, bool fieldsTable,
                           int waitSeconds) const override {
        if (!connection.SetAutoCommit(false)) return false;
        const std::string statement = std::string("Lock Table ") +
                                      (fieldsTable ? "KyMtDsConnection" : "KyMtDSRegister") +
                                      " In Exclusive Mode Wait " + std::to_string(waitSeconds);
        return connection.ExecUpdate(TavoString(statement.c_str())) != 0;
    }
    // ORA-00054 (resource busy) and ORA-30006 (its Wait ran out).
    bool FailedBusy(const ZrODBCCIConnection& connection) const override {
        return connection.LastNativeCode() == 54 || connection.LastNativeCode() == 30006;
    }
    bool TablesInTransaction() const override { return false; }

    TavoString IndexProbe(const TavoString& name) const override {
        TavoString probe;
        probe.Format("Select Count(1) From user_indexes Where index_name = Upper('%s')",
                     name.Cstr());
        return probe;
    }
    // It reads no catalogue again per connection.
    bool IndexesWithTable() const override { return true; }
    // No partial indexes: a plain one in their place.
    const char* OwnRowsIndex() const override { return "(KyMtnDs,KyRID)"; }
    TavoString TablesLackingIndexes(const char* dtIndex, const char* dsIndex) const override {
        TavoString statement;
        statement.Format("Select table_name From user_tables Where table_name Like "
                         "'KYMETADATA!_%%' Escape '!' And (table_name || '%s' Not In "
                         "(Select index_name From user_indexes) Or table_name || '%s' Not "
                         "In (Select index_name From user_indexes))",
                         Upper(dtIndex).Cstr(), Upper(dsIndex).Cstr());
        return statement;
    }
};

}  // namespace

std::shared_ptr<const Dialect> MakeOracleDialect(const std::string&, int engineType) {
    if (engineType != kOracleEngine) return nullptr;
    return std::make_shared<OracleDialect>(engineType);
}

}  // namespace mt
}  // namespace ZRK
