#ifndef ZRMETA_SERVE_CSW_H
#define ZRMETA_SERVE_CSW_H

#include <set>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "DocumentXml.h"
#include "Filter.h"
#include "Http.h"
#include "Request.h"
#include "Site.h"
#include "ZrMetaDatabase.h"

namespace zrmeta::serve {

// What a CSW 2.0.2 request asks for, from its key-value pairs or its XML body.
struct CswRequest {
    std::string operation;      // "GetCapabilities", "DescribeRecord", "GetRecords", "GetRecordById"
    std::string elementSet = "summary";  // "brief", "summary", "full"
    RecordSchema schema = RecordSchema::DublinCore;  // outputSchema
    bool hitsOnly = false;      // resultType hits
    std::size_t startPosition = 1;
    std::size_t maxRecords = kDefaultLimit;
    Filter filter;
    std::vector<std::string> ids;  // GetRecordById
    std::set<RecordSchema> described;  // DescribeRecord; empty for every schema
};

// Throws BadRequest with the exception code CSW gives for the fault.
CswRequest ParseCswGet(const Params& params);
CswRequest ParseCswPost(const std::string& body);
// An OGC filter (ogc:Filter or its one operator) as a Filter.
Filter ParseOgcFilter(const std::string& xml);

// The answer to one request at the CSW address.
HttpResponse AnswerCsw(const std::string& method, const Params& params, const std::string& body,
                       const Site& site, ZRK::ZrMetaDatabase& store);

// A record as a full csw:Record standing alone (its namespaces declared).
std::string CswRecordXml(const Site& site, const Record& record);

// An ows:ExceptionReport.
std::string CswException(const std::string& code, const std::string& locator,
                         const std::string& text);

}  // namespace zrmeta::serve

#endif
