#ifndef ZRMETA_SERVE_REQUEST_H
#define ZRMETA_SERVE_REQUEST_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "Filter.h"

namespace zrmeta::serve {

// Query parameters as the transport decoded them; a name may repeat.
using Params = std::multimap<std::string, std::string>;

// A request the server refuses: 400 with an exception naming code and locator.
class BadRequest : public std::runtime_error {
public:
    BadRequest(std::string code, std::string locator, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)), locator_(std::move(locator)) {}
    const std::string& Code() const { return code_; }
    const std::string& Locator() const { return locator_; }

private:
    std::string code_;
    std::string locator_;
};

constexpr std::size_t kDefaultLimit = 10;
constexpr std::size_t kMaxLimit = 1000;
// Positions past this many records are refused rather than counted out.
constexpr std::size_t kMaxOffset = 1000000000;

// The one value of a parameter (names compared in any case, as CSW's KVP
// wants); none when absent. Throws BadRequest when it is given twice.
std::optional<std::string> Single(const Params& params, const std::string& name);

// Parameter checks shared by both interfaces; each throws BadRequest naming
// the parameter.
std::size_t ParseCount(const std::string& text, const std::string& name, std::size_t least,
                       std::size_t most);
// "west,south,east,north" in degrees (six numbers with heights are taken too).
Extent ParseBbox(const std::string& text, const std::string& name);
// An RFC 3339 instant or period ("a/b", ".." or empty for an open end).
Period ParseDatetime(const std::string& text, const std::string& name);
// Free-text search: comma-separated alternatives, each a run of words that
// must all occur.
Filter ParseTextQuery(const std::string& text, const std::string& name);

// The records an OGC API items request asks for.
struct ItemsRequest {
    Filter filter;
    std::size_t limit = kDefaultLimit;
    std::size_t offset = 0;
};
ItemsRequest ParseItemsRequest(const Params& params);

}  // namespace zrmeta::serve

#endif
