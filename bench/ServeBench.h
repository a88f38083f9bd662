#ifndef ZR_BENCH_SERVE_H
#define ZR_BENCH_SERVE_H

// zrmeta serve under load: concurrent clients on loopback for a bounded time
// against the search section's catalogue.

#include <cstddef>
#include <string>

#include "BenchReport.h"

namespace zrbench {

struct ServeOptions {
    std::string zrmeta;       // the zrmeta program
    std::string storePath;    // the catalogue's SQLite file
    std::size_t datasources;  // how many it holds, one dataset each
    int clients = 32;
    double seconds = 20.0;
    std::string workDir;
};

void RunServe(const ServeOptions& options, Report& report);

}  // namespace zrbench

#endif
