#ifndef ZRMETA_SERVE_DOCUMENT_XML_H
#define ZRMETA_SERVE_DOCUMENT_XML_H

#include <optional>
#include <string>

#include "Catalogue.h"
#include "Site.h"

namespace zrmeta::serve {

// The schemas a record is given out in, by the namespace URIs that name
// them as CSW output schemas (and as the OGC API's outputSchema).
enum class RecordSchema { DublinCore, Iso19139, Iso19115Part3 };

constexpr const char* kCswRecordSchema = "http://www.opengis.net/cat/csw/2.0.2";
constexpr const char* kIso19139Schema = "http://www.isotc211.org/2005/gmd";
constexpr const char* kIso19115Part3Schema = "http://standards.iso.org/iso/19115/-3/mdb/2.0";

// The schema of an output schema URI; none for one that is not offered.
std::optional<RecordSchema> OutputSchemaNamed(const std::string& uri);
const char* OutputSchemaUri(RecordSchema schema);

// A record as one XML element of an ISO schema, to stand alone or inside an
// answer; none where the record has no such form.
// - ISO 19139: the stored document's top element as the export writes it,
//   for ISO 19139 documents and their ISO 19115-2 profile; any other record
//   as a gmd:MD_Metadata made from its fields, linking to its stored document.
// - ISO 19115-3: the stored document's top element, for ISO 19115-3
//   documents only.
std::optional<std::string> IsoRecordXml(const Site& site, const Record& record, RecordSchema schema);

}  // namespace zrmeta::serve

#endif
