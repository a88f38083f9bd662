// Compiles the document reader's header on its own.
#include "ZrMtDocumentFields.h"

std::string ProbeDocumentFieldsHeader() {
    const ZRK::XmlParse parsed =
        ZRK::ParseXml("<metadata><idinfo><citation><pubdate>20200517</pubdate></citation>"
                      "</idinfo></metadata>",
                      true, 8);
    // A refused parse hands back its own message, so the comparison in HeadersTest fails with the
    // reason; pubdate 20200517 has to arrive as 2020-05-17.
    if (!parsed.ok) return parsed.error;
    const ZRK::DocumentFields fields = ZRK::ReadDocumentFields(parsed.root);
    return fields.schema + "|" + fields.date;
}
