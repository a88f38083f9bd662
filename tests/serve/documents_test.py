"""Every document the server gives out, on a catalogue of ISO 19139 (GML
3.2), ISO 19115-2, ISO 19115-3 and FGDC documents: the stored document as
`zrmeta export` gives it, element by element with the namespaces it was
stored with, wherever it is given (items/{id}?f=xml, the page's XML link,
CSW in the schema it is written in); and, in ISO 19139 for a document
written in another schema, a gmd:MD_Metadata made from the record's
fields."""

import json
import re
import urllib.parse

from serve_fixture import check, find_elements, main, tree_difference, xml_tree

ITEMS = "/collections/metadata/items"
CSW_NS = "http://www.opengis.net/cat/csw/2.0.2"
GMD = "http://www.isotc211.org/2005/gmd"
GCO = "http://www.isotc211.org/2005/gco"
MDB2 = "http://standards.iso.org/iso/19115/-3/mdb/2.0"
# The top element's namespace of each fixture, and where CSW gives the
# document as stored.
AS_STORED = {
    "iso19139-coastal-gml32.xml": (GMD, GMD),
    "iso19115-2-imagery.xml": ("http://www.isotc211.org/2005/gmi", GMD),
    "iso19115-3-soils-v1.xml": ("http://standards.iso.org/iso/19115/-3/mdb/1.0", MDB2),
    "iso19115-3-transport-v2.xml": (MDB2, MDB2),
    "fgdc-sea-surface-global.xml": ("", None),
    "fgdc-parcels-undated.xml": ("", None),
}

SCHEMA_NAMES = {
    "iso19139-coastal-gml32.xml": "ISO 19139",
    "iso19115-2-imagery.xml": "ISO 19115-2",
    "iso19115-3-soils-v1.xml": "ISO 19115-3",
    "iso19115-3-transport-v2.xml": "ISO 19115-3",
    "fgdc-sea-surface-global.xml": "FGDC CSDGM",
    "fgdc-parcels-undated.xml": "FGDC CSDGM",
}


def declarations(text):
    """The namespace declarations of the top element as written."""
    start = re.search(rb"<[A-Za-z][^>]*>", text.split(b"?>", 1)[-1]).group(0)
    return sorted(re.findall(rb'xmlns(?::[\w.-]+)?="[^"]*"', start))


def get_ok(served, path, what):
    status, kind, body = served.get(path)
    check(status == 200, f"{what}: HTTP {status}: {body[:300]!r}")
    check(kind.startswith("application/xml") or kind.startswith("application/json") or
          kind.startswith("application/geo+json") or kind.startswith("text/html"), f"{what}: {kind}")
    return body


def csw(served, **params):
    query = {"service": "CSW", "version": "2.0.2", **params}
    return xml_tree(get_ok(served, "/csw?" + urllib.parse.urlencode(query), str(params)))


def search_results(response):
    results = find_elements(response, CSW_NS, "SearchResults")
    check(len(results) == 1, "no csw:SearchResults")
    return results[0][4]


def text_of(tree, ns, local):
    return [e[3] for e in find_elements(tree, ns, local)]


def records(served):
    """Each record's id, its fixture's file name, and its export."""
    features = json.loads(get_ok(served, ITEMS + "?limit=100", "items"))["features"]
    check(len(features) == len(AS_STORED), f"{len(features)} records for {len(AS_STORED)} fixtures")
    found = []
    for feature in features:
        identity = feature["properties"]["datasource"]
        name = identity.rsplit("/", 1)[-1]
        check(name in AS_STORED, f"a record of no fixture: {identity}")
        export = served.run("export", "--source", identity).encode()
        found.append((feature, name, export))
    return found


def stored_as_exported(served, feature, name, export):
    expected = xml_tree(export)
    check(expected[0] == AS_STORED[name][0], f"{name}: the export's top element is in {expected[0]}")
    record_id = feature["id"]
    link = next(l["href"] for l in feature["links"] if l["type"] == "application/xml")
    served_xml = get_ok(served, link[len(served.base):], f"{name}: the XML link")
    # Byte for byte the export (which ends its text with a line end).
    check(served_xml.rstrip(b"\n") == export.rstrip(b"\n"), f"{name}: f=xml is not the export")
    check(declarations(served_xml) == declarations(export), f"{name}: declarations differ")
    page = get_ok(served, f"{ITEMS}/{record_id}?f=html", f"{name}: page").decode()
    check(f'href="{link}"' in page, f"{name}: the page does not link the document")
    check(f"<th>Document schema</th><td>{SCHEMA_NAMES[name]}</td>" in page,
          f"{name}: the page does not name the schema {SCHEMA_NAMES[name]}")

    schema = AS_STORED[name][1]
    if schema is None:
        return expected
    by_id = csw(served, request="GetRecordById", id=record_id, outputSchema=schema)
    check(len(by_id[4]) == 1, f"{name}: GetRecordById in {schema} gives {len(by_id[4])} records")
    difference = tree_difference(expected, by_id[4][0])
    check(difference is None, f"{name}: GetRecordById in {schema}: {difference}")
    # The same in the item's own XML when it asks for the schema.
    asked = xml_tree(get_ok(served, f"{ITEMS}/{record_id}?f=xml&outputSchema=" +
                            urllib.parse.quote(schema, safe=""), f"{name}: f=xml in {schema}"))
    check(tree_difference(expected, asked) is None, f"{name}: f=xml in {schema}")
    return expected


def made_from_fields(served, feature, name):
    """A record whose document is not ISO 19139, in ISO 19139."""
    record_id = feature["id"]
    by_id = csw(served, request="GetRecordById", id=record_id, outputSchema=GMD)
    check(len(by_id[4]) == 1, f"{name}: no record in ISO 19139")
    made = by_id[4][0]
    check(made[:2] == (GMD, "MD_Metadata"), f"{name}: {made[:2]} in ISO 19139")
    properties = feature["properties"]
    strings = text_of(made, GCO, "CharacterString")
    check(properties["title"] in strings, f"{name}: the title is not given")
    check(properties["description"] in strings, f"{name}: the abstract is not given")
    for keyword in properties["keywords"]:
        check(keyword in text_of(made, GMD, "keyword") or keyword in strings, f"{name}: keyword {keyword}")
    scope = find_elements(made, GMD, "MD_ScopeCode")
    check(scope and scope[0][2]["codeListValue"] == properties["type"], f"{name}: the type")
    box = [float(text_of(find_elements(made, GMD, side)[0], GCO, "Decimal")[0])
           for side in ("westBoundLongitude", "southBoundLatitude", "eastBoundLongitude",
                        "northBoundLatitude")]
    ring = feature["geometry"]["coordinates"][0]
    check(box == [ring[0][0], ring[0][1], ring[2][0], ring[2][1]], f"{name}: extent {box}")
    stamp = find_elements(made, GMD, "dateStamp")[0]
    dates = text_of(stamp, GCO, "Date") + text_of(stamp, GCO, "DateTime")
    if "updated" in properties:
        check(dates and properties["updated"].startswith(dates[0][:10]), f"{name}: dateStamp {dates}")
    else:
        check(not dates and stamp[2].get(f"{GCO} nilReason") == "missing", f"{name}: dateStamp {stamp}")
    urls = text_of(made, GMD, "URL")
    check(f"{served.base}{ITEMS}/{record_id}?f=xml" in urls, f"{name}: no link to the document: {urls}")
    identifier = text_of(find_elements(made, GMD, "fileIdentifier")[0], GCO, "CharacterString")
    external = [e["value"] for e in properties.get("externalIds", [])] or [record_id]
    check(identifier == external[:1], f"{name}: fileIdentifier {identifier}")


def test(served):
    catalogue = records(served)
    stored = {}
    for feature, name, export in catalogue:
        stored[feature["id"]] = stored_as_exported(served, feature, name, export)
        if AS_STORED[name][1] != GMD:
            made_from_fields(served, feature, name)

    # GetRecords in each ISO schema: the documents written in it as
    # stored, in document order; in ISO 19139 every record, the others made
    # from their fields.
    id_of = {name: feature["id"] for feature, name, _ in catalogue}
    for schema in (GMD, MDB2):
        body = ('<csw:GetRecords xmlns:csw="http://www.opengis.net/cat/csw/2.0.2" service="CSW" '
                f'version="2.0.2" resultType="results" maxRecords="100" outputSchema="{schema}">'
                '<csw:Query typeNames="csw:Record"><csw:ElementSetName>full</csw:ElementSetName>'
                '</csw:Query></csw:GetRecords>').encode()
        status, _, answer = served.post("/csw", body)
        check(status == 200, f"GetRecords in {schema}: HTTP {status}")
        given = search_results(xml_tree(answer))
        written = sorted(id_of[n] for n, (_, s) in AS_STORED.items() if s == schema)
        expected_count = len(catalogue) if schema == GMD else len(written)
        check(len(given) == expected_count, f"GetRecords in {schema}: {len(given)} records")
        as_stored = [g for g in given if any(tree_difference(stored[i], g) is None for i in written)]
        check(len(as_stored) == len(written), f"GetRecords in {schema}: {len(as_stored)} as stored")
        for record in given:
            check(record[0] in (GMD, MDB2, "http://www.isotc211.org/2005/gmi",
                                "http://standards.iso.org/iso/19115/-3/mdb/1.0"),
                  f"GetRecords in {schema}: a {record[:2]}")

    # A schema the record is not written in, asked of the item: not found,
    # and said why.
    fgdc = id_of["fgdc-sea-surface-global.xml"]
    status, _, body = served.get(f"{ITEMS}/{fgdc}?f=xml&outputSchema=" + urllib.parse.quote(MDB2, safe=""))
    check(status == 404 and b"FGDC" in body, f"an FGDC record in ISO 19115-3: HTTP {status} {body[:200]!r}")
    status, _, body = served.get(f"{ITEMS}/{fgdc}?f=xml&outputSchema=urn:other")
    check(status == 400 and b"outputSchema" in body, f"an unknown outputSchema: HTTP {status}")


if __name__ == "__main__":
    main(test, catalogue=True)
