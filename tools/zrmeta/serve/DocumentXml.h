#ifndef ZRMETA_SERVE_DOCUMENT_XML_H
#define ZRMETA_SERVE_DOCUMENT_XML_H

#include <string>

#include "XmlTree.h"

namespace zrmeta::serve {

// A stored document as namespace-well-formed XML (without declaration). The
// store keeps only the start of an element's attribute list, and values
// holding "_" come back shifted, so the namespace declarations of an exported
// document may be cut, empty or wrong: those of the well-known prefixes (ISO
// 19139, 19115-3, GML, XLink, Dublin Core) are written afresh on the root,
// others are kept when they name anything.
std::string StoredDocumentXml(const XmlNode& root);

}  // namespace zrmeta::serve

#endif
