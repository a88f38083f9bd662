"""Hostile requests: each gets a clear 400 or 404 with an exception document,
and the server goes on serving."""

import json
import signal
import urllib.parse
import xml.etree.ElementTree as ElementTree

from serve_fixture import check, main

ITEMS = "/collections/metadata/items"
OWS = "{http://www.opengis.net/ows}"


def expect_json_error(served, path, status, what):
    code, kind, body = served.get(path)
    check(code == status, f"{what}: HTTP {code}, not {status}: {body[:200]!r}")
    check(kind.startswith("application/json"), f"{what}: answered as {kind}")
    document = json.loads(body)
    check(document.get("code") and document.get("description"), f"{what}: no exception: {document}")


def expect_csw_error(answer, status, code, what):
    status_got, kind, body = answer
    check(status_got == status, f"{what}: HTTP {status_got}, not {status}: {body[:300]!r}")
    root = ElementTree.fromstring(body)
    check(root.tag == OWS + "ExceptionReport", f"{what}: no ows:ExceptionReport")
    exception = root.find(OWS + "Exception")
    check(exception is not None and exception.get("exceptionCode") == code,
          f"{what}: code {exception.get('exceptionCode') if exception is not None else None}, not {code}")


def still_serving(served, what):
    code, _, body = served.get(ITEMS + "?limit=1")
    check(code == 200 and json.loads(body)["numberMatched"] > 0, f"not serving after {what}")


def get_records(filter_xml, prologue=""):
    return (prologue + '<csw:GetRecords xmlns:csw="http://www.opengis.net/cat/csw/2.0.2" '
            'xmlns:ogc="http://www.opengis.net/ogc" service="CSW" version="2.0.2" '
            'resultType="results"><csw:Query typeNames="csw:Record">'
            '<csw:ElementSetName>brief</csw:ElementSetName><csw:Constraint version="1.1.0">'
            '<ogc:Filter>' + filter_xml + '</ogc:Filter></csw:Constraint></csw:Query>'
            '</csw:GetRecords>').encode()


def like(text):
    return ('<ogc:PropertyIsLike wildCard="%" singleChar="_" escapeChar="\\">'
            '<ogc:PropertyName>csw:AnyText</ogc:PropertyName><ogc:Literal>' + text +
            '</ogc:Literal></ogc:PropertyIsLike>')


def test(served):
    refused = [
        ("bbox=1,2,3", "three numbers"),
        ("bbox=a,b,c,d", "not numbers"),
        ("bbox=0,60,10,50", "south above north"),
        ("bbox=0,0,200,10", "longitude out of range"),
        ("bbox=nan,0,1,1", "not a number"),
        ("bbox=1e999,0,1,1", "infinite"),
        ("datetime=2023-13-01", "month 13"),
        ("datetime=yesterday", "no date"),
        ("datetime=2023-01-01/2022-01-01", "period ending before its start"),
        ("datetime=../..", "no end at all"),
        ("limit=-1", "negative limit"),
        ("limit=0", "zero limit"),
        ("limit=1000000000", "limit of 10^9"),
        ("limit=ten", "limit not a number"),
        ("offset=-5", "negative offset"),
        ("limit=1&limit=2", "limit given twice"),
        ("f=pdf", "unknown format"),
        ("q=" + "x" * 300, "a term of 300 bytes"),
        ("q=%00", "a control character"),
    ]
    for query, what in refused:
        expect_json_error(served, ITEMS + "?" + query, 400, what)
    still_serving(served, "the refused parameters")

    expect_json_error(served, ITEMS + "/ds999", 404, "an id that names nothing")
    expect_json_error(served, ITEMS + "/ds1.bm9uZQ", 404, "a dataset id that names nothing")
    expect_json_error(served, ITEMS + "/ds1.bm9uZR", 404, "a non-canonical id")
    expect_json_error(served, ITEMS + "/..%2F..%2Fetc%2Fpasswd", 404, "a path in an id")
    expect_json_error(served, "/collections/other", 404, "an unknown collection")
    expect_json_error(served, "/nothing/here", 404, "an unknown path")

    # Text that SQL or Like would read: found literally or not at all.
    total = json.loads(served.get(ITEMS + "?limit=1")[2])["numberMatched"]
    for text in ["%", "_", "100%", "a_b", "'", "''", "\"", "x' Or '1'='1",
                 "'; Drop Table KyMtDSRegister; --", "[a-z]", "\\"]:
        code, _, body = served.get(ITEMS + "?limit=1000&q=" + urllib.parse.quote(text))
        check(code == 200, f"q={text!r}: HTTP {code}")
        found = json.loads(body)["numberMatched"]
        check(found < total, f"q={text!r} matched every record ({found})")
        for feature in json.loads(body)["features"]:
            status, _, document = served.get(ITEMS + "/" + feature["id"] + "?f=xml")
            if status == 404:  # a record whose document the export cannot single out
                continue
            texts = " ".join(ElementTree.fromstring(document).itertext()).lower()
            check(text.lower() in texts,
                  f"q={text!r} matched {feature['id']}, whose document does not hold it")
    check(served.query("list")["datasources"], "the register is gone")
    still_serving(served, "hostile search texts")

    # CSW: bodies a parser must not trust.
    doctype = get_records(like("%x%"),
                          '<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>')
    expect_csw_error(served.post("/csw", doctype), 400, "NoApplicableCode", "an external entity")
    billion = ('<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
               '<r>&b;</r>').encode()
    expect_csw_error(served.post("/csw", billion), 400, "NoApplicableCode", "entity expansion")
    expect_csw_error(served.post("/csw", b"<csw:GetRecords"), 400, "NoApplicableCode", "cut XML")
    expect_csw_error(served.post("/csw", b"<a>" * 5000), 400, "NoApplicableCode", "deep nesting")
    expect_csw_error(served.post("/csw", get_records('<ogc:BBOX><ogc:PropertyName>ows:BoundingBox'
                                                     '</ogc:PropertyName><gml:Envelope xmlns:gml='
                                                     '"http://www.opengis.net/gml"><gml:lowerCorner>x 1'
                                                     '</gml:lowerCorner><gml:upperCorner>2 2'
                                                     '</gml:upperCorner></gml:Envelope></ogc:BBOX>')),
                     400, "InvalidParameterValue", "a BBOX corner that is no number")
    expect_csw_error(served.post("/csw", get_records('<ogc:PropertyIsGreaterThan/>')), 400,
                     "InvalidParameterValue", "an operator not offered")
    expect_csw_error(served.post("/csw", get_records(like("x").replace("csw:AnyText", "KyMtName"))),
                     400, "InvalidParameterValue", "a property not offered")
    expect_csw_error(served.get("/csw?service=CSW&version=2.0.2&request=Harvest"), 400,
                     "OperationNotSupported", "an operation not offered")
    expect_csw_error(served.get("/csw?service=CSW&version=3.0.0&request=GetRecords"), 400,
                     "VersionNegotiationFailed", "another version")
    expect_csw_error(served.get("/csw?service=CSW&version=2.0.2&request=GetRecords&maxRecords=-1"),
                     400, "InvalidParameterValue", "maxRecords=-1")
    expect_csw_error(served.get("/csw?service=CSW&version=2.0.2&request=GetRecordById"), 400,
                     "MissingParameterValue", "GetRecordById without id")
    expect_csw_error(served.get("/csw?request=GetCapabilities"), 400, "MissingParameterValue",
                     "no service")

    status, _, body = served.post("/csw", b"<" + b"x" * (10 * 1024 * 1024) + b"/>")
    check(status == 413, f"a 10 MB body: HTTP {status}")
    still_serving(served, "the hostile bodies")

    for text in ["%", "_", "'", "'; Delete From KyMtRegister; --"]:
        status, _, body = served.post("/csw", get_records(like(text.replace("%", "\\%").replace("_", "\\_"))))
        check(status == 200, f"CSW like {text!r}: HTTP {status}")
        matched = int(ElementTree.fromstring(body).find(
            "{http://www.opengis.net/cat/csw/2.0.2}SearchResults").get("numberOfRecordsMatched"))
        check(matched < total, f"CSW like {text!r} matched every record")
    still_serving(served, "CSW searches for SQL")
    # Ctrl-C stops it as cleanly as SIGTERM.
    served.stop(signal.SIGINT)


if __name__ == "__main__":
    main(test)
