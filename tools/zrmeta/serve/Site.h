#ifndef ZRMETA_SERVE_SITE_H
#define ZRMETA_SERVE_SITE_H

#include <string>

#include "Request.h"

namespace zrmeta::serve {

// The one collection of the catalogue.
constexpr const char* kCollectionId = "metadata";

// Where the service is reached, for the links it writes.
struct Site {
    std::string baseUrl;  // "http://127.0.0.1:8000", no slash at the end
    std::string title = "zrmeta metadata catalogue";

    std::string Url(const std::string& path) const { return baseUrl + path; }
    std::string ItemsUrl() const { return Url(std::string("/collections/") + kCollectionId + "/items"); }
    std::string ItemUrl(const std::string& id) const { return ItemsUrl() + "/" + id; }
    std::string CswUrl() const { return Url("/csw"); }
};

// Text written into a URL's query: everything but unreserved characters
// percent-encoded.
std::string UrlEncode(const std::string& text);
// "?a=1&b=2" of params (empty text for none).
std::string QueryString(const Params& params);
// params with name set to value (every former value of it dropped).
Params With(Params params, const std::string& name, const std::string& value);

}  // namespace zrmeta::serve

#endif
