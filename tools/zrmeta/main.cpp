// zrmeta: the command-line front door of the metadata library.

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Failure.h"
#include "Options.h"

namespace {

constexpr const char* kDescription =
    "zrmeta keeps the metadata documents (ISO 19139, FGDC, ...) of GIS datasources and datasets\n"
    "in a metadata store, and searches and exports them.";

// The exit codes told here must stay in step with kExitOk, kExitFailed and kExitUsage, which Run
// returns.
constexpr const char* kFooter =
    "Examples:\n"
    "  zrmeta init\n"
    "  zrmeta load examples/manifest.json\n"
    "  zrmeta list\n"
    "  zrmeta find label \"Lake Constance\"\n"
    "  zrmeta find bounds 9.1,47.7,9.3,47.6\n"
    "  zrmeta export --source /srv/gis/elevation/alps --dataset dem_25m\n"
    "  zrmeta serve --port 8000\n"
    "\n"
    "Without store options the store is metadata.db in this folder (SQLite). The store's\n"
    "password, if it needs one, comes from --store-password-file or $ZRMETA_STORE_PASSWORD.\n"
    "Exit codes: 0 success, 1 the operation failed, 2 the command line is wrong.\n"
    "Run 'zrmeta COMMAND --help' for the options of a command.";

// Messages go to stderr, so that output redirected from stdout stays free of them. With an empty
// command the prefix is "zrmeta: " alone.
void Complain(const std::string& command, const std::string& message) {
    std::cerr << "zrmeta: " << (command.empty() ? "" : command + ": ") << message << '\n';
}

// Works in two stages, each with its own handlers: parsing picks a command without running it,
// then the chosen runner does the work. Every outcome is turned into an exit code here.
int Run(int argc, char** argv) {
    CLI::App app(kDescription, "zrmeta");
    app.footer(kFooter);
    app.set_version_flag("--version", "zrmeta 1.0.0");
    app.require_subcommand(1);

    // The runners keep a reference to these options, which are filled during parsing, so the
    // object must live until the runner has returned.
    zrmeta::GlobalOptions global;
    zrmeta::AddGlobalOptions(app, global);
    zrmeta::CommandSet commands(app, global);
    zrmeta::AddStoreCommands(commands);
    zrmeta::AddExchangeCommands(commands);
    zrmeta::AddLoadCommand(commands);
    zrmeta::AddQueryCommands(commands);
    zrmeta::AddItemCommands(commands);
    zrmeta::AddServeCommand(commands);

    // Help and version requests are ParseErrors to CLI11 as well, so their handlers have to come
    // before the general one, or they would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        const int code = app.exit(help);
        // Help that could not be written, to a full disk for instance, counts as a failure.
        return std::cout.flush() ? code : zrmeta::kExitFailed;
    } catch (const CLI::CallForVersion& version) {
        const int code = app.exit(version);
        return std::cout.flush() ? code : zrmeta::kExitFailed;
    } catch (const CLI::ParseError& error) {
        const std::string command = commands.Reached();
        const std::vector<std::string> rest = app.remaining();
        // CLI11 would only say that a command is missing.
        if (command.empty() && !rest.empty() && rest.front().rfind('-', 0) != 0)
            Complain("", "unknown command '" + rest.front() + "'");
        else
            Complain(command, error.what());
        std::cerr << "Run 'zrmeta " << (command.empty() ? "" : command + " ")
                  << "--help' for the options.\n";
        return zrmeta::kExitUsage;
    }

    // Declared outside the try block because the handlers below name the command in their
    // messages.
    std::string command;
    const zrmeta::Runner* run = commands.Chosen(command);
    if (!run) {
        Complain("", "no command given; run 'zrmeta --help'");
        return zrmeta::kExitUsage;
    }
    // The order of the handlers matters: std::exception would also catch bad_alloc, so it comes
    // last.
    try {
        (*run)();
        // A full disk behind a redirection must not pass for success.
        if (!std::cout.flush()) throw zrmeta::OperationError("cannot write the output");
        return zrmeta::kExitOk;
    } catch (const zrmeta::UsageError& error) {
        Complain(command, error.what());
        return zrmeta::kExitUsage;
    } catch (const zrmeta::OperationError& error) {
        Complain(command, error.what());
        return zrmeta::kExitFailed;
    } catch (const std::bad_alloc&) {
        Complain(command, "out of memory");
        return zrmeta::kExitFailed;
    } catch (const std::exception& error) {
        Complain(command, std::string("unexpected failure: ") + error.what());
        return zrmeta::kExitFailed;
    }
}

}  // namespace

// Run handles what parsing and the commands throw; this also covers what is thrown while the
// options and commands are being set up.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (...) {
        // Nothing may escape, whatever the libraries below throw.
        std::cerr << "zrmeta: unexpected failure\n";
        return zrmeta::kExitFailed;
    }
}
