"""The web pages rendered by headless Chromium from a running zrmeta serve:
the records they must show, nothing fetched from elsewhere, and
screenshots of a record page and of a world-wide record's page kept for
people to look at (the graticule's labels must neither overlap nor be cut
off at the map's edges)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import urllib.parse

from serve_fixture import check, main

ITEMS = "/collections/metadata/items"


def chromium(*args):
    """Chromium, headless and without any network of its own, in a new profile."""
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    check(binary is not None, "chromium is not installed")
    with tempfile.TemporaryDirectory(prefix="zrmeta-chromium-") as profile:
        command = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        done = subprocess.run(command + list(args), capture_output=True, text=True, timeout=90)
        check(done.returncode == 0, f"chromium failed: {done.stderr[-2000:]}")
        return done.stdout


def dom(served, path):
    return chromium("--dump-dom", served.base + path)


def api_ids(served, query):
    code, _, body = served.get(ITEMS + "?" + query)
    check(code == 200, f"{query}: HTTP {code}")
    return [f["id"] for f in json.loads(body)["features"]], json.loads(body)["numberMatched"]


def expect_offline(served, page, what):
    check("<script" not in page, f"{what}: a script")
    check(not re.search(r'<link[^>]+stylesheet', page), f"{what}: an external style sheet")
    check(not re.search(r'\bsrc="', page), f"{what}: something loaded from elsewhere")
    for href in re.findall(r'href="([^"]*)"', page):
        check(href.startswith(served.base), f"{what}: a link away from the server: {href}")


def screenshot_of(served, path, screenshot):
    if os.path.exists(screenshot):
        os.remove(screenshot)
    chromium("--window-size=1000,900", "--hide-scrollbars", f"--screenshot={screenshot}",
             served.base + path)
    with open(screenshot, "rb") as image:
        check(image.read(8) == b"\x89PNG\r\n\x1a\n", "the screenshot is no PNG")
    check(os.path.getsize(screenshot) > 5000, "the screenshot is empty")


def world_wide_record(served, screenshot):
    """A datasource whose document spans the earth, and its page."""
    document = os.path.join(served.fixtures, "catalogue", "fgdc-sea-surface-global.xml")
    served.run("import", document, "--server", "/srv/ocean/sst")
    ids, _ = api_ids(served, "q=" + urllib.parse.quote("sea surface temperature") + "&limit=10")
    check(len(ids) == 1, f"the world-wide record: {ids}")
    page = dom(served, ITEMS + "/" + ids[0] + "?f=html")
    check("-180, -90, 180, 90" in page, "the world-wide page lacks its extent")
    check("FGDC CSDGM" in page, "the world-wide page does not name its document's schema")
    labels = re.findall(r'<text class="graticule"[^>]*>([^<]*)</text>', page)
    check("0°" in labels and "45°N" in labels and "135°W" in labels, f"graticule labels {labels}")
    # The 180° meridians and the poles lie on the map's edges: unlabelled.
    check(not {"180°E", "180°W", "180°", "90°N", "90°S"} & set(labels), f"labels on the edges {labels}")
    expect_offline(served, page, "the world-wide page")
    screenshot_of(served, ITEMS + "/" + ids[0] + "?f=html", screenshot)


def test(served, screenshot, world_screenshot):
    # The result list: the same records, in the same order, as the JSON answer.
    query = "q=" + urllib.parse.quote("Bodensee") + "&limit=1"
    ids, matched = api_ids(served, query)
    check(len(ids) == 1 and matched > 1, "the query should need a second page")
    page = dom(served, ITEMS + "?f=html&" + query)
    check(re.findall(r'data-id="([^"]+)"', page) == ids, "the list shows other records than JSON")
    check(f"{matched} records match" in page, "the list does not say how many match")
    check('rel="next"' in page and 'rel="prev"' not in page, "paging links of the first page")
    second = dom(served, ITEMS + "?f=html&offset=1&" + query)
    check(re.findall(r'data-id="([^"]+)"', second) == api_ids(served, query + "&offset=1")[0],
          "the second page")
    check('rel="prev"' in second, "the second page links no previous page")
    expect_offline(served, page, "the result list")

    # A browser's Accept header alone gets pages.
    code, kind, _ = served.get(ITEMS, headers={"Accept": "text/html,application/xhtml+xml"})
    check(code == 200 and kind.startswith("text/html"), f"a browser got {kind}")

    # The search page and its box.
    landing = dom(served, "/?f=html")
    check('name="q"' in landing and 'name="bbox"' in landing, "the search page has no text and box")
    boxed_ids, _ = api_ids(served, "bbox=9.7,47.5,9.8,47.6&limit=100")
    boxed = dom(served, ITEMS + "?f=html&bbox=9.7,47.5,9.8,47.6&limit=100")
    check(re.findall(r'data-id="([^"]+)"', boxed) == boxed_ids, "the box search page")

    # A record: its fields, its extent on the graticule, its document.
    lakes = next(i for i in api_ids(served, "q=Standing&limit=10")[0] if "." in i)
    record = dom(served, ITEMS + "/" + lakes + "?f=html")
    check("Standing waters of the Lake Constance basin" in record, "the record page lacks its title")
    check("8.9, 47.45, 9.8, 47.85" in record, "the record page lacks its extent")
    check('<rect class="extent" x="8.9" y="-47.85" width="0.9" height="0.4"' in record,
          "the record page draws no extent")
    check(re.search(r'<text class="graticule"[^>]*>10°E</text>', record) and "°N</text>" in record,
          "the map has no labelled graticule")
    check(f'href="{served.base}{ITEMS}/{lakes}?f=xml"' in record, "no link to the XML document")
    expect_offline(served, record, "the record page")

    screenshot_of(served, ITEMS + "/" + lakes + "?f=html", screenshot)
    world_wide_record(served, world_screenshot)


if __name__ == "__main__":
    main(test)
