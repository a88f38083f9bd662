#ifndef ZR_BENCH_SCALE_H
#define ZR_BENCH_SCALE_H

// How the cost of every operation grows with the catalogue: catalogues of
// many datasources (one dataset each), and one datasource holding many
// datasets, each built through the library's import. At every size it times
// the operations on one object, opening the store, the full listing, and
// every query kind with a fixed number of hits and with many.

#include <cstddef>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchStore.h"

namespace zrbench {

enum class ScaleAxis { Datasources, Datasets };

struct ScaleOptions {
    ScaleAxis axis;
    std::vector<std::size_t> sizes;   // ascending
    std::string workDir;
};

void RunScale(BenchStore& store, const ScaleOptions& options, Report& report);

}  // namespace zrbench

#endif
