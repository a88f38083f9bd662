/*
 * Records each traced event in order through a callback that holds the log's address, so the log
 * must stay alive and in place while a store can still call it.
 */
#include "StatementLog.h"

#include <strings.h>

namespace zrtest {

ZRK::ZrStatementTrace StatementLog::Tracer() {
    return [this](const ZRK::ZrStatementEvent& event) { events_.push_back(event); };
}

std::vector<std::string> StatementLog::Statements() const {
    std::vector<std::string> texts;
    for (const auto& event : events_) texts.push_back(event.statement);
    return texts;
}

// An empty prefix matches every statement.
int StatementLog::CountStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const auto& event : events_)
        if (strncasecmp(event.statement.c_str(), prefix.c_str(), prefix.size()) == 0) ++count;
    return count;
}

}  // namespace zrtest
