/*
 * Turns what a user typed into the registered datasource or dataset it names, by reading the
 * store's lists and comparing names in memory. A datasource is reached from two sides: a given
 * identity is looked up first and then split into its record, while separate fields form a record
 * first, from which the identity to look up is made. Both ways end in a Datasource that holds
 * record, identity and registration together, and the dataset functions start from one. Failures
 * of the store and names that are not found become OperationError, except where a function returns
 * an empty optional.
 */
#include "Catalog.h"

#include "Failure.h"
#include "Identity.h"

namespace zrmeta {

std::vector<ZRK::ZrDsMetaData> ListDatasources(Session& session) {
    TAVO::TavoArray<ZRK::ZrDsMetaData> records;
    // A false answer counts as a failure here without a further check, unlike in ListDatasets,
    // where it may also mean an empty list.
    if (!session.Store().MetaDataQueryDsAll(records))
        throw OperationError("cannot list the datasources: " +
                             session.Reason("the store did not answer"));
    return {records.begin(), records.end()};
}

std::optional<ZRK::ZrDsMetaData> FindRegistration(Session& session, const std::string& identity) {
    for (const ZRK::ZrDsMetaData& registration : ListDatasources(session))
        if (registration.connectName.Str() == identity) return registration;
    return std::nullopt;
}

std::optional<Datasource> DatasourceOf(const ZRK::ZrDsMetaData& registration) {
    const std::string identity = registration.connectName.Str();
    const auto record = RecordFromIdentity(identity, registration.dsType);
    if (!record) return std::nullopt;
    return Datasource{*record, identity, registration};
}

namespace {

// An identity written out in full, or the start of exactly one.
ZRK::ZrDsMetaData RegistrationNamed(Session& session, const std::string& text) {
    std::vector<ZRK::ZrDsMetaData> starting;
    for (const ZRK::ZrDsMetaData& registration : ListDatasources(session)) {
        const std::string& identity = registration.connectName.Str();
        // An exact match wins at once, even if longer identities start the same way. With /data/a
        // and /data/ab registered, "/data/a" names the first, while "/data/" is ambiguous. That is
        // why the candidates are judged only after the whole list was read.
        if (identity == text) return registration;
        if (identity.compare(0, text.size(), text) == 0) starting.push_back(registration);
    }
    if (starting.empty())
        throw OperationError("no datasource is registered as " + Quoted(text) +
                             " (see 'zrmeta list')");
    if (starting.size() > 1) {
        std::string names;
        for (const ZRK::ZrDsMetaData& registration : starting)
            names += "\n  " + registration.connectName.Str();
        throw OperationError(Quoted(text) + " begins more than one identity; give more of it:" +
                             names);
    }
    return starting.front();
}

}  // namespace

Datasource FindDatasource(Session& session, const SourceOptions& options) {
    CheckSourceGiven(options);
    if (!options.identity.empty()) {
        const ZRK::ZrDsMetaData registration = RegistrationNamed(session, options.identity);
        auto source = DatasourceOf(registration);
        // A registration can exist whose identity does not split. It cannot be used by identity,
        // because the calls that follow need the record.
        if (!source)
            throw OperationError("the identity " + Quoted(registration.connectName.Str()) +
                                 " does not split into server, database, driver and user; "
                                 "name the datasource with --engine, --server and the rest");
        return *source;
    }
    // Fields must lead to the whole identity; the beginning of one is accepted only in the branch
    // above.
    const TAVO::TavoDsConnection record = SourceRecord(options, "--");
    const std::string identity = IdentityOf(record);
    const auto registration = FindRegistration(session, identity);
    if (!registration)
        throw OperationError("no datasource is registered as " + Quoted(identity) +
                             " (see 'zrmeta list')");
    return Datasource{record, identity, *registration};
}

std::vector<ZRK::ZrDtMetaData> ListDatasets(Session& session, const Datasource& source) {
    TAVO::TavoDsConnection record = source.record;
    TAVO::TavoArray<ZRK::ZrDtMetaData> records;
    // No datasets and a failed store both answer 0; only the latter is a failure.
    if (!session.Store().MetaDataQueryDtAll(record, records)) {
        if (session.Store().LastOperationFailed())
            throw OperationError("cannot list the datasets of " + Quoted(source.identity) + ": " +
                                 session.Reason("the store gave no reason"));
        return {};
    }
    return {records.begin(), records.end()};
}

ZRK::ZrDtMetaData FindDataset(Session& session, const Datasource& source, const std::string& name) {
    for (const ZRK::ZrDtMetaData& dataset : ListDatasets(session, source))
        if (dataset.dataName.Str() == name) return dataset;
    throw OperationError("no dataset " + Quoted(name) + " is registered in " +
                         Quoted(source.identity) + " (see 'zrmeta list --source ...')");
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string DatasetLabel(const Datasource& source, const std::string& dataset) {
    // For example 'roads' of '/data/a'.
    return Quoted(dataset) + " of " + Quoted(source.identity);
}

}  // namespace zrmeta
