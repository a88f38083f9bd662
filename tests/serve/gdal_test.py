"""GDAL's CSW driver (ogrinfo, ogr2ogr) against a running zrmeta serve: the
records it reads, their extents, a spatial filter and a text filter must be
what the server's own OGC API answers for the same catalogue."""

import json
import os
import subprocess

from serve_fixture import check, main

# Around the south-east of Lake Constance: meets the hydrography and the Alps.
LAKE_BOX = (9.70, 47.50, 9.80, 47.60)
# On the reef of the folder's FGDC document, and between the two island boxes
# of another: found only by the document's own bounding boxes.
REEF_BOX = (146.0, -18.0, 146.5, -17.0)
ISLANDS_GAP = (-150.0, 30.0, -149.0, 40.0)
WORLD = (-180.0, -90.0, 180.0, 90.0)


def gdal(*args):
    """A GDAL tool's output. Anything but the loopback server goes to a proxy
    that is not there, so nothing can be fetched from elsewhere."""
    nowhere = "http://127.0.0.1:9"
    env = dict(os.environ, GDAL_HTTP_TIMEOUT="30", http_proxy=nowhere, https_proxy=nowhere,
               HTTP_PROXY=nowhere, HTTPS_PROXY=nowhere, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=120, env=env)
    check(done.returncode == 0, f"{' '.join(args)} failed: {done.stderr}")
    return done.stdout


def read_layer(served, *options):
    """{identifier: (west, south, east, north) or None} of what GDAL reads."""
    text = gdal("ogr2ogr", "-f", "GeoJSON", "/vsistdout/", f"CSW:{served.base}/csw", *options)
    records = {}
    for feature in json.loads(text)["features"]:
        identifier = feature["properties"]["identifier"]
        check(identifier not in records, f"GDAL read {identifier} twice")
        records[identifier] = extent_of(feature["geometry"])
    return records


def extent_of(geometry):
    if geometry is None:
        return None
    points = geometry["coordinates"][0]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def served_records(served, **query):
    """{id: extent or None} of every record the OGC API answers for query."""
    records, offset = {}, 0
    while True:
        params = "&".join(f"{k}={v}" for k, v in dict(query, limit=1000, offset=offset).items())
        status, _, body = served.get(f"/collections/metadata/items?{params}")
        check(status == 200, f"items?{params}: {status} {body[:300]}")
        page = json.loads(body)
        for feature in page["features"]:
            records[feature["id"]] = extent_of(feature["geometry"])
        offset += len(page["features"])
        if offset >= page["numberMatched"] or not page["features"]:
            return records


def same_extents(read, served, what):
    check(read.keys() == served.keys(),
          f"{what}: GDAL read {sorted(read.keys() - served.keys())} more and "
          f"{sorted(served.keys() - read.keys())} fewer than the server has")
    for identifier, extent in served.items():
        got = read[identifier]
        check((got is None) == (extent is None) and
              (extent is None or all(abs(a - b) < 1e-9 for a, b in zip(got, extent))),
              f"{what}: {identifier} read with extent {got}, served with {extent}")


def layer_summary(served, *options):
    """(feature count, extent or None) as ogrinfo reports the layer."""
    text = gdal("ogrinfo", "-ro", "-al", "-so", f"CSW:{served.base}/csw", *options)
    count, extent = None, None
    for line in text.splitlines():
        if line.startswith("Feature Count:"):
            count = int(line.split(":")[1])
        if line.startswith("Extent:"):
            low, high = line.split(":", 1)[1].split(" - ")
            x0, y0 = (float(v) for v in low.strip(" ()").split(","))
            x1, y1 = (float(v) for v in high.strip(" ()").split(","))
            extent = (x0, y0, x1, y1)
    check(count is not None, f"ogrinfo gave no feature count: {text[:500]}")
    return count, extent


def union(extents):
    placed = [e for e in extents if e is not None]
    if not placed:
        return None
    return (min(e[0] for e in placed), min(e[1] for e in placed),
            max(e[2] for e in placed), max(e[3] for e in placed))


def close(a, b):
    return a is not None and b is not None and all(abs(x - y) < 1e-5 for x, y in zip(a, b))


def test(served):
    everything = served_records(served)
    check(len(everything) > 20, f"the catalogue holds only {len(everything)} records")
    check(any(e == WORLD for e in everything.values()), "no record spans the world")
    check(any(e is None for e in everything.values()), "every record has an extent")
    same_extents(read_layer(served), everything, "whole catalogue")
    count, extent = layer_summary(served)
    check(count == len(everything), f"ogrinfo counts {count}, the server {len(everything)}")
    check(close(extent, union(everything.values())), f"layer extent {extent}")

    # Every record shows the extent it is searched by: a box inside that
    # extent finds it, and so does one that only touches its corner.
    for identifier, extent in everything.items():
        if extent is None or extent[0] > extent[2]:
            continue
        west, south, east, north = extent
        inside = ((3 * west + east) / 4, (3 * south + north) / 4, (west + 3 * east) / 4,
                  (south + 3 * north) / 4)
        corner = (east, north, min(east + 1, 180), min(north + 1, 90))
        for box in (inside, corner):
            found = served_records(served, bbox=",".join(repr(v) for v in box))
            check(identifier in found, f"{identifier} with extent {extent} not found by bbox {box}")

    # Records asked for as ISO 19139: every one, each as a document of its own.
    count, _ = layer_summary(served, "-oo", "OUTPUT_SCHEMA=http://www.isotc211.org/2005/gmd")
    check(count == len(everything), f"as ISO 19139: ogrinfo counts {count}, the server {len(everything)}")

    # A record that spans the world is taken for one without a place.
    count, extent = layer_summary(served, "-oo", "FULL_EXTENT_RECORDS_AS_NON_SPATIAL=YES")
    check(count == len(everything), f"non-spatial world records: {count} features")
    placed = [e for e in everything.values() if e != WORLD]
    check(close(extent, union(placed)), f"extent without the world records: {extent}")
    read = read_layer(served, "-oo", "FULL_EXTENT_RECORDS_AS_NON_SPATIAL=YES")
    for identifier, extent in everything.items():
        if extent == WORLD:
            check(read[identifier] is None, f"{identifier} spans the world but has a geometry")

    # The spatial filter goes to the server as a BBOX.
    for box in (LAKE_BOX, REEF_BOX, ISLANDS_GAP):
        boxed = served_records(served, bbox=",".join(str(v) for v in box))
        check(boxed, f"the box {box} meets nothing: the check proves little")
        same_extents(read_layer(served, "-spat", *(str(v) for v in box)), boxed, f"-spat {box}")
        count, _ = layer_summary(served, "-spat", *(str(v) for v in box))
        check(count == len(boxed), f"-spat {box}: ogrinfo counts {count}, the server {len(boxed)}")

    # A text filter on anytext becomes a PropertyIsLike on csw:AnyText.
    for word in ("Bodensee", "ocean"):
        found = served_records(served, q=word)
        check(found, f"q={word} finds nothing: the check proves little")
        same_extents(read_layer(served, "-where", f"anytext LIKE '%{word}%'"), found,
                     f"anytext LIKE {word}")


if __name__ == "__main__":
    main(test, folders=["placed", "catalogue"])
