#ifndef ZRMETA_SERVE_HTML_H
#define ZRMETA_SERVE_HTML_H

#include <string>

#include "Catalogue.h"
#include "Request.h"
#include "Site.h"

namespace zrmeta::serve {

// The pages for a person in a browser. They stand alone: styles inline, the
// map drawn as inline SVG, no script, font or image from anywhere.
std::string LandingHtml(const Site& site);
std::string ConformanceHtml(const Site& site);
std::string CollectionHtml(const Site& site);
std::string ItemsHtml(const Site& site, const Page& page, const ItemsRequest& request,
                      const Params& params);
std::string RecordHtml(const Site& site, const Record& record);
std::string ErrorHtml(int status, const std::string& message);

// The extent on a longitude/latitude graticule, as an SVG element.
std::string ExtentSvg(const Extent& extent);

}  // namespace zrmeta::serve

#endif
