#include "ZrMtClaimant.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ZRK {
namespace mt {

namespace {

std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The kernel's boot: a new one gives process ids anew.
std::string BootId() {
    std::string id;
    for (char c : FirstLine("/proc/sys/kernel/random/boot_id"))
        if (c != '-') id += c;
    return id.substr(0, 16);
}

// Containers on one kernel share its boot but not their process ids.
std::string PidNamespace() {
    struct stat info {};
    if (::stat("/proc/self/ns/pid", &info) != 0) return std::string();
    return std::to_string(static_cast<unsigned long long>(info.st_ino));
}

// What /proc tells of a running process: its state letter and when it
// started, in seconds since the epoch (-1 when not told).
struct ProcessFacts {
    char state = '?';
    long start = -1;
};

long BootTime() {
    std::ifstream system("/proc/stat");
    std::string name;
    long boot = -1;
    while (system >> name)
        if (name == "btime") {
            system >> boot;
            break;
        }
    return boot;
}

ProcessFacts FactsOf(long pid) {
    ProcessFacts facts;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name in brackets may hold blanks and brackets itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return facts;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // The state is the third field, the start time (in clock ticks after
    // the boot) the twenty-second.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3) facts.state = field[0];
        if (number != 22) continue;
        const long ticks = sysconf(_SC_CLK_TCK);
        const long boot = BootTime();
        if (boot >= 0 && ticks > 0) facts.start = boot + std::strtol(field.c_str(), nullptr, 10) / ticks;
    }
    return facts;
}

}  // namespace

const std::string& ThisMachine() {
    static const std::string machine = [] {
        const std::string boot = BootId();
        const std::string space = PidNamespace();
        return boot.empty() || space.empty() ? std::string() : boot + ":" + space;
    }();
    return machine;
}

std::string MakeClaimant(long since, int serial) {
    std::string claimant = std::to_string(static_cast<long>(getpid())) + "." +
                           std::to_string(since) + "." + std::to_string(serial);
    if (!ThisMachine().empty()) claimant += "@" + ThisMachine();
    return claimant;
}

bool ClaimantIsGone(const std::string& claimant) {
    const std::size_t at = claimant.find('@');
    if (at == std::string::npos || ThisMachine().empty() ||
        claimant.compare(at + 1, std::string::npos, ThisMachine()) != 0)
        return false;
    long pid = 0;
    long since = 0;
    int serial = 0;
    char end = 0;
    if (std::sscanf(claimant.substr(0, at).c_str(), "%ld.%ld.%d%c", &pid, &since, &serial, &end) !=
            3 ||
        pid <= 0)
        return false;
    if (pid == static_cast<long>(getpid())) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // Killed and not yet reaped by its parent, or the id given again, to a
    // process that started after the claim.
    const ProcessFacts facts = FactsOf(pid);
    return facts.state == 'Z' || facts.state == 'X' || (facts.start >= 0 && facts.start > since + 1);
}

}  // namespace mt
}  // namespace ZRK
