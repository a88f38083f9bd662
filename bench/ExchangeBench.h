#ifndef ZR_BENCH_EXCHANGE_H
#define ZR_BENCH_EXCHANGE_H

// Import and export of whole documents, per element, beside what the store
// itself needs for the same rows.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchStore.h"

namespace zrbench {

// What SQLite's C API takes for the same rows, per document size: measured
// on the first SQLite run and shared by the next, so that both ways to the
// file stand against the same limit.
struct SqliteReferences {
    std::map<std::size_t, std::vector<double>> limit, select;
};

struct ExchangeOptions {
    std::vector<std::size_t> sizes;   // elements per document
    std::string workDir;              // documents and the C API's own database go here
    SqliteReferences* references = nullptr;  // SQLite only
};

void RunExchange(BenchStore& store, const ExchangeOptions& options, Report& report);

}  // namespace zrbench

#endif
