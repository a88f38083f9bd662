#ifndef ZRMETA_COMMANDS_H
#define ZRMETA_COMMANDS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"

namespace CLI {
class App;
}

namespace zrmeta {

// Runs one chosen command; throws UsageError or OperationError.
using Runner = std::function<void()>;

// The subcommands of the program and what each runs. Commands read the
// global options (store, --json, --trace) through Global() when they run.
class CommandSet {
public:
    CommandSet(CLI::App& app, const GlobalOptions& global) : app_(app), global_(global) {}

    CLI::App& App() { return app_; }
    const GlobalOptions& Global() const { return global_; }

    // A command under parent that runs `run` when chosen.
    CLI::App* Add(CLI::App& parent, const std::string& name, const std::string& description,
                  Runner run);
    // A command that only groups further commands ("find").
    CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description);

    // The chosen command's runner and its name ("find bounds"); after parsing.
    const Runner* Chosen(std::string& name) const;
    // The name of the deepest command the user reached, even when parsing failed.
    std::string Reached() const;

private:
    CLI::App* Make(CLI::App& parent, const std::string& name, const std::string& description);

    CLI::App& app_;
    const GlobalOptions& global_;
    std::vector<std::pair<CLI::App*, Runner>> commands_;
};

void AddStoreCommands(CommandSet& commands);
void AddExchangeCommands(CommandSet& commands);
void AddLoadCommand(CommandSet& commands);
void AddQueryCommands(CommandSet& commands);
void AddItemCommands(CommandSet& commands);
void AddServeCommand(CommandSet& commands);

}  // namespace zrmeta

#endif
