#ifndef ZRMETA_CATALOG_H
#define ZRMETA_CATALOG_H

#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "Session.h"
#include "ZrMetaDatabase.h"

namespace zrmeta {

// A datasource registered in the store.
struct Datasource {
    TAVO::TavoDsConnection record;   // the fields its identity is made of
    std::string identity;
    ZRK::ZrDsMetaData registration;  // usable while the session stays open
};

// Every registered datasource. Throws OperationError when the store fails.
std::vector<ZRK::ZrDsMetaData> ListDatasources(Session& session);

// The registration of the datasource with exactly this identity, if any.
std::optional<ZRK::ZrDsMetaData> FindRegistration(Session& session, const std::string& identity);

// The registered datasource that the options name: --source takes a whole
// identity or the start of exactly one. Throws UsageError when they name
// none, OperationError when it is not registered or the start is ambiguous.
Datasource FindDatasource(Session& session, const SourceOptions& options);

// The datasource a listed registration stands for; none when its identity
// cannot be taken apart into a record.
std::optional<Datasource> DatasourceOf(const ZRK::ZrDsMetaData& registration);

// The registered datasets of a datasource. Throws OperationError when the store fails.
std::vector<ZRK::ZrDtMetaData> ListDatasets(Session& session, const Datasource& source);

// The dataset of that exact name. Throws OperationError when it is not registered.
ZRK::ZrDtMetaData FindDataset(Session& session, const Datasource& source, const std::string& name);

// How messages name a datasource and a dataset.
std::string Quoted(const std::string& text);
std::string DatasetLabel(const Datasource& source, const std::string& dataset);

}  // namespace zrmeta

#endif
