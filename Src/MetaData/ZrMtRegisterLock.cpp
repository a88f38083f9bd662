#include "ZrMtRegisterLock.h"

#include <chrono>
#include <string>
#include <thread>

#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

namespace {

constexpr int kOracle = 12;

bool Run(ZrODBCCIConnection& connection, const char* statement) {
    return connection.ExecUpdate(TavoString(statement)) != 0;
}

}  // namespace

RegisterLock::RegisterLock(ZrODBCCIConnection& connection, int dialect, bool fieldsTable,
                           int waitSeconds)
    : connection_(connection), fieldsTable_(fieldsTable), waitSeconds_(waitSeconds) {
    const std::string name = connection.GetDbmsName();
    // The product first: SQLite and PostgreSQL stand in for either dialect.
    if (name.find("SQLite") != std::string::npos)
        product_ = Product::Sqlite;
    else if (name.find("PostgreSQL") != std::string::npos)
        product_ = Product::Postgres;
    else if (dialect == kOracle)
        product_ = Product::Oracle;
    else
        product_ = Product::SqlServer;
}

RegisterLock::~RegisterLock() {
    if (held_) End(false);
}

// One attempt, itself waiting a while: SQLite for the connection's busy
// timeout, the servers for the whole wait.
bool RegisterLock::TryOnce() {
    switch (product_) {
        case Product::Sqlite:
            // The driver stays in autocommit; the transaction is ours.
            return Run(connection_, "Begin Immediate");
        case Product::Postgres:
            if (!connection_.SetAutoCommit(false)) return false;
            if (!Run(connection_, ("Set Local lock_timeout = '" + std::to_string(waitSeconds_) +
                                   "s'").c_str()))
                return false;
            // Exclusive mode lets plain reads through. Only registrations
            // take KyMtDsConnection; without it, the register itself.
            return fieldsTable_ ? Run(connection_, "Lock Table KyMtDsConnection In Exclusive Mode")
                                : Run(connection_,
                                      "Lock Table KyMtDSRegister In Share Row Exclusive Mode");
        case Product::SqlServer:
            if (!connection_.SetAutoCommit(false)) return false;
            return Run(connection_,
                       ("Declare @granted int; Exec @granted = sp_getapplock @Resource = "
                        "'KyMtDSRegister', @LockMode = 'Exclusive', @LockOwner = 'Transaction', "
                        "@LockTimeout = " +
                        std::to_string(waitSeconds_ * 1000) +
                        "; If @granted < 0 RaisError('the datasource register stayed busy', 16, 1)")
                           .c_str());
        case Product::Oracle:
            if (!connection_.SetAutoCommit(false)) return false;
            return Run(connection_, (std::string("Lock Table ") +
                                     (fieldsTable_ ? "KyMtDsConnection" : "KyMtDSRegister") +
                                     " In Exclusive Mode Wait " + std::to_string(waitSeconds_))
                                        .c_str());
    }
    return false;
}

bool RegisterLock::Acquire(TavoString& failure) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
    for (;;) {
        if (TryOnce()) {
            held_ = true;
            return true;
        }
        const std::string reason = connection_.LastError();
        End(false);
        // SQLite gives up after its busy timeout; the servers waited the whole time.
        if (product_ != Product::Sqlite || std::chrono::steady_clock::now() >= deadline) {
            failure.Format("the datasource register stayed busy for %d s, or could not be "
                           "locked: %s",
                           waitSeconds_, reason.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RegisterLock::End(bool commit) {
    held_ = false;
    if (product_ == Product::Sqlite) {
        Run(connection_, commit ? "Commit" : "Rollback");
        return;
    }
    if (commit)
        connection_.TransCommit();
    else
        connection_.TransRollback();
    connection_.SetAutoCommit(true);
}

bool RegisterLock::Commit(TavoString& failure) {
    if (!held_) return false;
    held_ = false;
    const bool committed = product_ == Product::Sqlite ? Run(connection_, "Commit")
                                                       : connection_.TransCommit() != 0;
    if (!committed) {
        failure = TavoString("cannot commit the registration: ") + connection_.LastError().c_str();
        if (product_ == Product::Sqlite)
            Run(connection_, "Rollback");
        else
            connection_.TransRollback();
    }
    if (product_ != Product::Sqlite) connection_.SetAutoCommit(true);
    return committed;
}

TavoString RegisterLock::DropTableIfThere(const TavoString& table) const {
    TavoString statement;
    if (product_ == Product::SqlServer)
        statement.Format("If Object_Id('%s', 'U') Is Not Null Drop Table %s", table.Cstr(),
                         table.Cstr());
    else
        statement.Format("Drop Table If Exists %s", table.Cstr());
    return statement;
}

void RegisterLock::Rollback() {
    if (held_) End(false);
}

}  // namespace mt
}  // namespace ZRK
