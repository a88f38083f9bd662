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

std::string ProcField(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) {
            const std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "unknown";
}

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

std::string ThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

// A fresh folder for the run's documents and stores, removed at the end.
class WorkDir {
public:
    explicit WorkDir(const std::string& parent) {
        std::string pattern = parent + "/zr-bench-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

bool Wanted(const std::vector<std::string>& only, const std::string& section) {
    return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
}

}  // namespace

int main(int argc, char** argv) {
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
    app.add_option("--only", only, "sections to run: import, search, scale, memory, serve (serve needs search's catalogue and runs search too)")->delimiter(',');
    int serveClients = 32;
    double serveSeconds = 20.0;
    app.add_option("--serve-clients", serveClients, "concurrent clients of the serve section");
    app.add_option("--serve-seconds", serveSeconds, "how long the serve section's load lasts");
    app.add_option("--json", jsonPath, "where the results go as JSON");
    app.add_option("--workdir", tempParent, "parent folder of the run's temporary files");
    CLI11_PARSE(app, argc, argv);

    WorkDir work(tempParent);
    if (work.Path().empty()) {
        std::cerr << "cannot make a temporary folder in " << tempParent << "\n";
        return 1;
    }
    zrbench::Report report;
    report.SetInfo("machine", Machine());
    report.SetInfo("settings", {{"sizes", sizes}, {"catalogues", catalogues},
                                {"scale_sources", scaleSources}, {"scale_datasets", scaleDatasets},
                                {"scale_pg_datasets", scalePgDatasets},
                                {"memory_mb", memoryMb}, {"postgres", postgres}});

    if (Wanted(only, "import")) {
        // Natively, then through the SQLite3 ODBC driver, against the same limit.
        zrbench::SqliteReferences references;
        for (const bool throughOdbc : {false, true}) {
            auto sqlite = zrbench::BenchStore::Sqlite(
                work.Path() + (throughOdbc ? "/exchange-odbc.db" : "/exchange.db"), throughOdbc);
            zrbench::RunExchange(*sqlite, {sizes, work.Path(), &references}, report);
        }
        if (postgres) {
            auto server = zrbench::BenchStore::Postgres(zrbench::PostgresFromEnvironment());
            const std::string problem = server->Prepare();
            report.Check("PostgreSQL store ready", problem.empty(), problem);
            if (problem.empty()) zrbench::RunExchange(*server, {sizes, work.Path()}, report);
        }
    }
    const bool serve = Wanted(only, "serve") && ZR_BENCH_ZRMETA[0] != '\0';
    if (Wanted(only, "search") || serve) {
        auto sqlite = zrbench::BenchStore::Sqlite(work.Path() + "/catalogue.db");
        zrbench::RunSearch(*sqlite, {catalogues, work.Path()}, report);
        // While the store object lasts: it removes its file when it goes.
        if (serve && !catalogues.empty())
            zrbench::RunServe({ZR_BENCH_ZRMETA, sqlite->SqlitePath(), catalogues.back(),
                               serveClients, serveSeconds, work.Path()},
                              report);
    }
    if (Wanted(only, "scale")) {
        for (const auto& [axis, sizes, file] :
             {std::make_tuple(zrbench::ScaleAxis::Datasets, scaleDatasets, "/datasets.db"),
              std::make_tuple(zrbench::ScaleAxis::Datasources, scaleSources, "/datasources.db")}) {
            if (sizes.empty()) continue;
            auto sqlite = zrbench::BenchStore::Sqlite(work.Path() + file);
            zrbench::RunScale(*sqlite, {axis, sizes, work.Path()}, report);
        }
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
    if (Wanted(only, "memory") && memoryMb > 0.0)
        zrbench::RunMemory({memoryMb, work.Path(), ThisProgram()}, report);

    report.Print(std::cout);
    std::ofstream json(jsonPath);
    json << report.ToJson().dump(2) << "\n";
    if (!json) std::cerr << "cannot write " << jsonPath << "\n";
    std::cout << "results written to " << jsonPath << "\n";
    return report.ChecksPassed() && json ? 0 : 1;
}
