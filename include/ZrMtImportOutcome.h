#ifndef ZR_MT_IMPORT_OUTCOME_H
#define ZR_MT_IMPORT_OUTCOME_H

namespace ZRK {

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
