"""A running `zrmeta serve` on a catalogue of fixtures, for the client tests.

The catalogue is the example catalogue, plus a dataset whose name would fit
another's as a Like pattern ("l_kes" and "lakes"); or, for the tests that
need documents of every schema, the folder tests/fixtures/catalogue loaded
as it is (each document a datasource); and for the tests that ask for them
further folders loaded as they are (each document a datasource placed by its
own bounding box). The store is the one ZR_TEST_STORE names: an SQLite file
in a temporary folder, or a role and schema of their own on the PostgreSQL
server of the ZR_TEST_PG_* variables, dropped at the end. The server listens
on a free loopback port and is stopped with SIGTERM at the end, which must end
it cleanly.
"""

import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import xml.parsers.expat


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def xml_tree(text):
    """The elements of an XML text as (namespace, local name, attributes,
    text, children), read by expat with namespaces resolved: a text that is
    not namespace-well-formed fails."""
    root = (None, None, {}, [], [])
    open_elements = [root]

    def start(name, attributes):
        ns, _, local = name.rpartition(" ")
        element = (ns, local, dict(attributes), [], [])
        open_elements[-1][4].append(element)
        open_elements.append(element)

    def end(name):
        open_elements.pop()

    def characters(data):
        open_elements[-1][3].append(data)

    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        parser.Parse(text, True)
    except xml.parsers.expat.ExpatError as error:
        raise Failure(f"not namespace-well-formed XML: {error}")
    check(len(root[4]) == 1, "not one top element")

    def frozen(element):
        ns, local, attributes, texts, children = element
        return (ns, local, attributes, "".join(texts).strip(), [frozen(c) for c in children])
    return frozen(root[4][0])


def find_elements(tree, ns, local):
    """Every element of that name in the tree, in document order."""
    found = [tree] if tree[0] == ns and tree[1] == local else []
    for child in tree[4]:
        found += find_elements(child, ns, local)
    return found


def tree_difference(a, b, path=""):
    """Where two element trees differ (names, namespaces, attributes, texts);
    None when they are the same."""
    here = f"{path}/{{{a[0]}}}{a[1]}"
    if a[:2] != b[:2]:
        return f"{here}: {{{b[0]}}}{b[1]} instead"
    if a[2] != b[2]:
        return f"{here}: attributes {b[2]} instead of {a[2]}"
    if a[3] != b[3]:
        return f"{here}: text {b[3]!r} instead of {a[3]!r}"
    if len(a[4]) != len(b[4]):
        return f"{here}: {len(b[4])} children instead of {len(a[4])}"
    for x, y in zip(a[4], b[4]):
        difference = tree_difference(x, y, here)
        if difference:
            return difference
    return None


class PostgresStore:
    """A role and a schema of their own on the test server, as the store-level
    tests make them; the admin statements go through psql."""

    def __init__(self):
        env = os.environ
        check("ZR_TEST_PG_PORT" in env,
              "ZR_TEST_STORE=postgres needs the server's ZR_TEST_PG_* variables; "
              "run the suite through scripts/pg-cluster.sh run")
        self.server = env.get("ZR_TEST_PG_SERVER", "127.0.0.1")
        self.port = env["ZR_TEST_PG_PORT"]
        self.database = env.get("ZR_TEST_PG_DATABASE", "zrtest")
        self.role = f"zs_{os.getpid()}_{secrets.token_hex(3)}"
        self.password = secrets.token_hex(12)
        self.admin(f"Create Role {self.role} Login Password '{self.password}'",
                   f"Create Schema {self.role}",
                   f"Grant Usage, Create On Schema {self.role} To {self.role}",
                   f"Alter Role {self.role} Set search_path = {self.role}",
                   f"Create Domain {self.role}.smalldatetime As timestamp(0) without time zone",
                   "Create Extension If Not Exists pg_trgm")

    def admin(self, *statements):
        env = dict(os.environ, PGPASSWORD=os.environ.get("ZR_TEST_PG_PASSWORD", ""),
                   PGCONNECT_TIMEOUT="10")
        for statement in statements:
            done = subprocess.run(
                ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.server, "-p", self.port,
                 "-U", os.environ.get("ZR_TEST_PG_USER", "zrtest"), "-d", self.database,
                 "-c", statement], env=env, capture_output=True, text=True, timeout=60)
            check(done.returncode == 0, f"{statement}: {done.stderr}")

    def options(self):
        return ["--store-driver", "PostgreSQL Unicode", "--store-server",
                f"{self.server}:{self.port}", "--store-database", self.database,
                "--store-user", self.role]

    def drop(self):
        self.admin(f"Drop Schema If Exists {self.role} Cascade", f"Drop Role If Exists {self.role}")


class Served:
    def __init__(self, zrmeta, examples, fixtures, workers=4, catalogue=False, folders=(),
                 serve_args=()):
        self.zrmeta = zrmeta
        self.examples = examples
        self.fixtures = fixtures
        self.catalogue = catalogue
        self.workers = workers
        self.folders = folders
        self.serve_args = list(serve_args)
        self.folder = tempfile.TemporaryDirectory(prefix="zrmeta-serve-")
        self.process = None
        self.log = None
        self.postgres = None
        self.env = dict(os.environ)

    def run(self, *args):
        """zrmeta on the test store; its output, failing on a non-zero exit."""
        done = subprocess.run([self.zrmeta, *self.store_options(), *args], cwd=self.folder.name,
                              capture_output=True, text=True, timeout=120, env=self.env)
        check(done.returncode == 0, f"zrmeta {' '.join(args)} failed: {done.stderr}")
        return done.stdout

    def store_options(self):
        if self.postgres:
            return self.postgres.options()
        return ["--store-via", "odbc"] if os.environ.get("ZR_TEST_STORE") == "sqlite-odbc" else []

    def query(self, *args):
        return json.loads(self.run("--json", *args))

    def __enter__(self):
        if os.environ.get("ZR_TEST_STORE") == "postgres":
            self.postgres = PostgresStore()
            self.env["ZRMETA_STORE_PASSWORD"] = self.postgres.password
        self.run("init")
        if self.catalogue:
            self.run("load", os.path.join(self.fixtures, "catalogue"))
        else:
            self.run("load", os.path.join(self.examples, "manifest.json"))
            self.run("import", os.path.join(self.fixtures, "iso19139_utf8.xml"), "--source",
                     "gis-sql01", "--dataset", "l_kes", "--type", "3", "--bounds",
                     "9.1,47.7,9.3,47.6")
        for folder in self.folders:
            self.run("load", folder)
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(os.path.join(self.folder.name, "serve.log"), "w+")
        self.process = subprocess.Popen(
            [self.zrmeta, *self.store_options(), "serve", "--port", str(self.port), "--workers",
             str(self.workers), *self.serve_args],
            cwd=self.folder.name, stdout=subprocess.DEVNULL, stderr=self.log, env=self.env)
        deadline = time.monotonic() + 15
        while True:
            check(self.process.poll() is None, "zrmeta serve ended at start: " + self.log_text())
            try:
                with urllib.request.urlopen(self.base + "/conformance", timeout=2) as answer:
                    if answer.status == 200:
                        break
            except (urllib.error.URLError, ConnectionError):
                pass
            check(time.monotonic() < deadline, "zrmeta serve did not answer within 15 s")
            time.sleep(0.05)
        return self

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def get(self, path, headers=None):
        """(status, content type, body bytes) of a GET, errors included."""
        return self.fetch(urllib.request.Request(self.base + path, headers=headers or {}))

    def post(self, path, body, content_type="application/xml"):
        return self.fetch(urllib.request.Request(self.base + path, data=body, method="POST",
                                                 headers={"Content-Type": content_type}))

    @staticmethod
    def fetch(request):
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, answer.headers.get("Content-Type", ""), answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Content-Type", ""), error.read()

    def stop(self, how=signal.SIGTERM):
        """SIGTERM (or SIGINT); the server must stop cleanly within 10 s."""
        if self.process is None:
            return
        self.process.send_signal(how)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure(f"zrmeta serve did not stop within 10 s of signal {how}")
        finally:
            self.process = None
        check(code == 0, f"zrmeta serve exited with {code} on signal {how}: {self.log_text()[-2000:]}")
        check("zrmeta serve: stopped" in self.log_text(), "no 'stopped' line in the log")

    def __exit__(self, kind, value, trace):
        try:
            if self.process is not None:
                if kind is None:
                    self.stop()
                else:
                    self.process.kill()
                    self.process.wait()
        finally:
            if kind is not None and self.log:
                sys.stderr.write("---- server log ----\n" + self.log_text()[-4000:] + "\n")
            if self.log:
                self.log.close()
            self.folder.cleanup()
            if self.postgres:
                self.postgres.drop()
        return False

    # ---- what the library's own queries say ----

    def sources(self):
        return self.query("list")["datasources"]

    def all_records(self):
        """(identity, dataset name or None) of every datasource and dataset."""
        records = set()
        for source in self.sources():
            records.add((source["identity"], None))
            for dataset in self.query("list", "--source", source["identity"])["datasets"]:
                records.add((source["identity"], dataset["name"]))
        return records

    def label_records(self, text):
        """Records whose own document holds text: the label queries."""
        found = {(s["identity"], None) for s in self.query("find", "label", text)["datasources"]}
        for source in self.sources():
            for dataset in self.query("find", "label", text, "--source", source["identity"])["datasets"]:
                found.add((source["identity"], dataset["name"]))
        return found

    def intersecting_records(self, west, south, east, north):
        """Datasets and datasources whose extent meets the box."""
        box = f"{west},{north},{east},{south}"
        hits = self.query("find", "bounds", "--intersects", box)
        found = {(dataset["source"], dataset["name"]) for dataset in hits["datasets"]}
        found |= {(source["identity"], None) for source in hits["datasources"]}
        return found


def record_of(feature):
    """(identity, dataset name or None) of an OGC API record."""
    properties = feature["properties"]
    return (properties["datasource"], properties.get("dataset"))


def main(test, catalogue=False, folders=(), **settings):
    """Runs test(served) with the paths CTest passes, on the catalogue folder
    alone when catalogue, and with the folders (names under the fixtures
    folder) loaded as they are; the other settings go to Served (workers,
    serve_args); exit status 1 on a failure."""
    zrmeta, examples, fixtures = sys.argv[1:4]
    try:
        loaded = [os.path.join(fixtures, name) for name in folders]
        with Served(zrmeta, examples, fixtures, catalogue=catalogue, folders=loaded,
                    **settings) as served:
            test(served, *sys.argv[4:])
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)
    print("passed")
