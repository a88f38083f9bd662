#ifndef ZRMETA_SESSION_H
#define ZRMETA_SESSION_H

#include <string>

#include "Options.h"
#include "ZrMetaDatabase.h"

namespace zrmeta {

// One connection to the metadata store for one command.
class Session {
public:
    explicit Session(const GlobalOptions& options);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects and makes the store's registers (kept when they exist). Throws
    // OperationError when the store cannot be reached.
    void Create();
    // Connects to an existing store for reading only: nothing on the store or
    // beside it changes, and a store this user may only read can be read.
    // Throws OperationError when it is missing or cannot be reached.
    void OpenForReading();
    // Connects to an existing store to change it. Throws OperationError when
    // it is missing or cannot be reached, and at once, before any statement,
    // when this user may only read the store's file.
    void OpenForChanges();

    ZRK::ZrMetaDatabase& Store() { return store_; }
    // How messages name the store: "'metadata.db'" or "database 'gis' on 'db01'".
    const std::string& Name() const { return name_; }
    bool IsFileStore() const { return fileStore_; }
    // What the library says about its last failure, else fallback.
    std::string Reason(const std::string& fallback) const;

private:
    enum class Mode { Create, Change, Read };
    void Connect(Mode mode);
    // Throws OperationError when the store is a file that is missing.
    void RequireStoreFile() const;
    // Throws OperationError when the store is a file this user cannot change.
    void RequireWritableStoreFile() const;
    void Observe(const ZRK::ZrStatementEvent& event);

    StoreOptions options_;
    bool fileStore_;
    std::string name_;
    bool trace_;
    ZRK::ZrMetaDatabase store_;
};

}  // namespace zrmeta

#endif
