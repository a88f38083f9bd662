#ifndef ZRMETA_SERVE_ROUTES_H
#define ZRMETA_SERVE_ROUTES_H

#include <string>

#include "Http.h"
#include "Request.h"
#include "Site.h"
#include "ZrMetaDatabase.h"

namespace zrmeta::serve {

// Answers one request from the store: every page of both interfaces, the
// errors as their exceptions (400 for a bad request, 404 for what names
// nothing, 500 with the store's message when it fails).
HttpResponse Answer(const HttpRequest& request, const Site& site, ZRK::ZrMetaDatabase& store);

}  // namespace zrmeta::serve

#endif
