/*
 * Implements the load command, which imports a whole catalogue in one session. RunLoad first turns
 * a folder or manifest into a LoadPlan, then gives its datasources one by one to LoadDatasource,
 * which imports each with its datasets, reports the results to Progress and collects them in a
 * Summary. A document whose import fails is recorded and the run goes on. PrintSummary shows the
 * totals and the failures at the end, and only then does RunLoad throw if there were failures.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Failure.h"
#include "Importer.h"
#include "Manifest.h"
#include "Output.h"
#include "Progress.h"
#include "Session.h"

namespace zrmeta {

namespace {

struct Failure {
    std::string document;
    // The catalogue entry the document belongs to. The text output leaves it out when it equals
    // the document.
    std::string where;
    std::string reason;
};

// Each result passed to Add lands in one counter or in failures, so the four counters and
// failures.size() together give the number of results.
struct Summary {
    std::size_t imported = 0;
    std::size_t active = 0;     // stored already, the same document
    std::size_t differs = 0;    // stored already, another document, kept
    std::size_t replaced = 0;
    std::vector<Failure> failures;

    void Add(const std::string& document, const std::string& where, const ImportResult& result) {
        switch (result.outcome) {
            case Outcome::Imported: ++imported; break;
            case Outcome::AlreadyActive: ++active; break;
            case Outcome::Differs: ++differs; break;
            case Outcome::Replaced: ++replaced; break;
            case Outcome::Failed: failures.push_back({document, where, result.reason}); break;
        }
    }
};

// Loads one datasource and then its datasets, which cannot go in without it.
void LoadDatasource(Importer& importer, const DatasourceEntry& entry, Progress& progress,
                    Summary& summary) {
    ZRK::ZrDataSource source(entry.record, entry.description);
    // An entry already marked invalid is not given to the importer. Its text becomes the reason of
    // the failure, and its datasets are then skipped like those of a datasource whose import
    // failed.
    const ImportResult own = entry.invalid.empty()
                                 ? importer.ImportDatasource(source, entry.document)
                                 : ImportResult{Outcome::Failed, entry.invalid};
    progress.Report(entry.document, own);
    summary.Add(entry.document, entry.where, own);

    for (const DatasetEntry& item : entry.datasets) {
        // Stays as it is unless the datasource went in. Skipped datasets are reported and counted
        // as failures too: a datasource with three datasets whose own document fails adds four.
        ImportResult result{Outcome::Failed, "skipped: its datasource's document failed"};
        // The library would register the datasource with the dataset's document as its own.
        if (own.outcome != Outcome::Failed) {
            // Reached for AlreadyActive, Differs and Replaced as well as Imported, since the store
            // holds the datasource in each of these cases. The dataset points to source, which
            // lives until this function ends.
            ZRK::ZrDataset dataset(&source, item.name, item.type, item.bounds, item.records);
            result = importer.ImportDataset(dataset, item.document);
        }
        progress.Report(item.document, result);
        summary.Add(item.document, item.where, result);
    }
}

void PrintSummary(const GlobalOptions& global, const LoadPlan& plan, const Summary& summary,
                  bool replace, double seconds) {
    const std::size_t total = plan.DocumentCount();
    // The JSON form has both differs and replaced in every run, while the table further down shows
    // only the one that fits the mode.
    if (global.json) {
        Json leftOut = Json::array();
        for (const LeftOut& out : plan.leftOut)
            leftOut.push_back({{"entry", out.entry}, {"reason", out.reason}});
        Json failures = Json::array();
        for (const Failure& failure : summary.failures)
            failures.push_back(
                {{"document", failure.document}, {"entry", failure.where}, {"reason", failure.reason}});
        PrintJson(std::cout, {{"origin", plan.origin},
                              {"documents", total},
                              {"imported", summary.imported},
                              {"already_active", summary.active},
                              {"differs", summary.differs},
                              {"replaced", summary.replaced},
                              {"failed", summary.failures.size()},
                              {"failures", failures},
                              {"left_out", leftOut},
                              {"seconds", seconds}});
        return;
    }
    std::cout << "Loaded " << plan.origin << ": " << total << " document" << (total == 1 ? "" : "s")
              << " in " << FormatDuration(seconds) << "\n";
    Table table({{"", Align::Left}, {"", Align::Right}});
    table.AddRow({"imported", std::to_string(summary.imported)});
    table.AddRow({"already active", std::to_string(summary.active)});
    if (replace)
        table.AddRow({"replaced", std::to_string(summary.replaced)});
    else
        table.AddRow({"differs", std::to_string(summary.differs)});
    table.AddRow({"failed", std::to_string(summary.failures.size())});
    table.PrintRows(std::cout, "  ");
    if (summary.differs > 0)
        std::cout << "    stored already, and the given document differs: --replace replaces it\n";
    for (const Failure& failure : summary.failures) {
        std::cout << "    " << failure.document;
        if (failure.where != failure.document) std::cout << " (" << failure.where << ")";
        std::cout << ": " << failure.reason << '\n';
    }
    if (plan.leftOut.empty()) return;
    // Lined up with the counts above.
    const std::size_t width = std::max({std::to_string(summary.imported).size(),
                                        std::to_string(summary.active).size(),
                                        std::to_string(summary.differs).size(),
                                        std::to_string(summary.replaced).size(),
                                        std::to_string(summary.failures.size()).size()});
    // Padded on the left to the widest count above: if that is 120, the width is 3 and 7 becomes "
    // 7". A count that is already wider is printed whole.
    std::string count = std::to_string(plan.leftOut.size());
    if (count.size() < width) count.insert(0, width - count.size(), ' ');
    // "left out" has 8 characters and "already active", the longest label in the table, has 14, so
    // 6 spaces are added to bring the counts into one column.
    std::cout << "  " << std::string("left out").append(std::strlen("already active") - 8, ' ')
              << "  " << count << '\n';
    for (const LeftOut& out : plan.leftOut) std::cout << "    " << out.entry << ": " << out.reason << '\n';
}

void RunLoad(const GlobalOptions& global, const std::string& origin, bool replace) {
    // With an error code the folder test does not throw; a path that cannot be examined counts as
    // no folder and goes to ReadManifest.
    std::error_code ignored;
    const LoadPlan plan =
        std::filesystem::is_directory(origin, ignored) ? ScanFolder(origin) : ReadManifest(origin);
    // Created after the plan is complete, so a catalogue that cannot be read ends the command
    // before the store is opened.
    Session session(global);
    session.OpenForChanges();

    Importer importer(session, replace);
    // Progress is given stderr, and the summary goes to stdout, so redirected JSON is not mixed
    // with progress output.
    Progress progress(plan.DocumentCount(), isatty(STDERR_FILENO) == 1, std::cerr);
    Summary summary;
    // A steady clock is not moved by changes of the system time. The measured span covers the
    // imports, not the reading of the catalogue or the opening of the store.
    const auto start = std::chrono::steady_clock::now();
    for (const DatasourceEntry& entry : plan.datasources)
        LoadDatasource(importer, entry, progress, summary);
    progress.Finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    PrintSummary(global, plan, summary, replace, seconds);
    // Thrown after the summary is out, so the user gets the list of failures as well as the
    // failing exit code.
    if (!summary.failures.empty())
        throw OperationError(std::to_string(summary.failures.size()) + " of " +
                             std::to_string(plan.DocumentCount()) + " documents failed");
}

}  // namespace

// The path and the flag live in shared pointers that the callback copies, because they are filled
// in by the parser after this function has returned. The callback dereferences them only when it
// runs, and so sees the parsed values.
void AddLoadCommand(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();
    auto origin = std::make_shared<std::string>();
    auto replace = std::make_shared<bool>(false);
    CLI::App* load = commands.Add(
        commands.App(), "load",
        "Import a whole catalogue: a JSON manifest, or a folder of XML documents",
        [&global, origin, replace] { RunLoad(global, *origin, *replace); });
    load->add_option("catalogue", *origin,
                     "A manifest (JSON) or a folder whose *.xml documents each become a "
                     "datasource of engine type 14 named by its path")
        ->required();
    load->add_flag("--replace", *replace,
                   "Replace each stored document that differs from the catalogue's (each in one "
                   "transaction)");
    load->footer(
        "A manifest lists datasources with their documents and, under each, its datasets:\n"
        "  {\"datasources\": [{\"engine\": 16, \"server\": \"db01\", \"database\": \"hydro\",\n"
        "    \"driver\": \"ODBC Driver 18 for SQL Server\", \"user\": \"reader\",\n"
        "    \"description\": \"Hydrography\", \"document\": \"docs/hydro.xml\",\n"
        "    \"datasets\": [{\"name\": \"rivers\", \"type\": 2, \"records\": 1840,\n"
        "      \"bounds\": {\"left\": 8.9, \"top\": 47.9, \"right\": 9.8, \"bottom\": 47.4},\n"
        "      \"document\": \"docs/rivers.xml\"}]}]}\n"
        "Document paths are relative to the manifest's folder. 'engine' defaults to 14,\n"
        "'records' to 0. The load goes on past a failed document and exits 1 if any failed.\n\n"
        "Store options (--store-...), --json and --trace: see 'zrmeta --help'.");
}

}  // namespace zrmeta
