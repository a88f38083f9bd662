#include "StorePool.h"

namespace zrmeta::serve {

StorePool::StorePool(const GlobalOptions& options, int size, int maxWaiting)
    : maxWaiting_(maxWaiting) {
    // One connection per worker: a store object serves one caller at a time,
    // and the access layer switched off SQLite's allocation counts, whose
    // lock all workers would share, before the first of them.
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
