// zr_bench: measures the library's import, export, search and memory against
// what the store itself costs, checks its own results, and prints one table
// (also written as JSON).

#include <CLI/CLI.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <tuple>

#include "BenchReport.h"
#include "BenchStore.h"
#include "ExchangeBench.h"
#include "MemoryBench.h"
#include "ScaleBench.h"
#include "SearchBench.h"
#include "ServeBench.h"

namespace {

// Takes the first line that starts with key, so a /proc/cpuinfo that repeats "model name" for each
// core yields one value. The text after the colon loses its leading blanks: "MemTotal:   16318412
// kB" gives "16318412 kB". A file that cannot be opened reads as having no lines and ends in
// "unknown".
std::string ProcField(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) {
            // A matching line without a colon gives an empty value rather than "unknown".
            const std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            // When nothing but blanks follows the colon, the search returns npos and the erase
            // empties the whole string.
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "unknown";
}

// Describes the host so that figures from different runs can be told apart. The stamp is formatted
// from gmtime, which is what makes its literal Z (UTC) true; it takes 20 characters and a
// terminator, well inside the buffer.
nlohmann::json Machine() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return {{"cpu", ProcField("/proc/cpuinfo", "model name")},
            {"cores", std::thread::hardware_concurrency()},
            {"memory", ProcField("/proc/meminfo", "MemTotal")},
            {"sqlite", sqlite3_libversion()},
            {"run_at", stamp}};
}

// Asks the kernel for the running executable instead of using argv[0], which may be relative or
// only a name found through PATH. An error gives an empty string, not an exception.
std::string ThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

// A fresh folder for the run's documents and stores, removed at the end.
class WorkDir {
public:
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own.
    // On failure path_ stays empty, and main tests for that before using the folder.
    explicit WorkDir(const std::string& parent) {
        std::string pattern = parent + "/zr-bench-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. The
    // empty test matters because path_ is empty when no folder was made.
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Each object removes its folder when destroyed, so a copy would delete the folder while the
    // other object still uses it.
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An empty list selects every section. Otherwise the name must match exactly, so "--only
// import,search" runs those two and an unknown name simply selects nothing.
bool Wanted(const std::vector<std::string>& only, const std::string& section) {
    return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
}

}  // namespace

// Parses the options, makes the work folder, then runs the wanted sections in a fixed order
// (import, search, scale, serve, memory), whatever order --only lists them in. Each section adds
// its lines and checks to the one report, which is printed and written as JSON at the end.
int main(int argc, char** argv) {
    // Handled ahead of the option parser, which does not know this argument. The process then does
    // only the child's work: it makes no work folder and writes no report.
    if (argc == 4 && std::string(argv[1]) == "--memory-child")
        return zrbench::RunMemoryChild(argv[2], argv[3]);

    CLI::App app{"Benchmark of the metadata library against the store's own costs"};
    std::vector<std::size_t> sizes = {1000, 10000, 100000};
    std::vector<std::size_t> catalogues = {100, 1000, 10000};
    std::vector<std::size_t> scaleSources = {100, 1000, 10000};
    std::vector<std::size_t> scaleDatasets = {100, 1000, 10000, 100000};
    std::vector<std::size_t> scalePgDatasets = {100, 1000, 10000};
    double memoryMb = 50.0;
    bool postgres = false;
    std::vector<std::string> only;
    std::string jsonPath = "results.json";
    // getenv may return null, which must not reach a std::string, hence the test before the value
    // is used.
    std::string tempParent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    app.add_option("--sizes", sizes, "elements per imported document")->delimiter(',');
    app.add_option("--catalogues", catalogues, "datasources per search catalogue, ascending")
        ->delimiter(',');
    app.add_option("--scale-sources", scaleSources,
                   "datasources (one dataset each) of the scale section's catalogues, ascending")
        ->delimiter(',');
    app.add_option("--scale-datasets", scaleDatasets,
                   "datasets of the scale section's one datasource, ascending")
        ->delimiter(',');
    app.add_option("--scale-pg-datasets", scalePgDatasets,
                   "with --postgres: datasets of the scale section's one datasource there")
        ->delimiter(',');
    app.add_option("--memory-mb", memoryMb, "size of the memory test's document");
    app.add_flag("--postgres", postgres,
                 "also import and export on PostgreSQL (ZR_BENCH_PG_SERVER, _DATABASE, _USER, "
                 "_PASSWORD, _DRIVER)");
    app.add_option("--only", only, "sections to run: import, search, scale, memory, serve")
        ->delimiter(',');
    zrbench::ServeOptions serve;
    std::vector<std::string> serveCatalogues = {"10x100", "100x100", "1000x100"};
    // A copy taken before parsing: it supplies the same defaults, but a later --serve-catalogues
    // changes the SQLite list alone.
    std::vector<std::string> servePgCatalogues = serveCatalogues;
    // Set before the options are bound and parsed, so the environment supplies the default and
    // --serve-cache overrides it.
    serve.cacheDir = std::getenv("ZR_BENCH_SERVE_CACHE") ? std::getenv("ZR_BENCH_SERVE_CACHE") : "";
    serve.buildThreads = 8;
    app.add_option("--serve-catalogues", serveCatalogues,
                   "the serve section's SQLite catalogues, DATASOURCESxDATASETS each; one grows "
                   "into the next of its shape")
        ->delimiter(',');
    app.add_option("--serve-pg-catalogues", servePgCatalogues,
                   "with --postgres: the serve section's PostgreSQL catalogues (e.g. add 100000x1)")
        ->delimiter(',');
    app.add_option("--serve-clients", serve.clients, "keep-alive clients of each serve point")
        ->delimiter(',');
    app.add_option("--serve-seconds", serve.seconds, "how long each serve point sends requests");
    app.add_option("--serve-slow", serve.slowSeconds,
                   "seconds: a request kind whose one answer takes longer is not loaded, and "
                   "that answer is its figure");
    app.add_option("--serve-workers", serve.workers, "store workers of the measured server");
    app.add_option("--serve-build-threads", serve.buildThreads,
                   "connections importing at once while a PostgreSQL catalogue is built");
    app.add_flag("--serve-odbc", serve.sqliteThroughOdbc,
                 "the serve section's SQLite store through the SQLite3 ODBC driver, not natively");
    app.add_option("--serve-cache", serve.cacheDir,
                   "folder where built SQLite catalogues are kept between runs "
                   "(default $ZR_BENCH_SERVE_CACHE; empty: none)");
    app.add_option("--json", jsonPath, "where the results go as JSON");
    app.add_option("--workdir", tempParent, "parent folder of the run's temporary files");
    // On a parse error or --help this macro returns from main. It stands before the work folder is
    // made, so such a run leaves nothing on disk.
    CLI11_PARSE(app, argc, argv);

    // Declared outside the sections, so it outlives the stores they open inside the folder. It is
    // removed on every later return from main, the early ones included.
    WorkDir work(tempParent);
    if (work.Path().empty()) {
        std::cerr << "cannot make a temporary folder in " << tempParent << "\n";
        return 1;
    }
    zrbench::Report report;
    report.SetInfo("machine", Machine());
    // Recorded after parsing, so the JSON holds the values in effect, defaults as well as those
    // given on the command line.
    report.SetInfo("settings", {{"sizes", sizes}, {"catalogues", catalogues},
                                {"scale_sources", scaleSources}, {"scale_datasets", scaleDatasets},
                                {"scale_pg_datasets", scalePgDatasets},
                                {"memory_mb", memoryMb}, {"postgres", postgres},
                                {"serve_catalogues", serveCatalogues},
                                {"serve_pg_catalogues", servePgCatalogues},
                                {"serve_clients", serve.clients}, {"serve_seconds", serve.seconds},
                                {"serve_workers", serve.workers},
                                {"serve_sqlite_odbc", serve.sqliteThroughOdbc}});

    if (Wanted(only, "import")) {
        // Natively, then through the SQLite3 ODBC driver, against the same limit.
        zrbench::SqliteReferences references;
        for (const bool throughOdbc : {false, true}) {
            // Each pass has its own database file, so the ODBC pass does not start on tables left
            // by the native one.
            auto sqlite = zrbench::BenchStore::Sqlite(
                work.Path() + (throughOdbc ? "/exchange-odbc.db" : "/exchange.db"), throughOdbc);
            zrbench::RunExchange(*sqlite, {sizes, work.Path(), &references}, report);
        }
        if (postgres) {
            auto server = zrbench::BenchStore::Postgres(zrbench::PostgresFromEnvironment());
            const std::string problem = server->Prepare();
            // An unreachable server becomes a failed check carrying the reason, not an abort. The
            // remaining sections still run, and the exit status reports the failure.
            report.Check("PostgreSQL store ready", problem.empty(), problem);
            if (problem.empty()) zrbench::RunExchange(*server, {sizes, work.Path()}, report);
        }
    }
    if (Wanted(only, "search")) {
        auto sqlite = zrbench::BenchStore::Sqlite(work.Path() + "/catalogue.db");
        zrbench::RunSearch(*sqlite, {catalogues, work.Path()}, report);
    }
    if (Wanted(only, "scale")) {
        // Grows one axis at a time, each in its own store. Inside the loop the name sizes means
        // this axis's list and hides the option of the same name used by the import section.
        for (const auto& [axis, sizes, file] :
             {std::make_tuple(zrbench::ScaleAxis::Datasets, scaleDatasets, "/datasets.db"),
              std::make_tuple(zrbench::ScaleAxis::Datasources, scaleSources, "/datasources.db")}) {
            if (sizes.empty()) continue;
            auto sqlite = zrbench::BenchStore::Sqlite(work.Path() + file);
            zrbench::RunScale(*sqlite, {axis, sizes, work.Path()}, report);
        }
        // On PostgreSQL only the datasets axis is measured. Prepare runs again here, which drops
        // the store tables the import section registered in that database.
        if (postgres && !scalePgDatasets.empty()) {
            auto server = zrbench::BenchStore::Postgres(zrbench::PostgresFromEnvironment());
            const std::string problem = server->Prepare();
            report.Check("PostgreSQL store ready for scale", problem.empty(), problem);
            if (problem.empty())
                zrbench::RunScale(*server, {zrbench::ScaleAxis::Datasets, scalePgDatasets,
                                            work.Path()},
                                  report);
        }
    }
    if (Wanted(only, "serve")) {
        // Both values are macros fixed when the benchmark is built. An empty zrmeta path fails the
        // check below and makes the loop skip both store kinds.
        serve.zrmeta = ZR_BENCH_ZRMETA;
        serve.sourceDir = ZR_BENCH_SOURCE_DIR;
        serve.workDir = work.Path();
        report.Check("serve: zrmeta built beside the benchmark", !serve.zrmeta.empty());
        for (const auto& [kind, names] :
             {std::make_pair(zrbench::StoreKind::Sqlite, serveCatalogues),
              std::make_pair(zrbench::StoreKind::Postgres, servePgCatalogues)}) {
            // Without --postgres the PostgreSQL list is never parsed, so a malformed name in it
            // goes unreported.
            if (serve.zrmeta.empty() || (kind == zrbench::StoreKind::Postgres && !postgres)) continue;
            // The same options object serves both kinds, so the shapes of the SQLite round must go
            // before the next list is read.
            serve.catalogues.clear();
            for (const std::string& name : names) {
                // Empty names are passed over, not rejected. If nothing remains, the test after
                // the loop leaves this kind out.
                if (name.empty()) continue;
                zrbench::ServeShape shape;
                if (!zrbench::ParseServeShape(name, shape)) {
                    std::cerr << "not a catalogue (DATASOURCESxDATASETS, 1 to 100 datasets): " << name
                              << "\n";
                    // Status 2 marks a bad catalogue name, apart from the 1 used for failed checks
                    // or output. Returning here also ends the run before the report is printed.
                    return 2;
                }
                serve.catalogues.push_back(shape);
            }
            if (!serve.catalogues.empty()) zrbench::RunServe(kind, serve, report);
        }
    }
    // A size of zero or less turns the memory section off. The executable's own path goes along
    // with the work folder.
    if (Wanted(only, "memory") && memoryMb > 0.0)
        zrbench::RunMemory({memoryMb, work.Path(), ThisProgram()}, report);

    // Printed before the JSON file is opened, so the figures reach the terminal even when that
    // file cannot be written.
    report.Print(std::cout);
    std::ofstream json(jsonPath);
    json << report.ToJson().dump(2) << "\n";
    // A failed open leaves the stream in a failed state and the write keeps it there, so one test
    // covers both.
    if (!json) std::cerr << "cannot write " << jsonPath << "\n";
    std::cout << "results written to " << jsonPath << "\n";
    // Success needs passed self-checks and a good JSON stream. Missed targets do not count:
    // ChecksPassed looks at the checks, not at the verdicts of the lines.
    return report.ChecksPassed() && json ? 0 : 1;
}
