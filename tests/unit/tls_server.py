"""HTTPS server on 127.0.0.1 for the HTTP client's unit tests (tests/unit/http_test.cpp).

Deliberately dumb. Usage: tls_server.py <scratch dir>. Makes a throwaway CA and a server
certificate for 127.0.0.1 in the scratch dir, starts serving on a free port, prints one line
"<port> <CA file>" and serves until its standard input reaches its end (the test closes it or
dies). Paths:
  /ok        200 "hello"
  /redirect  302 to /ok
  /olddate   302 to /ok, dated 1994
  /loop      302 to /loop, for ever
  /tofile    302 to a file: URL
  /tohttp    302 to the plain server below
  /short     200 announcing 100 bytes, sends 10, closes
  /stall     200 announcing 100 bytes, sends 1, then nothing (gives up after 30 s)
  /hang      accepts and never answers (gives up after 30 s)
  /big/<n>   200 with a body of <n> bytes
  /echo      200, the body lists the method, the request headers and the request body
  /moved/... (POST) 307 to /echo
  /hangup    reads the request and closes the connection without an answer
  /count/<p> 200, how many requests for <p> arrived so far
Connections are kept open between requests (HTTP/1.1) unless a path closes them.
Besides, a plain HTTP server that answers every request 200 "plain <request line>" (as a
proxy that answers everything itself would) and a port that takes connections and never
speaks. The line printed is "<port> <CA file> <plain port> <silent port>".
"""

import http.server
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import tls  # noqa: E402


COUNTS = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def parse_request(self):
        parsed = super().parse_request()
        if parsed and not self.path.startswith("/count/"):
            COUNTS[self.path] = COUNTS.get(self.path, 0) + 1
        return parsed

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/ok":
            self._send(200, b"hello")
        elif self.path == "/redirect":
            self._send(302, headers=[("Location", "/ok")])
        elif self.path == "/olddate":
            self.send_response_only(302)
            self.send_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT")
            self.send_header("Location", "/ok")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/loop":
            self._send(302, headers=[("Location", "/loop")])
        elif self.path == "/tofile":
            self._send(302, headers=[("Location", "file:///etc/hostname")])
        elif self.path == "/tohttp":
            self._send(302, headers=[("Location", "http://127.0.0.1:%d/downgraded" % PLAIN_PORT)])
        elif self.path == "/hangup":
            self.close_connection = True
        elif self.path.startswith("/count/"):
            self._send(200, str(COUNTS.get(self.path[len("/count"):], 0)).encode())
        elif self.path.startswith("/big/"):
            self._send(200, b"x" * int(self.path[len("/big/"):]))
        elif self.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0")
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif self.path == "/hang":
            time.sleep(30)
        else:
            self._do_echo()

    def do_POST(self):
        if self.path.startswith("/moved/"):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self._send(307, headers=[("Location", "/echo")])
        elif self.path == "/hangup":
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.close_connection = True
        else:
            self._do_echo()

    def do_PUT(self):
        self._do_echo()

    def _do_echo(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        lines = ["method=" + self.command]
        lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
        self._send(200, ("\n".join(lines) + "\n\n").encode() + body)

    def log_message(self, *args):
        pass


class PlainHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("plain " + self.requestline).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


PLAIN_PORT = 0


def main():
    global PLAIN_PORT
    pki = tls.make_pki(sys.argv[1], names=("127.0.0.1",))
    # Connections queue in the backlog and are never accepted: the TCP handshake completes,
    # nothing else ever happens.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)
    with tls.LoopbackServer(PlainHandler) as plain, tls.LoopbackServer(Handler, pki=pki) as server:
        PLAIN_PORT = plain.port
        print("%d %s %d %d" % (server.port, pki.ca_cert, plain.port, silent.getsockname()[1]),
              flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
