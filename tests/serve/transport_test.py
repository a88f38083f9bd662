"""The transport under slow, idle and dishonest clients: connections waiting
for their next request, or whose request is still arriving, hold no thread
and no store worker; a request has a deadline of its own from its first byte,
however its bytes are paced. """

import http.client
import socket
import subprocess
import threading
import time

from serve_fixture import check, main

ITEMS = "/collections/metadata/items"
DEADLINE = 2.0  # --request-deadline of the server under test
THREADS = 4  # --threads of the server under test
QUEUED_PER_THREAD = 4  # requests that may wait for a thread, per thread
SLOW_CLIENTS = 150  # far more than the server's threads
# Generous: these bound a hang, they do not measure speed.
MARGIN = 3.0


def connect(served):
    return socket.create_connection(("127.0.0.1", served.port), timeout=DEADLINE + MARGIN)


def read_to_end(sock):
    """Everything the server sends until it closes; what came before a reset."""
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except ConnectionResetError:
        return data, True
    except socket.timeout:
        return data, False


def answered(served, what):
    code, _, body = served.get(ITEMS + "?limit=1")
    check(code == 200 and b"numberMatched" in body, f"{what}: a normal request got HTTP {code}")


def slow_headers(served):
    """Headers a byte at a time on many connections: normal requests are
    answered meanwhile, and each slow one gets 408 and is closed at its deadline."""
    slow = []
    try:
        start = time.monotonic()
        for _ in range(SLOW_CLIENTS):
            sock = connect(served)
            sock.sendall(b"GET /conformance HTTP/1.1\r\nHost: x\r\n")
            slow.append(sock)
        opened = time.monotonic()
        stop = threading.Event()

        def trickle():
            # A byte every quarter second on each: far within any per-byte timeout.
            while not stop.wait(0.25) and time.monotonic() < start + DEADLINE - 0.5:
                for sock in slow:
                    try:
                        sock.send(b"X")
                    except OSError:
                        pass

        trickler = threading.Thread(target=trickle)
        trickler.start()
        try:
            for _ in range(3):
                answered(served, f"{SLOW_CLIENTS} slow connections open")
            check(time.monotonic() < start + DEADLINE,
                  f"the normal requests waited for the slow connections' deadline: answered "
                  f"{time.monotonic() - start:.2f} s after the first slow connection, "
                  f"{time.monotonic() - opened:.2f} s after the last")
        finally:
            stop.set()
            trickler.join()
        for index, sock in enumerate(slow):
            data, closed = read_to_end(sock)
            check(closed, f"slow connection {index} still open {time.monotonic() - start:.1f} s "
                          f"after its first byte")
            check(data.startswith(b"HTTP/1.1 408 "), f"slow connection {index} got {data[:80]!r}")
        check(time.monotonic() < start + DEADLINE + MARGIN, "the slow connections outlived their deadline")
    finally:
        for sock in slow:
            sock.close()


def false_content_length(served):
    """A body shorter than its Content-Length: answered and closed at the
    deadline, not held for a timeout per byte; others are served meanwhile."""
    with connect(served) as sock:
        start = time.monotonic()
        sock.sendall(b"POST /csw HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
                     b"Content-Length: 1000\r\n\r\n<csw:GetCapabilities")
        answered(served, "a body still owed")
        data, closed = read_to_end(sock)
        check(closed and time.monotonic() < start + DEADLINE + MARGIN,
              "the connection owing a body was not closed at the deadline")
        check(data.startswith(b"HTTP/1.1 400 "), f"owed body: answered {data[:80]!r}")


def busy(served):
    """Every thread held by a body still owed and the queue for threads full:
    the next request gets 503 with Retry-After at once, and every queued one
    is answered once the threads are free. The held threads are freed at
    their deadline: an attempt that reached the last request only after it
    (a machine loaded by other work) shows nothing, and is made again."""
    for _ in range(3):
        if fill_threads_and_queue(served):
            return
    check(False, f"beyond the queue: three attempts each took past the {DEADLINE} s "
                 f"deadline that frees the threads")


def fill_threads_and_queue(served):
    """False when the attempt came too late to show anything."""
    held = [connect(served) for _ in range(THREADS)]
    queued = []
    try:
        start = time.monotonic()
        for sock in held:
            sock.sendall(b"POST /csw HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<")
        time.sleep(0.3)  # each taken by a thread, waiting for its body
        for _ in range(QUEUED_PER_THREAD * THREADS):
            sock = connect(served)
            sock.sendall(b"GET /conformance HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            queued.append(sock)
        with connect(served) as sock:
            sock.sendall(b"GET /conformance HTTP/1.1\r\nHost: x\r\n\r\n")
            data, closed = read_to_end(sock)
        refused = data.startswith(b"HTTP/1.1 503 ")
        if not refused and time.monotonic() - start >= DEADLINE:
            for sock in queued:
                read_to_end(sock)
            return False
        check(refused and b"\r\nRetry-After: 1\r\n" in data and closed,
              f"beyond the queue: answered {data[:200]!r}")
        for index, sock in enumerate(queued):
            data, _ = read_to_end(sock)
            check(data.startswith(b"HTTP/1.1 200 "), f"queued request {index}: {data[:80]!r}")
        return True
    finally:
        for sock in held + queued:
            sock.close()


def idle_keep_alive(served):
    """Kept-alive connections between requests hold nothing: with more of
    them than the server has threads, another client is answered, and each
    kept one still serves its next request."""
    kept = [http.client.HTTPConnection("127.0.0.1", served.port, timeout=DEADLINE + MARGIN)
            for _ in range(12)]
    try:
        for connection in kept:
            connection.request("GET", "/conformance")
            answer = connection.getresponse()
            check(answer.status == 200, f"kept-alive connection: HTTP {answer.status}")
            answer.read()
        start = time.monotonic()
        answered(served, "12 idle kept-alive connections")
        check(time.monotonic() - start < 4.0, "a request waited for idle connections to time out")
        for index, connection in enumerate(kept):
            connection.request("GET", ITEMS + "?limit=1")
            answer = connection.getresponse()
            check(answer.status == 200 and b"numberMatched" in answer.read(),
                  f"kept-alive connection {index}: its next request got HTTP {answer.status}")
    finally:
        for connection in kept:
            connection.close()


def refused_heads(served):
    """Requests the transport answers itself, before any thread is given to them."""
    cases = [
        ("a head longer than 32 KB", b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 40000, b"431", b"application/json"),
        ("a CSW head longer than 32 KB", b"POST /csw HTTP/1.1\r\nX-Long: " + b"a" * 40000, b"431",
         b"application/xml"),
        ("a head never ended", b"GET /csw?service=CSW HTTP/1.1\r\nHost: x\r\n", b"408", b"application/xml"),
    ]
    for what, sent, status, kind in cases:
        with connect(served) as sock:
            sock.sendall(sent)
            data, closed = read_to_end(sock)
            check(closed, f"{what}: connection left open")
            check(data.startswith(b"HTTP/1.1 " + status + b" "), f"{what}: answered {data[:80]!r}")
            check(b"Content-Type: " + kind in data, f"{what}: not answered as {kind!r}: {data[:300]!r}")


def pipelined(served):
    """Two requests in one packet: both answered, in order, on the one connection."""
    with connect(served) as sock:
        sock.sendall(b"GET /conformance HTTP/1.1\r\nHost: x\r\n\r\n"
                     b"GET /collections/metadata HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data, closed = read_to_end(sock)
        check(closed and data.count(b"HTTP/1.1 200 OK") == 2, f"pipelined: {data[:300]!r}")
        check(data.index(b"conformsTo") < data.rindex(b"HTTP/1.1 200 OK"), "pipelined answers out of order")


def bad_options(served):
    """Limits out of range are refused before anything listens."""
    for option, value in [("--request-deadline", "0"), ("--request-deadline", "nan"),
                          ("--threads", "5000"), ("--threads", "-1"), ("--queue", "-1")]:
        done = subprocess.run([served.zrmeta, *served.store_options(), "serve", "--port",
                               str(served.port), option, value], cwd=served.folder.name,
                              capture_output=True, text=True, timeout=30, env=served.env)
        check(done.returncode != 0 and option in done.stderr,
              f"serve {option} {value}: exit {done.returncode}, said {done.stderr!r}")


def test(served):
    idle_keep_alive(served)
    slow_headers(served)
    false_content_length(served)
    busy(served)
    refused_heads(served)
    pipelined(served)
    bad_options(served)
    answered(served, "every test above")


if __name__ == "__main__":
    main(test, workers=1,
         serve_args=["--threads", str(THREADS), "--request-deadline", str(DEADLINE)])
