#ifndef ZRMETA_SERVE_RECORD_ID_H
#define ZRMETA_SERVE_RECORD_ID_H

#include <optional>
#include <string>
#include <tuple>

namespace zrmeta::serve {

// What a record stands for: a registered datasource (the number of its
// metadata table) or one dataset of it (that number and the dataset's name).
struct RecordKey {
    int table = 0;
    bool dataset = false;
    std::string name;

    bool operator<(const RecordKey& other) const {
        return std::tie(table, dataset, name) < std::tie(other.table, other.dataset, other.name);
    }
    bool operator==(const RecordKey& other) const {
        return table == other.table && dataset == other.dataset && name == other.name;
    }
};

// The record's id: "ds12" for a datasource, "ds12.<name>" for a dataset, the
// name in unpadded base64url, so that every name gives a URL-safe id and no
// two registrations share one.
std::string RecordId(const RecordKey& key);
// The key an id names; none for a text that no RecordId can give.
std::optional<RecordKey> ParseRecordId(const std::string& id);
// The number of a metadata table name ("KyMetaData_12"); none for others.
std::optional<int> TableNumber(const std::string& tableName);

}  // namespace zrmeta::serve

#endif
