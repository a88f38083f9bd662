"""OWSLib's OGC API - Records and CSW clients against a running zrmeta serve;
every answer is compared with what the library's own queries return."""

import warnings

from owslib import fes
from owslib.csw import CatalogueServiceWeb
from owslib.ogcapi.records import Records

from serve_fixture import check, main, record_of

CSW = "http://www.opengis.net/cat/csw/2.0.2"
GMD = "http://www.isotc211.org/2005/gmd"
# Around the south-east of Lake Constance: meets the hydrography and the Alps.
BOX = (9.70, 47.50, 9.80, 47.60)


def all_items(api, **query):
    """Every record of a query, paged through with limit and offset."""
    features, offset = [], 0
    while True:
        page = api.collection_items("metadata", limit=4, offset=offset, **query)
        check(page["numberReturned"] == len(page["features"]), "numberReturned is not the count")
        features += page["features"]
        has_next = any(link["rel"] == "next" for link in page["links"])
        offset += 4
        check(has_next == (offset < page["numberMatched"]), f"next link wrong at offset {offset}")
        if not has_next:
            break
    check(len(features) == page["numberMatched"], "pages do not add up to numberMatched")
    return features


def records_api(served):
    api = Records(served.base + "/")
    check(api.records() == ["metadata"], f"collections of records: {api.records()}")
    conformance = api.conformance()["conformsTo"]
    for name in ("record-core", "record-collection", "records-api", "json", "html"):
        check(f"http://www.opengis.net/spec/ogcapi-records-1/1.0/conf/{name}" in conformance,
              f"conformance class {name} missing")
    check(any(link["rel"] == "data" for link in api.links), "landing page without data link")

    everything = all_items(api)
    check({record_of(f) for f in everything} == served.all_records(),
          "the records are not the registered datasources and datasets")
    ids = [f["id"] for f in everything]
    check(len(set(ids)) == len(ids), "record ids repeat")

    for text in ("Bodensee", "Wien", "elevation"):
        found = {record_of(f) for f in all_items(api, q=text)}
        check(found == served.label_records(text), f"q={text}: {sorted(found, key=str)}")
    # Space: all words; comma: any alternative.
    both = {record_of(f) for f in all_items(api, q="Lake Constance")}
    check(both == served.label_records("Lake") & served.label_records("Constance"), "q with two words")
    either = {record_of(f) for f in all_items(api, q="Bodensee,Wien")}
    check(either == served.label_records("Bodensee") | served.label_records("Wien"), "q with a comma")

    boxed = {record_of(f) for f in all_items(api, bbox=list(BOX))}
    check(boxed == served.intersecting_records(*BOX), f"bbox: {sorted(boxed, key=str)}")
    check(boxed, "the box meets nothing: the check above proves little")

    mixed = {record_of(f) for f in all_items(api, bbox=list(BOX), q="Bodensee")}
    check(mixed == served.intersecting_records(*BOX) & served.label_records("Bodensee"), "bbox and q")
    datasets = {record_of(f) for f in all_items(api, type="dataset")}
    check(datasets == {r for r in served.all_records() if r[1] is not None}, "type=dataset")

    lakes = next(f for f in everything if f["properties"].get("dataset") == "lakes")
    one = api.collection_item("metadata", lakes["id"])
    check(one["id"] == lakes["id"] and one["properties"]["title"] == lakes["properties"]["title"],
          "a record by id differs from the same record in the list")
    check(one["properties"]["title"] == "Standing waters of the Lake Constance basin",
          f"title of lakes: {one['properties']['title']}")
    document = next(link for link in one["links"] if link["type"] == "application/xml")
    status, kind, body = served.get(document["href"][len(served.base):])
    check(status == 200 and kind.startswith("application/xml") and b"MD_Metadata" in body,
          "the document link does not give the document")
    check(one["geometry"]["coordinates"][0][0] == [8.9, 47.45], "the extent is not the register's")

    # "l_kes" would fit "lakes" as a Like pattern: it gives its own document
    # and no other.
    pattern = next(f for f in everything if f["properties"].get("dataset") == "l_kes")
    link = next(l for l in pattern["links"] if l["type"] == "application/xml")
    status, _, body = served.get(link["href"][len(served.base):])
    check(status == 200 and b"fr-75-hydro-2021-0042" in body and b"b61e7a2c" not in body,
          "l_kes does not give its own document alone")
    try:
        api.collection_item("metadata", "ds999")
        check(False, "an unknown id was answered")
    except RuntimeError:
        pass
    return everything


def ids_of(features):
    return {record_of(f): f["id"] for f in features}


def csw_api(served, everything):
    id_of = ids_of(everything)
    by_id = {v: k for k, v in id_of.items()}
    csw = CatalogueServiceWeb(served.base + "/csw")
    check([op.name for op in csw.operations] ==
          ["GetCapabilities", "DescribeRecord", "GetRecords", "GetRecordById"], "operations")
    for op in csw.operations:
        urls = {m["type"]: m["url"] for m in op.methods}
        check(urls.get("Get", "").startswith(served.base + "/csw") and
              urls.get("Post") == served.base + "/csw", f"{op.name} addresses: {urls}")

    def search(constraints, **options):
        found, start = {}, 1
        while True:
            csw.getrecords2(constraints=constraints, startposition=start, maxrecords=3, **options)
            found.update(csw.records)
            check(csw.results["returned"] == len(csw.records) or options.get("outputschema") == GMD,
                  "numberOfRecordsReturned is not the count")
            if csw.results["nextrecord"] == 0:
                break
            check(csw.results["nextrecord"] == start + 3, "nextRecord")
            start = csw.results["nextrecord"]
        check(len(found) == csw.results["matches"] or options.get("outputschema") == GMD,
              "pages do not add up to numberOfRecordsMatched")
        return found

    # Latitude first, as the urn form of EPSG 4326 orders its axes.
    box = fes.BBox([BOX[1], BOX[0], BOX[3], BOX[2]], crs="urn:ogc:def:crs:EPSG::4326")
    found = search([box], esn="summary")
    check({by_id[i] for i in found} == served.intersecting_records(*BOX), "BBOX")
    for record in found.values():
        check(record.bbox is not None, f"{record.identifier} without a bounding box")
    like = fes.PropertyIsLike("csw:AnyText", "%Bodensee%")
    found = search([like], esn="full")
    check({by_id[i] for i in found} == served.label_records("Bodensee"), "PropertyIsLike AnyText")
    hydrography = next(s["identity"] for s in served.sources() if s["identity"].startswith("gis-sql01"))
    rivers = found[id_of[(hydrography, "rivers")]]
    check(rivers.title == "Fließgewässer im Einzugsgebiet des Bodensees", f"title {rivers.title}")
    check(rivers.type == "dataset" and rivers.references, "full record without type or reference")
    found = search([fes.And([box, like])], esn="brief")
    check({by_id[i] for i in found} == served.intersecting_records(*BOX) & served.label_records("Bodensee"),
          "And of BBOX and PropertyIsLike")
    found = search([fes.Or([fes.PropertyIsLike("csw:AnyText", "%Wien%"), like])])
    check({by_id[i] for i in found} == served.label_records("Wien") | served.label_records("Bodensee"),
          "Or")
    found = search([fes.Not([like])])
    check({by_id[i] for i in found} == served.all_records() - served.label_records("Bodensee"), "Not")
    found = search([fes.PropertyIsEqualTo("dc:type", "series")])
    check({by_id[i] for i in found} == {r for r in served.all_records() if r[1] is None}, "dc:type")

    csw.getrecords2(constraints=[like], resulttype="hits")
    check(csw.results["matches"] == len(served.label_records("Bodensee")) and not csw.records, "hits")

    # The stored documents themselves: keyed by their file identifiers.
    iso = search([like], outputschema=GMD)
    titles = {record.identification.title for record in iso.values()}
    check("Fließgewässer im Einzugsgebiet des Bodensees" in titles, f"ISO titles {titles}")
    check(all(key for key in iso), "ISO records without fileIdentifier")

    hydrography = next(s["identity"] for s in served.sources() if s["identity"].startswith("gis-sql01"))
    lakes = id_of[(hydrography, "lakes")]
    csw.getrecordbyid([lakes])
    check(list(csw.records) == [lakes], "GetRecordById in Dublin Core")
    check(csw.records[lakes].title == "Standing waters of the Lake Constance basin", "its title")
    csw.getrecordbyid([lakes], outputschema=GMD)
    check(len(csw.records) == 1, "GetRecordById in ISO 19139")
    record = next(iter(csw.records.values()))
    check(record.identification.title == "Standing waters of the Lake Constance basin", "ISO title")
    csw.getrecordbyid(["ds999"])
    check(not csw.records, "GetRecordById of an unknown id found something")


def test(served):
    warnings.simplefilter("ignore")
    everything = records_api(served)
    csw_api(served, everything)
    log = [line for line in served.log_text().splitlines() if line.startswith("zrmeta serve: 127.0.0.1 ")]
    check(len(log) > 20, "no log line per request")


if __name__ == "__main__":
    main(test)
