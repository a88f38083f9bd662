/*
 * Builds the tree of subcommands on CLI11 and tells after parsing which one the user chose.
 * Commands that do something are kept together with their runner, while groups are left out of
 * that list and demand a subcommand instead. Parsing itself runs nothing here: the caller asks for
 * the chosen runner and calls it.
 */
#include "Commands.h"

#include <CLI/CLI.hpp>

namespace zrmeta {

namespace {

std::string PathOf(const CLI::App* command) {
    std::string path;
    // Climbs to the root and puts each name in front, so "bounds" becomes "find bounds". The root
    // has no parent and ends the loop, which keeps the program's own name out.
    for (; command && command->get_parent(); command = command->get_parent())
        path = command->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

}  // namespace

CLI::App* CommandSet::Make(CLI::App& parent, const std::string& name,
                           const std::string& description) {
    CLI::App* command = parent.add_subcommand(name, description);
    // Store and output options may follow the command's own ones.
    command->fallthrough();
    command->footer("Store options (--store-...), --json and --trace: see 'zrmeta --help'.");
    return command;
}

CLI::App* CommandSet::Add(CLI::App& parent, const std::string& name,
                          const std::string& description, Runner run) {
    CLI::App* command = Make(parent, name, description);
    commands_.emplace_back(command, std::move(run));
    return command;
}

CLI::App* CommandSet::AddGroup(CLI::App& parent, const std::string& name,
                               const std::string& description) {
    CLI::App* group = Make(parent, name, description);
    // Makes the group's name alone a parse error.
    group->require_subcommand(1);
    return group;
}

const Runner* CommandSet::Chosen(std::string& name) const {
    // For "find bounds" both levels count as parsed, but only the inner one is in this list. The
    // returned pointer leads into the vector, so no command may be added while it is in use.
    for (const auto& [command, run] : commands_) {
        if (command->parsed()) {
            name = PathOf(command);
            return &run;
        }
    }
    return nullptr;
}

std::string CommandSet::Reached() const {
    const CLI::App* command = &app_;
    for (;;) {
        // Without arguments CLI11 returns the subcommands that were parsed, not all that are
        // defined. If there are none at the root, the name stays empty.
        const auto chosen = command->get_subcommands();
        if (chosen.empty()) break;
        command = chosen.front();
    }
    return PathOf(command);
}

}  // namespace zrmeta
