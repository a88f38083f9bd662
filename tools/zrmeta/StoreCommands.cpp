/*
 * Implements the commands that act on the store as a whole: making it, rebuilding its catalogue
 * index and dropping it. AddStoreCommands registers a runner for each; a runner holds a reference
 * to the shared options and is called after the command line has been parsed. It opens a Session
 * of its own, has the library do the work and prints the outcome as JSON or as text. A failure
 * leaves as UsageError or OperationError before the outcome is printed.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Failure.h"
#include "Output.h"
#include "Session.h"

namespace zrmeta {

namespace {

// Filling the catalogue index of a large store takes a while: its progress
// goes to stderr, redrawn in place on a terminal, once at the end otherwise.
void ReportIndexing(Session& session) {
    // Read once and captured by value: the store keeps the callback and calls it after this
    // function has returned.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    session.Store().SetCatalogueProgress([terminal](int done, int total) {
        if (terminal)
            std::cerr << "\rindexing the catalogue: " << done << " of " << total
                      << " datasources" << (done == total ? "\n" : "") << std::flush;
        else if (done == total)
            std::cerr << "indexed the catalogue: " << total << " datasources\n";
    });
}

void RunInit(const GlobalOptions& global) {
    Session session(global);
    // Set before Create, so that any indexing done while the store is being opened is reported
    // too.
    ReportIndexing(session);
    // Asked before Create makes the file; afterwards a new store could not be told from an old
    // one. With an error code, exists answers false instead of throwing.
    std::error_code ignored;
    const bool existed =
        session.IsFileStore() && std::filesystem::exists(global.store.database, ignored);
    session.Create();
    // Stores written before registration was atomic may hold registrations
    // twice; they keep working, and the user is told.
    const std::string duplicates = session.Store().DescribeRegisterDuplicates().Str();
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Cuts the text at its newlines; an entry counts when a newline ends it, and an empty text
    // gives no lines.
    for (std::size_t end; (end = duplicates.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(duplicates.substr(from, end - from));
    // In JSON the duplicates are an array, empty when there are none, and the return keeps the
    // text below out of the document.
    if (global.json) {
        PrintJson(std::cout, {{"store", global.store.database},
                              {"status", "ready"},
                              {"duplicates", lines}});
        return;
    }
    if (session.IsFileStore() && !existed)
        std::cout << "Created the metadata store " << session.Name() << ".\n";
    else
        std::cout << "The metadata store " << session.Name() << " is ready.\n";
    if (!duplicates.empty())
        std::cout << "Its registers hold duplicates, made before registration was atomic; the "
                     "store keeps working, using the active registration of each (else the "
                     "first):\n";
    for (const std::string& line : lines) std::cout << "  " << line << "\n";
}

void RunDrop(const GlobalOptions& global, bool confirmed) {
    Session session(global);
    // Checked before the store is opened, so a drop without --yes ends as a usage error and
    // touches nothing.
    if (!confirmed)
        throw UsageError("this removes every document and registration in " + session.Name() +
                         "; run 'zrmeta drop --yes' to go ahead");
    session.OpenForChanges();
    if (!session.Store().DropMtDataBase())
        throw OperationError("cannot drop the store " + session.Name() + ": " +
                             session.Reason("the store refused to drop its registers"));
    if (global.json)
        PrintJson(std::cout, {{"store", global.store.database}, {"status", "dropped"}});
    else
        std::cout << "Dropped every metadata table and both registers of " << session.Name()
                  << ".\n";
}

void RunReindex(const GlobalOptions& global) {
    Session session(global);
    ReportIndexing(session);
    session.OpenForChanges();
    if (!session.Store().IndexCatalogue(true))
        throw OperationError("cannot index the catalogue of " + session.Name() + ": " +
                             session.Reason("the store keeps no catalogue index"));
    if (global.json)
        PrintJson(std::cout, {{"store", global.store.database}, {"status", "reindexed"}});
    else
        std::cout << "Indexed every datasource of " << session.Name()
                  << " for the catalogue-wide searches.\n";
}

}  // namespace

void AddStoreCommands(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();
    commands.Add(commands.App(), "init", "Create the metadata store (kept as it is when it exists)",
                 [&global] { RunInit(global); });

    commands.Add(commands.App(), "reindex",
                 "Rebuild the catalogue index that the searches of the whole catalogue use",
                 [&global] { RunReindex(global); });

    // Shared because it must outlive this function: CLI11 writes the flag through a reference
    // while parsing, and the runner reads it later. The copy in the lambda keeps it alive.
    auto confirmed = std::make_shared<bool>(false);
    CLI::App* drop = commands.Add(commands.App(), "drop",
                                  "Drop every metadata table and both registers of the store",
                                  [&global, confirmed] { RunDrop(global, *confirmed); });
    drop->add_flag("--yes", *confirmed, "Confirm that everything stored may go");
}

}  // namespace zrmeta
