#ifndef ZRMETA_SERVE_API_JSON_H
#define ZRMETA_SERVE_API_JSON_H

#include <string>
#include <vector>

#include "Catalogue.h"
#include "Request.h"
#include "Site.h"

namespace zrmeta::serve {

// The URIs of the conformance classes the server implements, for the JSON
// and the HTML conformance pages alike.
const std::vector<std::string>& ConformanceClasses();

// The documents of OGC API - Records, as JSON text.
std::string LandingJson(const Site& site);
std::string ConformanceJson();
std::string CollectionsJson(const Site& site);
std::string CollectionJson(const Site& site);
// The page of records; params are the request's, for the paging links.
std::string ItemsJson(const Site& site, const Page& page, const ItemsRequest& request,
                      const Params& params);
std::string ItemJson(const Site& site, const Record& record);
// An exception: {"code": ..., "description": ...}.
std::string ExceptionJson(const std::string& code, const std::string& description);

}  // namespace zrmeta::serve

#endif
