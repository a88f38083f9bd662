/*
 * Hands a datasource or dataset to the session's store together with its document's path, and
 * turns the store's answer into an ImportResult. Both public imports run through one template.
 * After a success it translates the store's outcome; after a failure it looks at the file itself
 * first and at the library's reason second.
 */
#include "Importer.h"

#include "Files.h"

namespace zrmeta {

namespace {

// The reason the library gives for a document it could not take begins with
// the document's path (ZrMtErrorCode::BadDocument); the tool names it already.
std::string WithoutDocument(std::string reason, const std::string& document) {
    // With document "a.xml", the reason "a.xml: no root" becomes "no root"; a reason without that
    // prefix comes back unchanged.
    const std::string prefix = document + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return reason;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Imported:
            return "imported";
        case Outcome::AlreadyActive:
            return "already active";
        case Outcome::Differs:
            return "differs";
        case Outcome::Replaced:
            return "replaced";
        // Leaves the switch instead of returning, so that the final return also serves a value
        // outside the enumeration.
        case Outcome::Failed:
            break;
    }
    return "failed";
}

template <typename Object>
ImportResult Importer::Import(Object& object, const std::string& document) {
    TAVO::TavoString path(document);
    const ZRK::ZrMtImportMode mode =
        replace_ ? ZRK::ZrMtImportMode::Replace : ZRK::ZrMtImportMode::Compare;
    if (session_.Store().ImportMetaData(&object, path, mode)) {
        switch (session_.Store().LastImportOutcome()) {
            case ZRK::ZrMtImportOutcome::Differs: return {Outcome::Differs, {}};
            case ZRK::ZrMtImportOutcome::Replaced: return {Outcome::Replaced, {}};
            case ZRK::ZrMtImportOutcome::Identical:
            case ZRK::ZrMtImportOutcome::Kept: return {Outcome::AlreadyActive, {}};
            default: return {Outcome::Imported, {}};
        }
    }
    // Asked only once the import has failed. A problem with the file itself takes precedence, and
    // the library's reason is then not used.
    const std::string why = WhyUnreadable(document);
    if (!why.empty()) return {Outcome::Failed, "cannot read the document: " + why};
    const std::string reason = session_.Reason("the library gave no reason");
    if (session_.Store().LastErrorCode() != ZRK::ZrMtErrorCode::BadDocument)
        return {Outcome::Failed, reason};
    return {Outcome::Failed, WithoutDocument(reason, document)};
}

ImportResult Importer::ImportDatasource(ZRK::ZrDataSource& source, const std::string& document) {
    return Import(source, document);
}

ImportResult Importer::ImportDataset(ZRK::ZrDataset& dataset, const std::string& document) {
    return Import(dataset, document);
}

}  // namespace zrmeta
