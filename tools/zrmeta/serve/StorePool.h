#ifndef ZRMETA_SERVE_STORE_POOL_H
#define ZRMETA_SERVE_STORE_POOL_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "../Options.h"
#include "../Session.h"

namespace zrmeta::serve {

// A fixed set of open store objects, one per worker: a store object serves
// one caller at a time, so a request borrows one for as long as it runs.
class StorePool {
public:
    // Opens size connections to the store; throws OperationError when the
    // store cannot be opened.
    StorePool(const GlobalOptions& options, int size);

    class Lease {
    public:
        Lease(StorePool& pool, Session* session) : pool_(pool), session_(session) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_.Return(session_); }
        ZRK::ZrMetaDatabase& Store() { return session_->Store(); }

    private:
        StorePool& pool_;
        Session* session_;
    };

    // Waits for a free store object.
    Lease Acquire();

private:
    void Return(Session* session);

    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<Session*> free_;
    std::mutex mutex_;
    std::condition_variable returned_;
};

}  // namespace zrmeta::serve

#endif
