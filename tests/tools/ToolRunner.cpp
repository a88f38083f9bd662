/*
 * Runs the zrmeta binary as a child process and hands its exit code and output back to the tests.
 * A Workspace owns a temporary folder that serves as the child's working directory and is deleted
 * with the object. Its run methods differ in what surrounds the child: plain redirection,
 * redirection with root's rights given up, or a terminal. The two redirecting methods use the same
 * two file names in the folder, so runs in one workspace must not overlap. The free functions at
 * the end turn a Result into JSON, sorted names or a readable failure message.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zrtool {

namespace {

// Releases the spawn actions on every way out of Run(), including the early return when the start
// fails. Copying is forbidden because two copies would destroy the same actions twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Builds the child's environment from the test's own. A variable named in extra replaces the
// inherited one: with both entries present, it would be open which of them the child reads.
std::vector<std::string> Environ(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const auto& item) { return item.first == name; });
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so texts must outlive them and stay unchanged
// until the child has started. The closing null pointer is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZRMETA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A sanitizer report ends the run with an ordinary exit code, which a test
// that expects a failure would take for the failure it expects.
void ExpectNoSanitizerReport(const std::string& output) {
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: "})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
}

// Death by a signal is a test failure in itself. The returned value follows the shell's
// convention, 139 for signal 11 for example, so it cannot pass for the 0 or 1 that tests expect.
int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ADD_FAILURE() << "zrmeta was killed by signal " << WTERMSIG(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

Workspace::Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zrmeta-e2e-XXXXXX";
    // mkdtemp() writes the name it chose over the X's in place, so pattern holds the real path
    // afterwards. It creates the folder with mode 0700.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    dir_ = pattern;
}

Workspace::~Workspace() {
    // The overload with an error code reports a failed deletion there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Creates missing folders on the way, so "new/extra.xml" works in an empty workspace. An existing
// file is replaced.
void Workspace::Write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << content;
}

Result Workspace::Run(const std::vector<std::string>& args, const Environment& extra) const {
    const std::string outPath = dir_ + "/.zrmeta-stdout";
    const std::string errPath = dir_ + "/.zrmeta-stderr";
    SpawnActions spawn;
    // With /dev/null as stdin, a command that asks for input sees the end of it at once instead of
    // hanging the test.
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes folder before it executes the binary, so a relative ZRMETA_BINARY would be
    // looked up from the workspace.
    posix_spawn_file_actions_addchdir_np(&spawn.actions, dir_.c_str());

    std::vector<std::string> argv = Argv(args);
    std::vector<std::string> env = Environ(extra);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    pid_t child = 0;
    Result result;
    const int failed = posix_spawn(&child, ZRMETA_BINARY, &spawn.actions, nullptr,
                                   argvPointers.data(), envPointers.data());
    // posix_spawn() returns the error number itself and does not report it through errno.
    if (failed) {
        ADD_FAILURE() << "cannot start " << ZRMETA_BINARY << ": " << std::strerror(failed);
        return result;
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.code = ExitCode(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    ExpectNoSanitizerReport(result.err);
    std::error_code ignored;
    // Removes the output files so that the folder holds only what the test and zrmeta put there.
    std::filesystem::remove(outPath, ignored);
    std::filesystem::remove(errPath, ignored);
    return result;
}

// Forks by hand because the child has to give up root's rights between opening its output files
// and starting zrmeta.
Result Workspace::RunUnprivileged(const std::vector<std::string>& args) const {
    const std::string outPath = dir_ + "/.zrmeta-stdout";
    const std::string errPath = dir_ + "/.zrmeta-stderr";
    // Prepared before the fork, since allocating memory is not allowed among the child's
    // async-signal-safe calls.
    std::vector<std::string> argv = Argv(args);
    std::vector<char*> argvPointers = Pointers(argv);
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        constexpr uid_t kNobody = 65534;
        const int in = open("/dev/null", O_RDONLY);
        // Both files are opened before the rights are given up: in a folder of mode 0555 the other
        // user could not create them.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(dir_.c_str()) != 0)
            _exit(126);
        // Root is not bound by file modes, so the tests would prove nothing without this step. The
        // order is fixed: once setuid() has succeeded, the process may no longer change its
        // groups. A test not run by root keeps its own user.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        execv(ZRMETA_BINARY, argvPointers.data());
        // Reached only if execv() failed. Codes 126 and 127 differ from the 0 and 1 the tests
        // expect, so a broken start is not taken for an answer from zrmeta.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result result;
    result.code = ExitCode(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    ExpectNoSanitizerReport(result.err);
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
    std::filesystem::remove(errPath, ignored);
    return result;
}

// forkpty() connects the child's stdin, stdout and stderr to one terminal. Both kinds of output
// therefore arrive mixed in result.out, and result.err stays empty.
Result Workspace::RunOnTerminal(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = Argv(args);
    std::vector<char*> argvPointers = Pointers(argv);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return {};
    }
    if (child == 0) {
        if (chdir(dir_.c_str()) == 0) execv(ZRMETA_BINARY, argvPointers.data());
        _exit(127);
    }
    Result result;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child with more output
    // than the terminal buffers would block in its write and never exit.
    for (;;) {
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count > 0) {
            result.out.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;   // EIO once the child has closed its side
        }
    }
    close(terminal);
    ExpectNoSanitizerReport(result.out);
    int status = 0;
    waitpid(child, &status, 0);
    result.code = ExitCode(status);
    return result;
}

std::string Show(const Result& result) {
    return "exit code " + std::to_string(result.code) + "\n--- stdout:\n" + result.out +
           "\n--- stderr:\n" + result.err;
}

std::string Examples() { return ZRMETA_EXAMPLES; }

std::string Example(const std::string& name) { return Examples() + "/" + name; }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// On bad output the test is marked as failed and goes on with a JSON null, which Names() in turn
// reports as not being a list.
nlohmann::json Json(const Result& result) {
    try {
        return nlohmann::json::parse(result.out);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << "stdout is not JSON (" << error.what() << "):\n" << result.out;
        return nullptr;
    }
}

// Sorts the values and keeps duplicates. A record without the field adds an empty string, so it
// still counts in a comparison.
std::vector<std::string> Names(const nlohmann::json& records, const char* field) {
    std::vector<std::string> names;
    if (!records.is_array()) {
        ADD_FAILURE() << "expected a list, got " << records.dump();
        return names;
    }
    for (const auto& record : records) names.push_back(record.value(field, std::string()));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zrtool
