#ifndef ZR_MT_REGISTER_LOCK_H
#define ZR_MT_REGISTER_LOCK_H

// One registration at a time: a transaction that holds the registers
// against every other registration of this library, in the means of each
// store (SQLite's write lock, a table lock on PostgreSQL and Oracle, an
// application lock on SQL Server). Readers go on meanwhile.

#include <string>

#include "TavoString.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

class Dialect;

class RegisterLock {
public:
    // dialect: the store's, which outlives the lock; fieldsTable: whether
    // KyMtDsConnection is there (it is what the lock takes where it can);
    // waitSeconds: how long Acquire waits.
    RegisterLock(ZrODBCCIConnection& connection, const Dialect& dialect, bool fieldsTable,
                 int waitSeconds);
    ~RegisterLock();   // rolls back what was not committed
    RegisterLock(const RegisterLock&) = delete;
    RegisterLock& operator=(const RegisterLock&) = delete;

    // Waits for the registers, at most waitSeconds. False, with the reason
    // in failure, when they stayed busy or, at once, when the store refused.
    bool Acquire(TAVO::TavoString& failure);
    // The SQLSTATE of the store's refusal, after an Acquire that failed.
    const std::string& RefusedState() const { return refusedState_; }
    // Makes what was done under the lock permanent and lets it go.
    bool Commit(TAVO::TavoString& failure);
    // Undoes what was done under the lock and lets it go.
    void Rollback();

    // Whether a table made under the lock is made and undone with the rest
    // (everywhere but Oracle, where every table statement commits).
    bool TablesInTransaction() const;
    // "Drop Table" of table if it is there, as a statement that does not
    // fail (and so spoil the transaction) when it is not; for
    // TablesInTransaction stores.
    TAVO::TavoString DropTableIfThere(const TAVO::TavoString& table) const;

private:
    void End(bool commit);

    ZrODBCCIConnection& connection_;
    const Dialect& dialect_;
    bool fieldsTable_;
    int waitSeconds_;
    bool held_ = false;
    std::string refusedState_;
};

}  // namespace mt
}  // namespace ZRK

#endif
