"""Every kind of answer validated against the official schemas, offline:
CSW answers (capabilities, DescribeRecord, GetRecords as hits and as brief,
summary and full Dublin Core and ISO 19139 records, GetRecordById,
exceptions) with `xmllint --nonet --schema` against CSW 2.0.2, OWS and ISO
19139; OGC API - Records answers (landing page, conformance, collections,
collection, items, item) against the Records Part 1 JSON schemas. On the
catalogue of fixtures of every schema.

The schema folder is the argument CTest passes after the usual ones;
nothing is fetched. No ISO 19115-2 (gmi) schema is among the
official ones kept there, so the one 19115-2 record is left out of the ISO
19139 answers validated here (documents_test checks it is given as stored).
"""

import json
import os
import subprocess
import tempfile
import urllib.parse

import jsonschema
import yaml

from serve_fixture import check, main

ITEMS = "/collections/metadata/items"
GMD = "http://www.isotc211.org/2005/gmd"
MDB2 = "http://standards.iso.org/iso/19115/-3/mdb/2.0"
FEATURES_URL = "https://schemas.opengis.net/ogcapi/features/part1/1.0/openapi/"
NOT_THE_GMI_RECORD = ('<ogc:Filter xmlns:ogc="http://www.opengis.net/ogc"><ogc:Not><ogc:PropertyIsLike '
                      'wildCard="*" singleChar="?" escapeChar="!"><ogc:PropertyName>dc:title'
                      '</ogc:PropertyName><ogc:Literal>Snow cover*</ogc:Literal></ogc:PropertyIsLike>'
                      '</ogc:Not></ogc:Filter>')


# ---- XML ----

def validate_xml(schemas, body, what):
    with tempfile.NamedTemporaryFile(suffix=".xml") as answer:
        answer.write(body)
        answer.flush()
        done = subprocess.run(["xmllint", "--nonet", "--noout", "--schema",
                               os.path.join(schemas, "xml", "all.xsd"), answer.name],
                              capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, f"{what} does not validate: {done.stderr[-1500:]}")


def csw_get(served, expected_status, **params):
    query = urllib.parse.urlencode({"service": "CSW", "version": "2.0.2", **params})
    status, kind, body = served.get("/csw?" + query)
    check(status == expected_status, f"{params}: HTTP {status}: {body[:300]!r}")
    check(kind.startswith("application/xml"), f"{params}: {kind}")
    return body


def xml_answers(served):
    """(what, body) of every kind of CSW answer."""
    answers = [("capabilities", csw_get(served, 200, request="GetCapabilities"))]
    answers.append(("DescribeRecord", csw_get(served, 200, request="DescribeRecord")))
    for type_name in ("csw:Record", "gmd:MD_Metadata", "mdb:MD_Metadata"):
        answers.append((f"DescribeRecord of {type_name}",
                        csw_get(served, 200, request="DescribeRecord", typeName=type_name)))
    records = {"request": "GetRecords", "typeNames": "csw:Record", "resultType": "results",
               "maxRecords": "100"}
    answers.append(("hits", csw_get(served, 200, **{**records, "resultType": "hits"})))
    for element_set in ("brief", "summary", "full"):
        answers.append((f"GetRecords {element_set}",
                        csw_get(served, 200, **records, elementSetName=element_set)))
        answers.append((f"GetRecords {element_set} in ISO 19139",
                        csw_get(served, 200, **records, elementSetName=element_set,
                                outputSchema=GMD, constraintLanguage="FILTER",
                                constraint=NOT_THE_GMI_RECORD)))
    body = ('<csw:GetRecords xmlns:csw="http://www.opengis.net/cat/csw/2.0.2" '
            'xmlns:ogc="http://www.opengis.net/ogc" service="CSW" version="2.0.2" '
            f'resultType="results" outputSchema="{GMD}"><csw:Query typeNames="gmd:MD_Metadata">'
            '<csw:ElementSetName>full</csw:ElementSetName><csw:Constraint version="1.1.0">' +
            NOT_THE_GMI_RECORD.replace(' xmlns:ogc="http://www.opengis.net/ogc"', "") +
            '</csw:Constraint></csw:Query></csw:GetRecords>')
    status, _, posted = served.post("/csw", body.encode())
    check(status == 200, f"GetRecords by POST in ISO 19139: HTTP {status}")
    answers.append(("GetRecords by POST in ISO 19139", posted))

    features = json.loads(served.get(ITEMS + "?limit=100")[2])["features"]
    for feature in features:
        record_id, title = feature["id"], feature["properties"]["title"]
        answers.append((f"GetRecordById {record_id}",
                        csw_get(served, 200, request="GetRecordById", id=record_id,
                                elementSetName="full")))
        if not title.startswith("Snow cover"):
            answers.append((f"GetRecordById {record_id} in ISO 19139",
                            csw_get(served, 200, request="GetRecordById", id=record_id,
                                    outputSchema=GMD)))
    answers.append(("GetRecordById of no record", csw_get(served, 200, request="GetRecordById", id="ds999")))

    exceptions = [
        (400, {"request": "GetCapabilities", "acceptVersions": "3.0.0"}, b"VersionNegotiationFailed"),
        (400, {"request": "GetRecords"}, b"MissingParameterValue"),
        (400, {"request": "GetRecords", "typeNames": "csw:Record", "outputSchema": "urn:x"},
         b"InvalidParameterValue"),
        (400, {"request": "Harvest"}, b"OperationNotSupported"),
    ]
    for status, params, code in exceptions:
        body = csw_get(served, status, **params)
        check(code in body, f"{params}: {body[:300]!r}")
        answers.append((f"the exception for {params}", body))
    status, _, body = served.post("/csw", b'<csw:GetRecords xmlns:csw="http://www.opengis.net/cat/csw/2.0.2" '
                                          b'service="CSW" version="2.0.2"/>')
    check(status == 400 and b"MissingParameterValue" in body, f"GetRecords without a query: {status}")
    answers.append(("the exception for a GetRecords body without a query", body))
    return answers


# ---- JSON ----

def openapi_to_json_schema(node):
    """An OpenAPI 3.0 schema as JSON Schema: a type written as YAML's null
    (as the Features schemas do) is "null"; "nullable" lets null through;
    the idiom "oneOf: [{type: object, nullable: true}, {$ref}]" (null, or the
    referenced object) becomes "anyOf: [null, the reference]", which is what
    it means: read literally every object would match both branches."""
    if isinstance(node, list):
        return [openapi_to_json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    node = {key: openapi_to_json_schema(value) for key, value in node.items()}
    if "type" in node and node["type"] is None:
        node["type"] = "null"
    elif isinstance(node.get("type"), list):
        node["type"] = ["null" if t is None else t for t in node["type"]]
    if node.get("nullable") is True and set(node) <= {"type", "nullable"}:
        return {"type": "null"}
    if node.pop("nullable", False) is True and isinstance(node.get("type"), str):
        node["type"] = [node["type"], "null"]
    if "oneOf" in node:
        node["anyOf"] = node.pop("oneOf")
    node.pop("example", None)
    return node


def json_validator(schemas, relative):
    records = os.path.join(schemas, "ogcapi-records", "core", "openapi")
    features = os.path.join(schemas, "ogcapi-features", "core", "openapi")

    def local(uri):
        if uri.startswith(FEATURES_URL):
            path = os.path.join(features, uri[len(FEATURES_URL):])
        else:
            check(uri.startswith("file://"), f"a schema outside the kept ones: {uri}")
            path = uri[len("file://"):]
        with open(path, encoding="utf-8") as schema:
            return openapi_to_json_schema(yaml.safe_load(schema))

    uri = relative if relative.startswith(FEATURES_URL) else "file://" + os.path.join(records, relative)
    schema = local(uri)
    resolver = jsonschema.RefResolver(uri, schema, handlers={"file": local, "https": local})
    return jsonschema.Draft7Validator(schema, resolver=resolver,
                                      format_checker=jsonschema.FormatChecker())


def validate_json(schemas, relative, body, what):
    answer = json.loads(body)
    errors = sorted(json_validator(schemas, relative).iter_errors(answer), key=lambda e: list(e.path))
    check(not errors, f"{what} does not validate against {relative}: " +
          "; ".join(f"{list(e.path)}: {e.message[:300]}" for e in errors[:5]))
    return answer


def json_answers(served, schemas):
    def get(path):
        status, _, body = served.get(path)
        check(status == 200, f"{path}: HTTP {status}")
        return body
    validate_json(schemas, "schemas/landingPage.yaml", get("/"), "the landing page")
    validate_json(schemas, FEATURES_URL + "schemas/confClasses.yaml", get("/conformance"), "conformance")
    validate_json(schemas, "schemas/catalogs.yaml", get("/collections"), "collections")
    collection = validate_json(schemas, "schemas/catalog.yaml", get("/collections/metadata"),
                               "the collection")
    check(collection["type"] == "Collection", f"collection type {collection['type']}")
    items = validate_json(schemas, "schemas/recordCollectionGeoJSON.yaml", get(ITEMS + "?limit=2"),
                          "items")
    check(any(link["rel"] == "next" for link in items["links"]), "items without a next page")
    everything = validate_json(schemas, "schemas/recordCollectionGeoJSON.yaml", get(ITEMS + "?limit=100"),
                               "every item")
    times = set()
    for feature in everything["features"]:
        record = validate_json(schemas, "schemas/recordGeoJSON.yaml", get(f"{ITEMS}/{feature['id']}"),
                               f"item {feature['id']}")
        times.add(next(iter(record["time"])) if record["time"] else None)
    # The fixtures hold dates, date-times and no date at all.
    check(times == {"date", "timestamp", None}, f"the forms of time checked: {times}")


def test(served, schemas):
    for what, body in xml_answers(served):
        validate_xml(schemas, body, what)
    json_answers(served, schemas)


if __name__ == "__main__":
    main(test, catalogue=True)
