/*
 * Holds the datasource registers for one registration at a time, through a transaction whose
 * store-specific steps the dialect supplies. Acquire opens it, retrying where the dialect allows;
 * Commit or Rollback ends it, and the destructor rolls back a lock still held. held_ tells these
 * whether there is a transaction left to end.
 */
#include "ZrMtRegisterLock.h"

#include <chrono>
#include <string>
#include <thread>

#include "ZrMtDialect.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

RegisterLock::RegisterLock(ZrODBCCIConnection& connection, const Dialect& dialect,
                           bool fieldsTable, int waitSeconds)
    : connection_(connection),
      dialect_(dialect),
      fieldsTable_(fieldsTable),
      waitSeconds_(waitSeconds) {}

RegisterLock::~RegisterLock() {
    if (held_) End(false);
}

bool RegisterLock::TablesInTransaction() const { return dialect_.TablesInTransaction(); }

// Each attempt itself waits a while: SQLite for the connection's busy
// timeout (and is tried again), the servers for the whole wait.
bool RegisterLock::Acquire(TavoString& failure) {
    // A steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
    for (;;) {
        if (dialect_.BeginRegisterLock(connection_, fieldsTable_, waitSeconds_)) {
            held_ = true;
            return true;
        }
        // The error, the state and the busy test are all taken before End, whose rollback uses the
        // same connection and could replace them.
        const std::string reason = connection_.LastError();
        refusedState_ = connection_.LastSqlState();
        const bool busy = dialect_.FailedBusy(connection_);
        End(false);
        if (!busy) {
            failure.Format("the store refused to lock the datasource register: %s",
                           reason.c_str());
            return false;
        }
        // The deadline is tested only after an attempt, so a wait of 0 seconds still tries once.
        if (!dialect_.RetriesRegisterLock() || std::chrono::steady_clock::now() >= deadline) {
            failure.Format("the datasource register stayed busy for %d s: %s", waitSeconds_,
                           reason.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RegisterLock::End(bool commit) {
    held_ = false;
    if (commit)
        dialect_.CommitTransaction(connection_);
    else
        dialect_.RollbackTransaction(connection_);
    dialect_.LeaveTransaction(connection_);
}

bool RegisterLock::Commit(TavoString& failure) {
    if (!held_) return false;
    // Cleared before the outcome is known, so that after a failed commit, rolled back below, the
    // destructor does not roll back again.
    held_ = false;
    const bool committed = dialect_.CommitTransaction(connection_);
    if (!committed) {
        failure = TavoString("cannot commit the registration: ") + connection_.LastError().c_str();
        dialect_.RollbackTransaction(connection_);
    }
    dialect_.LeaveTransaction(connection_);
    return committed;
}

TavoString RegisterLock::DropTableIfThere(const TavoString& table) const {
    return dialect_.DropTableIfThere(table);
}

void RegisterLock::Rollback() {
    // Does nothing once the lock has been committed or rolled back, so a repeated call is
    // harmless.
    if (held_) End(false);
}

}  // namespace mt
}  // namespace ZRK
