#ifndef ZRMETA_SERVE_RECORD_FIELDS_H
#define ZRMETA_SERVE_RECORD_FIELDS_H

#include <optional>
#include <string>
#include <vector>

#include "XmlTree.h"

namespace zrmeta::serve {

// A rectangle in degrees of longitude and latitude; west beyond east crosses
// the antimeridian.
struct Extent {
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
};

// What a record shows of its metadata document.
struct DocumentFields {
    std::string schema;      // "iso19139", "iso19115-3", "fgdc", "dc" or "" (unknown)
    std::string identifier;  // the document's own identifier, when it names one
    std::string title;
    std::string abstract;
    std::vector<std::string> keywords;
    std::string date;        // as the document writes it (ISO 8601 in the known schemas)
    std::optional<Extent> extent;
    std::vector<std::string> texts;  // every element text, in document order
};

// The fields of a parsed document, by the element names of ISO 19139 and its
// profiles, ISO 19115-2 and -3, FGDC and Dublin Core; prefixes are ignored.
DocumentFields ReadDocumentFields(const XmlNode& document);

}  // namespace zrmeta::serve

#endif
