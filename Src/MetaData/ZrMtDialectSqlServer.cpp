// SQL Server, and every store no other dialect knows: the statements of the
// SQL Server engine type, with the plain Like for exact matches.

#include <string>

#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

// What the register lock raises when its application lock times out.
constexpr const char* kStayedBusy = "the datasource register stayed busy";

class SqlServerDialect final : public Dialect {
public:
    explicit SqlServerDialect(int engineType) : Dialect(engineType) {}

    // An application lock, held by the transaction.
    bool BeginRegisterLock(ZrODBCCIConnection& connection, bool,
                           int waitSeconds) const override {
        if (!connection.SetAutoCommit(false)) return false;
        const std::string statement =
            "Declare @granted int; Exec @granted = sp_getapplock @Resource = 'KyMtDSRegister', "
            "@LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = " +
            std::to_string(waitSeconds * 1000) +
            "; If @granted < 0 RaisError('" + std::string(kStayedBusy) + "', 16, 1)";
        return connection.ExecUpdate(TavoString(statement.c_str())) != 0;
    }
    // The application lock's own complaint, or a lock wait that ran out (1222).
    bool FailedBusy(const ZrODBCCIConnection& connection) const override {
        return connection.LastNativeCode() == 1222 ||
               connection.LastError().find(kStayedBusy) != std::string::npos;
    }
    TavoString DropTableIfThere(const TavoString& table) const override {
        TavoString statement;
        statement.Format("If Object_Id('%s', 'U') Is Not Null Drop Table %s", table.Cstr(),
                         table.Cstr());
        return statement;
    }

    TavoString IndexProbe(const TavoString& name) const override {
        TavoString probe;
        probe.Format("Select Count(1) From sys.indexes Where name = '%s'", name.Cstr());
        return probe;
    }
    // It reads no catalogue again per connection.
    bool IndexesWithTable() const override { return true; }
    // Filtered indexes serve the datasource's own rows.
    TavoString TablesLackingIndexes(const char* dtIndex, const char* dsIndex) const override {
        TavoString statement;
        statement.Format("Select name From sys.tables Where name Like 'KyMetaData!_%%' "
                         "Escape '!' And (name + '%s' Not In (Select name From "
                         "sys.indexes Where name Is Not Null) Or name + '%s' Not In "
                         "(Select name From sys.indexes Where name Is Not Null))",
                         dtIndex, dsIndex);
        return statement;
    }
};

}  // namespace

std::shared_ptr<const Dialect> MakeSqlServerDialect(const std::string&, int engineType) {
    return std::make_shared<SqlServerDialect>(engineType);
}

}  // namespace mt
}  // namespace ZRK
