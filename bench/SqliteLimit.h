#ifndef ZR_BENCH_SQLITE_LIMIT_H
#define ZR_BENCH_SQLITE_LIMIT_H

// What SQLite itself costs for the rows an import writes and an export reads:
// the floor the library's figures are measured against.

#include <string>
#include <vector>

#include "BenchDocument.h"

namespace zrbench {

struct LimitResult {
    double seconds = 0.0;   // the measured part only (no table creation)
    long long rows = 0;     // rows the table holds, or rows the select delivered
    std::string error;      // empty on success
};

// Creates tableName in the SQLite file with createStatement, then writes rows
// through one prepared insert with every value bound, in one transaction,
// with the store's durability: a write-ahead log, synced at checkpoints.
LimitResult InsertThroughCApi(const std::string& dbPath, const std::string& createStatement,
                              const std::string& tableName, const std::vector<Row>& rows);

// Reads the columns export reads, in export order, through the C API.
LimitResult SelectThroughCApi(const std::string& dbPath, const std::string& tableName);

}  // namespace zrbench

#endif
