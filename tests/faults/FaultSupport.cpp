/*
 * Builds the inputs of the fault tests and runs their bodies in forked children or against a
 * server that is stopped or loses its sessions. Documents and engine objects have fixed contents,
 * so tests can predict counts and query answers. A child reports only through its exit status,
 * because failures recorded in its memory never reach the parent. RunInChild and RunAtOnce both
 * rest on ChildProcess, which forks on construction and must be waited for once.
 */
#include "FaultSupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>

#include "PgAdmin.h"
#include "ZrMtEngineType.h"

namespace zrtest {

std::string MetadataDocument(int elements, const std::string& tag) {
    constexpr int kItemsPerSection = 9;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata version=\"1\">\n";
    // Counts the elements still to write after the root. With 5, one section and three items
    // follow; with 1, the loop never runs and the root stays empty.
    int left = elements - 1;
    for (int section = 1; left > 0; ++section) {
        xml += "  <section n=\"" + std::to_string(section) + "\">\n";
        --left;
        for (int item = 1; item <= kItemsPerSection && left > 0; ++item, --left)
            xml += "    <" + tag + " n=\"" + std::to_string(item) + "\">text " +
                   std::to_string(section) + "." + std::to_string(item) + "</" + tag + ">\n";
        xml += "  </section>\n";
    }
    return xml + "</metadata>\n";
}

std::unique_ptr<ZRK::ZrDataSource> MakeSource(const std::string& name) {
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kServerNamed;
    record.server = name.c_str();
    // The description is "source " plus the name, which the describer query with "source %" relies
    // on.
    return std::make_unique<ZRK::ZrDataSource>(record, ("source " + name).c_str());
}

std::unique_ptr<ZRK::ZrDataset> MakeDataset(ZRK::ZrDataSource& source, const std::string& name) {
    // Type 3, these bounds and the record count 42 are what the dataset queries of the tests look
    // for.
    return std::make_unique<ZRK::ZrDataset>(&source, name.c_str(), 3,
                                            TAVO::TavoRect2D(0.0, 10.0, 20.0, -10.0), 42);
}

std::string TableOf(TestStore& store, const std::string& sourceName) {
    const auto rows = store.Rows(
        "Select KyMtTableName From KyMtDSRegister Where KyMtConnectName = '" + sourceName + "'", 1);
    return rows.empty() ? std::string() : rows.front().front();
}

bool ColumnIsUnique(TestStore& store, const std::string& table, const std::string& column) {
    const auto rows = store.Rows(
        "Select Count(1), Count(Distinct " + column + ") From " + table, 2);
    // Values 1, 2, 2, 3 give the counts 4 and 3, so false. A null is left out of the distinct
    // count and also gives false; an empty table gives true.
    return rows.size() == 1 && rows[0][0] == rows[0][1];
}

ChildProcess::ChildProcess(const std::function<void()>& body, bool dropPrivileges) {
    // Output still buffered here would be copied by fork and written twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    if (pid_ > 0) return;
    constexpr uid_t kNobody = 65534;
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. A process that is not root runs body as it is.
    if (dropPrivileges && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        ADD_FAILURE() << "cannot become the user nobody";
    } else {
        body();
    }
    std::fflush(nullptr);
    // _exit: the parent's test framework and static objects are not the child's to end.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // Wait must follow the kill, or the ended child would stay behind as a zombie.
        kill(pid_, SIGKILL);
        Wait();
    }
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Forgetting the pid makes a second Wait return -1 and keeps the destructor from signalling a
    // process that is no longer this child.
    pid_ = -1;
    if (waited < 0) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int RunInChild(const std::function<void()>& body, bool dropPrivileges) {
    return ChildProcess(body, dropPrivileges).Wait();
}

std::vector<int> RunAtOnce(const std::vector<std::function<void()>>& bodies) {
    int gate[2];
    if (pipe(gate) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return std::vector<int>(bodies.size(), -1);
    }
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const auto& body : bodies) {
        children.push_back(std::make_unique<ChildProcess>([&gate, &body] {
            // A child inherits the write end too. While any copy is open, read does not return, so
            // the gate opens only after each child has closed its own.
            close(gate[1]);
            char none;
            // Closing the pipe's write end in the parent opens the gate: read sees its end.
            EXPECT_EQ(0, read(gate[0], &none, 1));
            body();
        }));
    }
    close(gate[0]);
    close(gate[1]);
    std::vector<int> statuses;
    for (auto& child : children) statuses.push_back(child->Wait());
    return statuses;
}

ServerControl::~ServerControl() {
    if (stopped_) Start();
}

bool ServerControl::Available() { return std::getenv("ZR_TEST_PG_CTL") != nullptr; }

bool ServerControl::Stop() {
    const std::string command = std::string(std::getenv("ZR_TEST_PG_CTL")) + " stop";
    // Stays false when the command fails, so the destructor does not start a server that was not
    // stopped.
    stopped_ = std::system(command.c_str()) == 0;
    return stopped_;
}

bool ServerControl::Start() {
    const std::string command = std::string(std::getenv("ZR_TEST_PG_CTL")) + " start";
    if (std::system(command.c_str()) != 0) return false;
    stopped_ = false;
    return true;
}

int TerminateSessions(const std::string& role) {
    const auto admin = ConnectPgAdmin();
    if (!admin) return 0;
    // "Offset 0" keeps the server from signalling before it has filtered:
    // signalling another role's session is refused and fails the statement.
    const std::string statement =
        "Select Count(1) From (Select pid From pg_stat_activity Where usename = '" + role +
        "' Offset 0) sessions Where pg_terminate_backend(pid)";
    return static_cast<int>(admin->ExecStatCount(statement.c_str(), "tests"));
}

}  // namespace zrtest
