"""Throwaway TLS material and a loopback HTTP(S) server for the end-to-end tests.

make_pki(dir, names) creates a fresh CA and a server certificate for `names` (DNS names and
IP addresses) with the openssl command line; the installer is told to trust the CA through
SSL_CERT_FILE. Nothing here is used outside the tests.
"""

import errno
import http.server
import ipaddress
import os
import socketserver
import ssl
import subprocess
import threading
import time


class Pki:
    def __init__(self, ca_cert, cert, key):
        self.ca_cert = ca_cert
        self.cert = cert
        self.key = key


def make_pki(directory, names=("127.0.0.1", "localhost")):
    os.makedirs(directory, exist_ok=True)
    p = lambda n: os.path.join(directory, n)
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=kelvane test CA", "-keyout", p("ca.key"), "-out", p("ca.crt"),
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    sans = []
    for name in names:
        try:
            ipaddress.ip_address(name)
            sans.append("IP:" + name)
        except ValueError:
            sans.append("DNS:" + name)
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % ",".join(sans))
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % names[0],
        "-keyout", p("server.key"), "-out", p("server.csr"))
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey",
        p("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"),
        "-out", p("server.crt"))
    return Pki(p("ca.crt"), p("server.crt"), p("server.key"))


def bind_when_free(bind, port, wait=180.0):
    """Returns bind(). When a fixed `port` (not 0) is taken, by another test run on the same
    machine, bind() is tried again every half second for up to `wait` seconds."""
    give_up = time.monotonic() + wait
    while True:
        try:
            return bind()
        except OSError as e:
            if e.errno != errno.EADDRINUSE or port == 0 or time.monotonic() >= give_up:
                raise
            time.sleep(0.5)


class LoopbackServer:
    """A threaded server on 127.0.0.1:`port` (0 picks a free port) with the given
    BaseHTTPRequestHandler class: plain HTTP, or HTTPS when `pki` is given. A taken fixed port
    is waited for up to `bind_wait` seconds (bind_when_free). Use as a context manager."""

    def __init__(self, handler, pki=None, port=0, host="127.0.0.1", bind_wait=180.0):
        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        # Answers go out at once instead of waiting ~40 ms for a delayed ACK.
        handler.disable_nagle_algorithm = True
        self.server = bind_when_free(lambda: Server((host, port), handler), port, bind_wait)
        if pki is not None:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(pki.cert, pki.key)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, scheme="https"):
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class LoopbackService:
    """Base of a test server that runs on one LoopbackServer, `self.loopback`: entering the
    object starts that server and leaving it stops it."""

    def __enter__(self):
        self.loopback.__enter__()
        return self

    def __exit__(self, *exc):
        self.loopback.__exit__(*exc)
