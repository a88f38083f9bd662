#include "StorePool.h"

#include <sqlite3.h>

#include <iostream>

namespace zrmeta::serve {

namespace {

// The SQLite driver runs on the process's one libsqlite3, whose allocator
// by default counts every allocation under one global mutex: with several
// workers that mutex, not the store, decides the pace. The counts are only
// read by sqlite3_memory_used(), which nothing here calls. It can only be
// switched off before SQLite starts, so before the first connection; a
// process that started it already (another store object) keeps the counts.
void StopSqliteMemoryCounts() {
    const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (rc != SQLITE_OK)
        std::cerr << "zrmeta serve: SQLite keeps its memory counts (" << sqlite3_errstr(rc)
                  << "); workers share its allocator lock" << std::endl;
}

}  // namespace

StorePool::StorePool(const GlobalOptions& options, int size, int maxWaiting)
    : maxWaiting_(maxWaiting) {
    StopSqliteMemoryCounts();
    for (int i = 0; i < size; ++i) {
        auto session = std::make_unique<Session>(options);
        session->OpenForReading();
        free_.push_back(session.get());
        sessions_.push_back(std::move(session));
    }
}

std::optional<StorePool::Lease> StorePool::Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty() && waiting_ >= maxWaiting_) return std::nullopt;
    ++waiting_;
    returned_.wait(lock, [this] { return !free_.empty(); });
    --waiting_;
    Session* session = free_.back();
    free_.pop_back();
    return Lease(*this, session);
}

void StorePool::Return(Session* session) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(session);
    }
    returned_.notify_one();
}

}  // namespace zrmeta::serve
