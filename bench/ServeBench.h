#ifndef ZR_BENCH_SERVE_H
#define ZR_BENCH_SERVE_H

// zrmeta serve under load: every request kind a catalogue client sends, one
// kind at a time, from 1, 8 and 32 keep-alive clients on loopback for a
// bounded time each, over catalogues of growing size; then the ratios the
// server is judged by (more clients, ten-hit searches and records against
// the cheapest answers, growth with the catalogue).

#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchReport.h"
#include "BenchStore.h"

namespace zrbench {

struct ServeOptions {
    std::string zrmeta;                  // the zrmeta program
    std::string sourceDir;               // the source tree, where the template documents are
    std::vector<ServeShape> catalogues;  // measured in this order; one grows into the next of its shape
    std::vector<int> clients = {1, 8, 32};
    double seconds = 5.0;                // per request kind and client count
    double slowSeconds = 20.0;           // a kind whose one answer takes longer is not loaded
    int workers = 8;                     // the server's store workers
    int buildThreads = 1;                // connections importing at once while a catalogue is built
    bool sqliteThroughOdbc = false;      // SQLite through its ODBC driver rather than natively
    std::string cacheDir;                // where SQLite catalogues are kept between runs; empty: nowhere
    std::string workDir;
};

void RunServe(StoreKind kind, const ServeOptions& options, Report& report);

}  // namespace zrbench

#endif
