"""QGIS's MetaSearch plugin, headless, against a running zrmeta serve: its own
dialog adds the catalogue as a service, reads the service's description,
searches by keyword and by extent, pages through the results and opens a
record's metadata. What it shows must be what the server's OGC API answers.

The dialog runs as QGIS runs it, with one stand-in: QGIS's main window, of
which it asks only the map canvas. Its modal windows (the new-service form,
the record's metadata, message boxes) are answered by a timer, as a user
would answer them.
"""

import json
import os
import sys
import tempfile

from serve_fixture import check, main

PLUGINS = "/usr/share/qgis/python/plugins"
SERVICE = "zrmeta test catalogue"
LAKE_BOX = (9.70, 47.50, 9.80, 47.60)
REEF_BOX = (146.0, -18.0, 146.5, -17.0)
ISLANDS_GAP = (-150.0, 30.0, -149.0, 40.0)


def served_ids(served, **query):
    """The ids the OGC API answers for query, in its order, every page."""
    ids, offset = [], 0
    while True:
        params = "&".join(f"{k}={v}" for k, v in dict(query, limit=1000, offset=offset).items())
        status, _, body = served.get(f"/collections/metadata/items?{params}")
        check(status == 200, f"items?{params}: {status}")
        page = json.loads(body)
        ids += [feature["id"] for feature in page["features"]]
        if len(ids) >= page["numberMatched"] or not page["features"]:
            return ids


def isolate_qgis(folder):
    """QGIS keeps its settings under the home folder: a fresh one, and no display."""
    os.environ.update(HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                      XDG_DATA_HOME=os.path.join(folder, "data"),
                      XDG_CACHE_HOME=os.path.join(folder, "cache"),
                      XDG_RUNTIME_DIR=folder, QT_QPA_PLATFORM="offscreen")
    # OWSLib reaches the server directly; anything else would go to no proxy.
    nowhere = "http://127.0.0.1:9"
    os.environ.update(http_proxy=nowhere, https_proxy=nowhere, no_proxy="127.0.0.1",
                      NO_PROXY="127.0.0.1")
    sys.path.insert(0, PLUGINS)


class ModalAnswers:
    """Answers the dialog's modal windows from a timer: fills the new-service
    form, keeps the text of a record's metadata window, and keeps (and closes)
    any message box, which the test then reports."""

    def __init__(self, url):
        from qgis.PyQt.QtCore import QTimer
        self.url = url
        self.messages = []
        self.metadata = None
        self.timer = QTimer()
        self.timer.timeout.connect(self.answer)
        self.timer.start(25)

    def answer(self):
        from qgis.PyQt.QtWidgets import QApplication, QMessageBox
        from MetaSearch.dialogs.newconnectiondialog import NewConnectionDialog
        from MetaSearch.dialogs.recorddialog import RecordDialog
        window = QApplication.activeModalWidget()
        if window is None:
            return
        if isinstance(window, QMessageBox):
            self.messages.append(window.text())
            window.reject()
        elif isinstance(window, NewConnectionDialog):
            window.leName.setText(SERVICE)
            window.leURL.setText(self.url)
            window.accept()
        elif isinstance(window, RecordDialog):
            self.metadata = window.textMetadata.toPlainText()
            window.accept()

    def check_quiet(self, what):
        check(not self.messages, f"{what}: MetaSearch showed {self.messages}")


def shown_ids(dialog):
    """The identifiers of the result list (which the list sorts by its own
    columns)."""
    from MetaSearch.dialogs.maindialog import get_item_data
    tree = dialog.treeRecords
    return sorted(get_item_data(tree.topLevelItem(i), "identifier")
                  for i in range(tree.topLevelItemCount()))


def search(dialog, answers, keywords="", box=None):
    """Search as a user does: keywords, the extent fields (the whole world
    unless box), the Search button."""
    dialog.leKeywords.setText(keywords)
    if box is None:
        dialog.btnGlobalBbox.click()
    else:
        west, south, east, north = (str(v) for v in box)
        dialog.leWest.setText(west)
        dialog.leSouth.setText(south)
        dialog.leEast.setText(east)
        dialog.leNorth.setText(north)
    dialog.btnSearch.click()
    answers.check_quiet(f"search {keywords!r} in {box}")
    return dialog.catalog.results["matches"] if dialog.catalog.results else 0


def test(served):
    home = tempfile.TemporaryDirectory(prefix="zrmeta-qgis-")
    isolate_qgis(home.name)
    from qgis.core import QgsApplication
    from qgis.gui import QgsMapCanvas

    app = QgsApplication([], True)
    app.initQgis()
    windows = []
    try:
        from MetaSearch.dialogs.maindialog import MetaSearchDialog

        class MainWindow:
            """What the dialog asks of QGIS's main window."""

            def __init__(self):
                self.canvas = QgsMapCanvas()

            def mapCanvas(self):
                return self.canvas

        answers = ModalAnswers(served.base + "/csw")
        window = MainWindow()
        dialog = MetaSearchDialog(window)
        windows += [dialog, window.canvas]
        dialog.show()

        # Services tab: New, then the service's description from its capabilities.
        dialog.btnNew.click()
        answers.check_quiet("new service")
        services = [dialog.cmbConnectionsSearch.itemText(i)
                    for i in range(dialog.cmbConnectionsSearch.count())]
        check(services == [SERVICE], f"services after New: {services}")
        dialog.btnServerInfo.click()
        answers.check_quiet("service info")
        check("zrmeta" in dialog.textMetadata.toPlainText().lower(),
              f"service description: {dialog.textMetadata.toPlainText()[:300]}")

        dialog.spnRecords.setValue(4)
        # Keywords as a user types them: MetaSearch sends the bare word.
        for word in ("Bodensee", "ocean", "temperature"):
            expected = served_ids(served, q=word)
            check(expected, f"q={word} finds nothing: the check proves little")
            matches = search(dialog, answers, keywords=word)
            sent = dialog.catalog.request
            sent = sent.decode() if isinstance(sent, bytes) else sent
            check("PropertyIsLike" in sent and "csw:AnyText" in sent and f">{word}</" in sent,
                  f"'{word}': MetaSearch no longer sends the bare word: {sent}")
            check(matches == len(expected), f"'{word}': MetaSearch found {matches}, q= {len(expected)}")
            check(shown_ids(dialog) == sorted(expected[:4]), f"'{word}': shows {shown_ids(dialog)}")
            check(str(len(expected)) in dialog.lblResults.text(), dialog.lblResults.text())

        # The extent: a box around a lake, one on a reef known only from a
        # document's own bounding box, one between two boxes of a document.
        for box in (LAKE_BOX, REEF_BOX, ISLANDS_GAP):
            expected = served_ids(served, bbox=",".join(str(v) for v in box))
            check(expected, f"bbox {box} meets nothing: the check proves little")
            matches = search(dialog, answers, box=box)
            check(matches == len(expected), f"{box}: MetaSearch found {matches}, bbox= {len(expected)}")
            check(shown_ids(dialog) == sorted(expected[:4]), f"{box}: shows {shown_ids(dialog)}")
        both = served_ids(served, q="Bodensee", bbox=",".join(str(v) for v in LAKE_BOX))
        check(search(dialog, answers, "Bodensee", LAKE_BOX) == len(both), "keyword and extent")

        # Paging through everything: Next, Last, Previous, First.
        everything = served_ids(served)
        check(search(dialog, answers) == len(everything), "the whole catalogue")
        check(dialog.btnNext.isEnabled(), "no Next button on a first page")
        pages = [("btnNext", 4), ("btnNext", 8), ("btnLast", len(everything) - 4),
                 ("btnPrev", len(everything) - 8), ("btnFirst", 0)]
        for button, offset in pages:
            getattr(dialog, button).click()
            answers.check_quiet(button)
            check(shown_ids(dialog) == sorted(everything[offset:offset + 4]),
                  f"{button}: shows {shown_ids(dialog)}, expected {everything[offset:offset + 4]}")

        # A record's metadata opens from GetRecordById, with its footprint.
        search(dialog, answers, keywords="reef")
        check(dialog.treeRecords.topLevelItemCount() >= 1, "no record to open")
        item = dialog.treeRecords.topLevelItem(0)
        dialog.treeRecords.setCurrentItem(item)
        answers.check_quiet("selecting a record")
        check(not dialog.rubber_band.asGeometry().isEmpty(), "the selected record shows no footprint")
        dialog.treeRecords.itemDoubleClicked.emit(item, 0)
        answers.check_quiet("opening a record")
        check(answers.metadata is not None, "no metadata window opened")
        check("Reef survey transects" in answers.metadata, f"metadata shown: {answers.metadata[:400]}")
    finally:
        # Widgets go before the application, also when a check failed.
        for widget in windows:
            widget.close()
            widget.deleteLater()
        QgsApplication.processEvents()
        app.exitQgis()
        home.cleanup()


if __name__ == "__main__":
    main(test, folders=["placed", "catalogue"])
