#ifndef ZRMETA_SERVE_STORE_POOL_H
#define ZRMETA_SERVE_STORE_POOL_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "../Options.h"
#include "../Session.h"

namespace zrmeta::serve {

// A fixed set of open store objects, one per worker: a store object serves
// one caller at a time, so a request borrows one only while it is answered.
// At most a bounded number of requests wait for one; beyond it a request is
// turned away at once instead of waiting behind all of them.
class StorePool {
public:
    // Opens size connections to the store; throws OperationError when the
    // store cannot be opened.
    StorePool(const GlobalOptions& options, int size, int maxWaiting);

    class Lease {
    public:
        Lease(StorePool& pool, Session* session) : pool_(&pool), session_(session) {}
        Lease(Lease&& other) noexcept : pool_(other.pool_), session_(other.session_) {
            other.session_ = nullptr;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (session_ != nullptr) pool_->Return(session_);
        }
        ZRK::ZrMetaDatabase& Store() { return session_->Store(); }

    private:
        StorePool* pool_;
        Session* session_;
    };

    // Waits for a free store object; nothing when maxWaiting requests
    // wait already.
    std::optional<Lease> Acquire();

private:
    void Return(Session* session);

    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<Session*> free_;
    const int maxWaiting_;
    int waiting_ = 0;
    std::mutex mutex_;
    std::condition_variable returned_;
};

}  // namespace zrmeta::serve

#endif
