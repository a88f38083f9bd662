#ifndef ZR_TEST_STATEMENT_LOG_H
#define ZR_TEST_STATEMENT_LOG_H

#include <string>
#include <vector>

#include "ZrStatementTrace.h"

namespace zrtest {

// Collects the statements a store runs, through its statement trace.
class StatementLog {
public:
    ZRK::ZrStatementTrace Tracer();
    void Clear() { events_.clear(); }
    const std::vector<ZRK::ZrStatementEvent>& Events() const { return events_; }
    std::vector<std::string> Statements() const;
    std::size_t Size() const { return events_.size(); }
    // How many statements start with prefix, ignoring letter case.
    int CountStartingWith(const std::string& prefix) const;

private:
    std::vector<ZRK::ZrStatementEvent> events_;
};

}  // namespace zrtest

#endif
