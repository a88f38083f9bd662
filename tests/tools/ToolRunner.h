#ifndef ZR_TOOL_RUNNER_H
#define ZR_TOOL_RUNNER_H

// Runs the built zrmeta in a temporary working folder of its own, the way a
// user would: its default store is that folder's metadata.db.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zrtool {

struct Result {
    int code = -1;        // exit code; 128 + signal when it was killed
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;

    // stdin is /dev/null; stdout and stderr are captured. Fails the test when
    // the program is killed by a signal or a sanitizer reports.
    Result Run(const std::vector<std::string>& args, const Environment& extra = {}) const;
    // The same as a user for whom file modes count: root runs it as the user
    // nobody, anyone else as themselves. The folder must let that user in.
    Result RunUnprivileged(const std::vector<std::string>& args) const;
    // The same with stdout and stderr on a pseudo-terminal, captured together.
    Result RunOnTerminal(const std::vector<std::string>& args) const;

private:
    std::string dir_;
};

// Exit code and both outputs, for failure messages.
std::string Show(const Result& result);

// The examples folder of the source tree, and a file in it.
std::string Examples();
std::string Example(const std::string& name);
std::string ReadFile(const std::string& path);

// The program's stdout as JSON; fails the test (and gives null) when it is not.
nlohmann::json Json(const Result& result);

// Every "name" field of a list of records, sorted, for order-free comparison.
std::vector<std::string> Names(const nlohmann::json& records, const char* field = "name");

}  // namespace zrtool

#endif
