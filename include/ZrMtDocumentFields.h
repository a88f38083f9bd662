#ifndef ZR_MT_DOCUMENT_FIELDS_H
#define ZR_MT_DOCUMENT_FIELDS_H

#include <optional>
#include <string>
#include <vector>

#include "ZrMetaDataExport.h"
#include "ZrMtXmlTree.h"

namespace ZRK {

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
    // "iso19139", "iso19115-2", "iso19115-3", "fgdc", "dc" or "" (unknown)
    std::string schema;
    std::string identifier;  // the document's own identifier, when it names one
    std::string title;
    std::string abstract;
    std::vector<std::string> keywords;
    // The metadata's date as ISO 8601 ("2020", "2020-05", "2020-05-17" or
    // "2020-05-17T10:30:00", with the zone where the document gives one);
    // empty when the document gives none that is a date.
    std::string date;
    std::optional<Extent> extent;
    std::vector<std::string> texts;  // every element text, in document order
};

// How deep a stored document's elements may nest to be read: the server
// and the catalogue index read documents alike.
constexpr int kDocumentDepth = 512;

// The fields of a document parsed with its namespaces resolved, by the
// element names of ISO 19139 and its profiles, ISO 19115-2 and -3, FGDC and
// Dublin Core; the schema by the top element's namespace.
ZRMETADATA_EXPORT DocumentFields ReadDocumentFields(const XmlNode& document);

// The document's date alone, as ReadDocumentFields gives it, without reading
// its other fields.
ZRMETADATA_EXPORT std::string ReadDocumentDate(const XmlNode& document);

// The name people know a schema code by ("ISO 19115-2"); the code itself
// when it is none of the known ones.
ZRMETADATA_EXPORT std::string SchemaName(const std::string& schema);

// A date as ISO 8601 (see DocumentFields::date) from a date text as metadata
// documents write it: ISO 8601 dates and date-times, and FGDC's YYYYMMDD and
// YYYYMM; empty for a text that is no real date ("", "Unknown", 2021-02-30).
ZRMETADATA_EXPORT std::string ReadDate(const std::string& text);

}  // namespace ZRK

#endif
