#ifndef ZR_MT_OUTCOME_H
#define ZR_MT_OUTCOME_H

// How the operations of a store object come out: the kind of a failure, and
// what an import did with the document it was given.

namespace ZRK {

// What kind of failure the last operation of a store object ran into
// (ZrMetaDatabase::LastErrorCode), for callers that act on it: wait and try
// again when busy, ask for another document, report the store. The words for
// a person are GetLastError()'s; the kinds do not change with them.
enum class ZrMtErrorCode {
    // The last operation succeeded (GetLastError() is empty).
    None,
    // No store is connected: open or create one first. Nothing was run.
    NotOpen,
    // The store is open for reading only, or it refused to be written
    // (SQLSTATE 25006: a PostgreSQL hot standby, a read-only file); nothing
    // was changed.
    ReadOnly,
    // An argument the operation does not take (no object, an empty or too
    // long name, a condition or rectangle it refuses); nothing was run.
    Refused,
    // The datasource or dataset named is not registered in the store.
    NotFound,
    // The object is registered but its document is not whole: its import
    // did not finish (it died or was stopped). Importing it again stores it.
    Unfinished,
    // Other work held the store or the object past the busy wait
    // (SetBusyWait); the same call may succeed later.
    Busy,
    // The document could not be had: not a regular file, unreadable, not in
    // its declared encoding, or not well-formed XML. The store is unchanged;
    // GetLastError() begins with the path, or with "cannot read " and the path.
    BadDocument,
    // The store failed or refused a statement; GetLastError() holds its
    // message.
    StoreFailed,
    // Memory ran out during the operation.
    OutOfMemory,
    // Something the library calls (a datasource or dataset object of the
    // host, or the library itself) threw; GetLastError() names the exception.
    Unexpected,
};

// What an import does with an object whose document is stored already.
enum class ZrMtImportMode {
    // Nothing: the import succeeds at once, without reading the document.
    Keep,
    // The given document is compared with the stored one; nothing changes.
    Compare,
    // The stored document is replaced by the given one, in one transaction,
    // unless the two are the same; the registration stays as it is.
    Replace,
};

// What the last import of a ZrMetaDatabase did (LastImportOutcome()).
enum class ZrMtImportOutcome {
    // No import has run on this object yet.
    None,
    // The document was stored: the object had no whole document before.
    Stored,
    // The object's document was stored already and was not compared with
    // the given one (ZrMtImportMode::Keep); nothing changed.
    Kept,
    // The object's document was stored already and the given one is the
    // same document as the store gives it back; nothing changed.
    Identical,
    // The object's document was stored already and the given one differs
    // from it (ZrMtImportMode::Compare); nothing changed.
    Differs,
    // The stored document was replaced by the given one.
    Replaced,
    // The import failed or was refused (GetLastError() says why); a
    // document stored before stays whole.
    Refused,
};

}  // namespace ZRK

#endif
