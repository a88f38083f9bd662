#ifndef ZRMETA_SERVE_HTTP_H
#define ZRMETA_SERVE_HTTP_H

#include <string>

#include "Request.h"

namespace zrmeta::serve {

// A request as the transport received it.
struct HttpRequest {
    std::string method;       // "GET", "POST"
    std::string path;         // "/collections/metadata/items"
    Params params;
    std::string body;
    std::string accept;       // the Accept header
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
};

}  // namespace zrmeta::serve

#endif
