/*
 * Runs the zrmeta program with wrong command lines, unusable stores, passwords and help requests,
 * and checks its exit code and what it writes to each stream. Wrong usage must end with 2 and a
 * store that cannot be used with 1, both with a message on stderr and nothing on stdout. The
 * failure tests feed tables of cases to one shared check. Each test has a workspace of its own, so
 * a store file found there can only come from that test's runs.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "ToolRunner.h"

namespace zrtool {
namespace {

using Strings = std::vector<std::string>;

// One failing command line. The message is a part of the expected stderr, so a case can leave out
// wording that varies or does not matter.
struct Case {
    Strings args;
    std::string message;   // what stderr must say
};

// Runs one case and checks code, message and streams. The checks are EXPECTs, so one wrong case
// does not stop the rest of the table, and the trace names the arguments of the case that failed.
void ExpectFailure(const Workspace& space, const Case& item, int code, const Environment& env = {}) {
    SCOPED_TRACE(testing::PrintToString(item.args));
    const Result result = space.Run(item.args, env);
    EXPECT_EQ(result.code, code) << Show(result);
    EXPECT_NE(result.err.find(item.message), std::string::npos) << result.err;
    // An error must not reach stdout, where a caller would take it for the command's result.
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// Usage errors are found before any store is looked for: none exists here.
TEST(Errors, AWrongCommandLineExitsWithTwoAndSaysWhy) {
    Workspace space;
    // Several cases sit right at a limit: the dataset name is 64 bytes where 63 fit. Rectangles
    // are read as left, top, right, bottom, so "10,1,5,0" fails because 10 is beyond 5, and
    // "-122.5,37.7,-122.3,37.8" because its bottom 37.8 is above its top 37.7.
    const std::vector<Case> cases = {
        {{}, "zrmeta: A subcommand is required"},
        {{"catalogue"}, "zrmeta: unknown command 'catalogue'"},
        {{"find"}, "zrmeta: find: A subcommand is required"},
        {{"load"}, "zrmeta: load: catalogue is required"},
        {{"--store-engine", "13", "list"}, "13 not in {12,16}"},
        {{"--store-via", "sideways", "list"}, "sideways not in {native,odbc}"},
        {{"--store-via", "native", "--store-driver", "PostgreSQL Unicode", "list"},
         "zrmeta: list: --store-via native reaches SQLite files only"},
        {{"drop"}, "zrmeta: drop: this removes every document and registration in 'metadata.db'; "
                   "run 'zrmeta drop --yes' to go ahead"},
        {{"export"}, "zrmeta: export: name the datasource with --source IDENTITY"},
        {{"list", "--source", "a", "--server", "b"}, "--source excludes --server"},
        {{"export", "--server", "/data/a", "--user", "u"},
         "zrmeta: export: --user takes no part in a datasource of engine type 14"},
        {{"export", "--engine", "12", "--server", "ORCL", "--database", "d", "--user", "u"},
         "zrmeta: export: --database takes no part in a datasource of engine type 12"},
        {{"import", "a.xml", "--server", "/data/a", "--type", "3"},
         "zrmeta: import: --type, --records and --bounds describe a dataset: add --dataset NAME"},
        {{"import", "a.xml", "--server", "/data/a", "--dataset", "d", "--type", "3"},
         "zrmeta: import: a dataset needs --type and --bounds"},
        {{"import", "a.xml", "--server", "/data/a", "--dataset", std::string(64, 'n'), "--type", "1",
          "--bounds", "0,1,1,0"},
         "the dataset name is 64 bytes long; the store keeps 63"},
        {{"find", "bounds", "1,2,3"}, "zrmeta: find bounds: the rectangle: expected LEFT,TOP,RIGHT,BOTTOM or X,Y, got '1,2,3'"},
        {{"find", "bounds", "10,1,5,0"}, "the rectangle: left (10) is beyond right (5)"},
        {{"find", "bounds", "-122.5,37.7,-122.3,37.8"}, "the rectangle: bottom (37.8) is above top (37.7)"},
        {{"find", "records", "lots", "--source", "a"}, "zrmeta: find records: expected a record count such as"},
        {{"find", "records", "50..10", "--source", "a"}, "the range 50..10 runs backwards"},
        {{"find", "type", "three", "--source", "a"}, "zrmeta: find type: Could not convert: code = three"},
        {{"find", "label", "x", "--where", "KyRecordCount > 1"},
         "--where narrows a search of datasets: name their datasource too"},
        {{"describe", "--source", "a"}, "zrmeta: describe: say what changes: --describer TEXT"},
        {{"describe", "--source", "a", "--dataset", "d", "--describer", "x"}, "--describer belongs to the datasource"},
        {{"get", "title", "--source", "a", "--dataset", ""}, "--dataset: the dataset name is empty"},
    };
    for (const Case& item : cases) ExpectFailure(space, item, 2);
    // Checked after all the cases, so it covers each of them: a refused command line must not have
    // created the default store.
    EXPECT_FALSE(std::filesystem::exists(space.Path("metadata.db")));
}

TEST(Errors, AStoreThatIsMissingOrUnreachableIsNamedWithTheReason) {
    Workspace space;
    // These command lines are well formed, so the failure comes from the store or the password
    // file and the exit code is 1. The "gis" case stops after the colon because the text that
    // follows comes from the driver.
    const std::vector<Case> cases = {
        {{"list"}, "zrmeta: list: there is no metadata store at 'metadata.db'; create it with 'zrmeta init'"},
        {{"--store-database", "elsewhere.db", "find", "bounds", "1,2"},
         "there is no metadata store at 'elsewhere.db'"},
        {{"--store-driver", "No Such Driver", "--store-database", "gis", "list"},
         "zrmeta: list: cannot open the store database 'gis': "},
        {{"--store-database", "missing/folder/m.db", "init"},
         "zrmeta: init: cannot create the store 'missing/folder/m.db': the folder 'missing/folder' does not exist"},
        {{"--store-password-file", "nowhere.txt", "init"},
         "zrmeta: init: password file: cannot read 'nowhere.txt': No such file or directory"},
    };
    for (const Case& item : cases) ExpectFailure(space, item, 1);
    // A typo must not leave an empty store behind.
    EXPECT_FALSE(std::filesystem::exists(space.Path("metadata.db")));
    // SQLite by default creates a missing file when it opens it, so the right error message alone
    // would not prove that nothing was left on disk.
    EXPECT_FALSE(std::filesystem::exists(space.Path("elsewhere.db")));

    // Runs the driver case again to look at the part of the message that the table leaves open: it
    // must name the driver that could not be loaded.
    const Result driver = space.Run({"--store-driver", "No Such Driver", "--store-database", "gis", "list"});
    EXPECT_NE(driver.err.find("No Such Driver"), std::string::npos) << "the driver's own words: " << driver.err;
}

TEST(Errors, ThePasswordNeverShows) {
    Workspace space;
    const std::string secret = "Tr0ub4dor&3-secret";
    // The password in the file contains the one used in the environment, so a single search for
    // the secret finds a leak of either.
    space.Write("password.txt", "file-" + secret + "\n");
    // The order matters: "init" creates the store that the first "list" opens. The last two runs
    // fail to connect, where an error text could quote the connection string, with the password
    // taken once from the environment and once from the file.
    const std::vector<std::pair<Strings, Environment>> runs = {
        {{"--trace", "init"}, {{"ZRMETA_STORE_PASSWORD", secret}}},
        {{"--trace", "list"}, {{"ZRMETA_STORE_PASSWORD", secret}}},
        {{"--trace", "--store-driver", "No Such Driver", "--store-user", "gis", "list"},
         {{"ZRMETA_STORE_PASSWORD", secret}}},
        {{"--trace", "--store-password-file", "password.txt", "--store-driver", "No Such Driver",
          "list"},
         {}},
    };
    for (const auto& [args, env] : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result result = space.Run(args, env);
        // A run that wrote nothing would pass the two searches below without proving anything, so
        // some output is required first.
        EXPECT_FALSE(result.err.empty()) << "the trace and the errors go to stderr";
        EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
}

TEST(Errors, EveryCommandExplainsItself) {
    Workspace space;
    // The empty entry stands for the program itself, called with "--help" alone.
    const std::vector<std::string> commands = {
        "", "init", "drop", "import", "export", "load", "list", "find", "find label",
        "find describer", "find bounds", "find records", "find type", "get", "set", "describe",
        "delete"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Strings args;
        // Splits the command at its spaces. For "find label" the first pass takes "find" and moves
        // start to 5; the second finds no more spaces, so substr runs to the end and gives
        // "label". An empty command adds no argument.
        for (std::size_t start = 0; start < command.size();) {
            const std::size_t end = command.find(' ', start);
            args.push_back(command.substr(start, end - start));
            start = end == std::string::npos ? command.size() : end + 1;
        }
        args.push_back("--help");
        const Result help = space.Run(args);
        EXPECT_EQ(help.code, 0) << Show(help);
        // The usage line must name the full command, such as "Usage: zrmeta find label", so a
        // subcommand that shows its parent's help fails.
        EXPECT_NE(help.out.find("Usage: zrmeta" + (command.empty() ? "" : " " + command)),
                  std::string::npos)
            << help.out;
        EXPECT_TRUE(help.err.empty()) << help.err;
    }
}

}  // namespace
}  // namespace zrtool
