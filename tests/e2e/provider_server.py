"""A scripted stand-in for the DNS and certificate provider, for the end-to-end tests.

Deliberately dumb: an HTTPS server on 127.0.0.1 (certificate from tls.make_pki) that records
every request it gets and answers from a script the test sets up beforehand:

  /check-dns      a JSON verdict per name: free ({"statusCode":200}) unless the name is in
                  `taken`, starts with a prefix in `taken_prefixes` (for the first N checks of
                  that prefix), or has a scripted (status, body) answer in `check_answers`.
  /request-dns    `record_status` and `record_body`.
  /download-cert  `cert_status` and `cert_body` (bytes; see the archive builders below).

Anything else is answered 404. `faults` makes a path misbehave at the connection level instead:
"silent" closes the connection without an answer, "garbage" sends bytes that are no HTTP
response, and a number n sends the scripted status and headers (with the full Content-Length)
but only the first n bytes of the body before closing. `on_request`, when set, sees each request before it is answered
(a test may act on it, e.g. publish a created record). Use it as a context manager; `url` is its
base URL.
"""

import http.server
import io
import json
import threading
import urllib.parse
import zipfile

import tls

FREE = json.dumps({"statusCode": 200})
TAKEN = json.dumps({"statusCode": 409, "error": "taken"})

CRT = b"-----BEGIN CERTIFICATE-----\nfake certificate\n-----END CERTIFICATE-----\n"
KEY = b"-----BEGIN PRIVATE KEY-----\nfake key\n-----END PRIVATE KEY-----\n"


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query      # the raw query text, as sent
        self.headers = headers  # list of (name, value) as received
        self.body = body        # bytes

    def name(self):
        """The "name" value of a check query, decoded."""
        values = urllib.parse.parse_qs(self.query, keep_blank_values=True).get("name", [""])
        return values[0]


class ProviderServer(tls.LoopbackService):
    def __init__(self, pki):
        self.requests = []
        self.taken = set()
        self.taken_prefixes = {}   # prefix -> how many more checks of it answer "taken"
        self.check_answers = {}    # name -> (http status, body text)
        self.record_status = 201
        self.record_body = b""
        self.cert_status = 200
        self.cert_body = good_archive()
        self.on_request = None     # called with each Request before it is answered
        self.faults = {}           # path -> "silent", "garbage" or bytes of the body sent
        self._lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path, _, query = self.path.partition("?")
                request = Request(self.command, path, query, list(self.headers.items()), body)
                status, payload = outer._answer(request)
                fault = outer.faults.get(path)
                if fault is not None:
                    self._misbehave(fault, status, payload)
                    return
                self.send_response(status)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def _misbehave(self, fault, status, payload):
                self.close_connection = True
                if fault == "garbage":
                    self.wfile.write(b"\x16\x03 no HTTP here\r\n\r\n")
                elif fault != "silent":
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload[:fault])
                self.wfile.flush()

            do_GET = _serve
            do_POST = _serve

            def log_message(self, *args):
                pass

        self.loopback = tls.LoopbackServer(Handler, pki=pki)
        self.url = self.loopback.url()

    def _answer(self, request):
        with self._lock:
            self.requests.append(request)
            if self.on_request is not None:
                self.on_request(request)
            if request.path == "/check-dns":
                return self._verdict(request.name())
            if request.path == "/request-dns":
                return self.record_status, _bytes(self.record_body)
            if request.path == "/download-cert":
                return self.cert_status, _bytes(self.cert_body)
            return 404, b"no such path"

    def _verdict(self, name):
        if name in self.check_answers:
            status, body = self.check_answers[name]
            return status, _bytes(body)
        for prefix, left in self.taken_prefixes.items():
            if name.startswith(prefix) and left > 0:
                self.taken_prefixes[prefix] = left - 1
                return 200, TAKEN.encode()
        return 200, (TAKEN if name in self.taken else FREE).encode()

    # --- what the installer asked ---------------------------------------------------------
    def checked_names(self):
        return [r.name() for r in self.requests if r.path == "/check-dns"]

    def record_requests(self):
        return [r for r in self.requests if r.path == "/request-dns"]

    def downloads(self):
        return [r for r in self.requests if r.path == "/download-cert"]


def _bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else value


# --- certificate archives -----------------------------------------------------------------

def archive(entries, compression=zipfile.ZIP_DEFLATED):
    """A zip archive of (name, bytes) entries, in this order. Names are written as given, so
    "../x" and "/x" reach the archive unchanged."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, content in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = compression
            z.writestr(info, content)
    return buffer.getvalue()


def good_archive():
    return archive([("server.crt", CRT), ("server.key", KEY)])


def archive_without_key():
    return archive([("server.crt", CRT)])


def bad_crc_archive():
    """server.crt and server.key stored uncompressed, with one byte of the key's content
    changed after the CRC was written."""
    data = bytearray(archive([("server.crt", CRT), ("server.key", KEY)], zipfile.ZIP_STORED))
    at = data.index(b"fake key")
    data[at] ^= 0x20
    return bytes(data)


NOT_A_ZIP = b"<html><body>certificate service</body></html>"
