#ifndef ZR_BENCH_EXCHANGE_H
#define ZR_BENCH_EXCHANGE_H

// Import and export of whole documents, per element, beside what the store
// itself needs for the same rows.

#include <cstddef>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchStore.h"

namespace zrbench {

struct ExchangeOptions {
    std::vector<std::size_t> sizes;   // elements per document
    std::string workDir;              // documents and the C API's own database go here
};

void RunExchange(BenchStore& store, const ExchangeOptions& options, Report& report);

}  // namespace zrbench

#endif
