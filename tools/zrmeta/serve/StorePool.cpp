#include "StorePool.h"

namespace zrmeta::serve {

StorePool::StorePool(const GlobalOptions& options, int size) {
    for (int i = 0; i < size; ++i) {
        auto session = std::make_unique<Session>(options);
        session->OpenForReading();
        free_.push_back(session.get());
        sessions_.push_back(std::move(session));
    }
}

StorePool::Lease StorePool::Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty(); });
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
