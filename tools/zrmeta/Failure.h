#ifndef ZRMETA_FAILURE_H
#define ZRMETA_FAILURE_H

#include <stdexcept>
#include <string>

namespace zrmeta {

// The command line itself is wrong: exit code 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// The operation could not be done (no file, bad document, store refused): exit code 1.
class OperationError : public std::runtime_error {
public:
    explicit OperationError(const std::string& message) : std::runtime_error(message) {}
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace zrmeta

#endif
