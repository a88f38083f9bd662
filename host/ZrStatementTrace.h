#ifndef ZR_STATEMENT_TRACE_H
#define ZR_STATEMENT_TRACE_H

#include <functional>
#include <string>

namespace ZRK {

// One statement that a connection or one of its cursors ran.
struct ZrStatementEvent {
    std::string statement;   // the text as sent to the driver
    bool succeeded = false;
    std::string diagnostic;  // SQLSTATE and driver message on failure; empty on success
};

// Observer of the statements a connection runs. Tests use it to check which
// statements ran and in which order; tools use it for diagnostics.
using ZrStatementTrace = std::function<void(const ZrStatementEvent&)>;

}  // namespace ZRK

#endif
