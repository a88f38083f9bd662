#ifndef ZR_BENCH_SEARCH_H
#define ZR_BENCH_SEARCH_H

// Every query kind over catalogues of growing size, to show how each cost
// grows with the catalogue.

#include <cstddef>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchStore.h"

namespace zrbench {

struct SearchOptions {
    std::vector<std::size_t> catalogues;   // datasources, ascending; one dataset each
    std::string workDir;
};

void RunSearch(BenchStore& store, const SearchOptions& options, Report& report);

}  // namespace zrbench

#endif
