"""Faults of the network around a run, through the real binary: a provider that refuses
connections, answers 500, answers garbage or closes the connection in the middle of an answer;
echo services that never answer; and a readiness server that accepts connections and never
answers. Every provider fault ends the run with its step message and status 1; the slow peers
only cost their time limits."""

import http.server
import re
import socket
import threading
import time
import unittest

import harness
import tls
from provider_server import ProviderServer
from test_private_network import ECHO_PORT, PrivateNetworkTestCase, bind_fixed, taken_menu
from texts import PRESS_ENTER

SERVER_IP = {"SERVER_IP": "192.0.2.10"}
CHECK = "Error checking DNS record: "
RECORD = "Error requesting DNS record: "
DOWNLOAD = "Failed to download/extract certificate: "
# What the HTTP client says when the peer hangs up or talks no HTTP; the wording differs between
# libcurl and TLS library versions, so each pattern allows the variants.
HUNG_UP = r"(Empty reply from server|Recv failure: .*|.*unexpected eof.*)"
NOT_HTTP = r"(Received HTTP/0\.9 when not allowed|Unsupported HTTP.*|Weird server reply.*)"
CUT_SHORT = r"transfer closed with \d+ bytes remaining to read"


def closed_port():
    """A loopback port on which nothing listens (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProviderFaultTest(PrivateNetworkTestCase):
    """Each case scripts one fault at one stage of the exchange with the provider."""

    # The label typed, the answers after it and what the negotiation prints before the fault,
    # by the stage at which the fault strikes. A free label in the generated-name format is
    # checked, then a fresh one is generated and its record requested; a taken one is reused.
    STAGES = {
        "check": ("", ""),
        "record": ("", r"Generated DNS name: office-[a-z]{2}[0-9]{2}\.kelvane\.test\n"),
        "download": ("2\n", re.escape(taken_menu("(unable to resolve IP)")
                                      + "Using the existing DNS record.\n"
                                        "Requesting certificate from provider...\n")),
    }

    # (case, how the provider misbehaves, stage, the step message that ends the run)
    CASES = [
        ("refused", {"refused": True}, "check",
         CHECK + r"Failed to connect to 127\.0\.0\.1 port \d+ .*"),
        ("500 with an HTML page",
         {"check_answers": {"office-ab12": (500, "<html>Internal Server Error</html>")}}, "check",
         CHECK + r"failed to parse JSON response: .*parse error.*"),
        ("hangs up", {"faults": {"/check-dns": "silent"}}, "check", CHECK + HUNG_UP),
        ("talks no HTTP", {"faults": {"/check-dns": "garbage"}}, "check", CHECK + NOT_HTTP),
        ("body cut short", {"faults": {"/check-dns": 5}}, "check",
         CHECK + r"failed to read response body: " + CUT_SHORT),
        ("500", {"record_status": 500, "record_body": "boom"}, "record",
         RECORD + r"dns provider error: boom"),
        ("hangs up", {"faults": {"/request-dns": "silent"}}, "record", RECORD + HUNG_UP),
        ("error body cut short",
         {"record_status": 500, "record_body": "storage is down", "faults": {"/request-dns": 7}},
         "record", RECORD + r"dns provider error: storage"),
        ("hangs up", {"faults": {"/download-cert": "silent"}}, "download", DOWNLOAD + HUNG_UP),
        ("talks no HTTP", {"faults": {"/download-cert": "garbage"}}, "download",
         DOWNLOAD + NOT_HTTP),
        ("archive cut short", {"faults": {"/download-cert": 40}}, "download",
         DOWNLOAD + CUT_SHORT),
    ]

    def fresh_provider(self, script):
        provider = ProviderServer(self.pki)
        provider.__enter__()
        self.addCleanup(provider.__exit__, None, None, None)
        for name, value in script.items():
            if name != "refused":
                setattr(provider, name, value)
        return provider

    def test_each_fault_ends_the_run_with_its_step_message(self):
        for case, script, stage, message in self.CASES:
            with self.subTest(stage=stage, case=case):
                self.provider = self.fresh_provider(script)
                answers, before = self.STAGES[stage]
                if stage == "download":
                    self.provider.taken = {"office-ab12"}
                env = dict(SERVER_IP)
                if script.get("refused"):
                    env["DNS_PROVIDER_URL"] = "https://127.0.0.1:%d" % closed_port()
                box = self.new_box("provider-fault")
                result = self.install("office-ab12", answers, extra_env=env, box=box)
                self.assertRegex(result.negotiation, "^%s%s\n$" % (before, message),
                                 result.describe())
                self.assertEqual(result.returncode, 1, result.describe())
                compose = box.compose_calls()
                self.assertEqual(compose, [], result.describe())
                # Nothing is retried.
                self.assertLessEqual(len(self.provider.record_requests()), 1)
                self.assertLessEqual(len(self.provider.downloads()), 1)

    def test_failed_check_of_a_candidate_draws_no_further_one(self):
        self.provider.faults = {"/check-dns": 5}
        result = self.install("My Office", extra_env=SERVER_IP)
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(len(self.provider.checked_names()), 1, result.describe())
        self.assertEqual(self.provider.record_requests(), [])
        self.assertEqual(self.provider.downloads(), [])


class Stalling:
    """Three ways for a peer on a fixed loopback port to never finish an answer, until stop():
    "connect" takes the connection and never speaks (not even TLS, so `pki` may be None),
    "headers" sends the status and headers and then holds the body back, "answer" reads the
    request and answers nothing. `contacts` holds the time of each connection or request."""

    def __init__(self, pki, port, how):
        self.how = how
        self.contacts = []
        self.release = threading.Event()
        self.held = []
        if how == "connect":
            self.listener = _bind_raw(port)
            self.thread = threading.Thread(target=self._hold, daemon=True)
            self.thread.start()
            self.server = None
            return
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.contacts.append(time.monotonic())
                if outer.how == "headers":
                    self.send_response(200)
                    self.send_header("Content-Length", "20")
                    self.end_headers()
                    self.wfile.flush()
                outer.release.wait(60)
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = bind_fixed(Handler, pki, port)
        self.server.__enter__()

    def _hold(self):
        self.listener.settimeout(0.2)
        while not self.release.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            self.contacts.append(time.monotonic())
            self.held.append(conn)

    def stop(self):
        self.release.set()
        if self.server is not None:
            self.server.__exit__(None, None, None)
        else:
            self.thread.join()
            for conn in self.held:
                conn.close()
            self.listener.close()


def _bind_raw(port):
    def bind():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen(8)
            return s
        except OSError:
            s.close()
            raise
    return tls.bind_when_free(bind, port)


class SlowPeerTest(PrivateNetworkTestCase):

    def test_echo_services_that_never_answer_cost_about_nine_seconds(self):
        peers = []
        for port, how in zip((ECHO_PORT, ECHO_PORT + 1, ECHO_PORT + 2),
                             ("connect", "headers", "answer")):
            peer = Stalling(self.pki, port, how)
            self.addCleanup(peer.stop)
            peers.append(peer)
        started = time.monotonic()
        # Without a public address the host's own addresses remain: one is taken silently, and
        # several make a menu in which "1" picks the first.
        result = self.install("office", "1\n")
        took = time.monotonic() - started
        for peer in peers:
            self.assertEqual(len(peer.contacts), 1, "%s: %s" % (peer.how, result.describe()))
        gaps = [b.contacts[0] - a.contacts[0] for a, b in zip(peers, peers[1:])]
        for gap in gaps:
            self.assertGreater(gap, 2.0, "the next service was asked too soon: %r" % gaps)
        # Each service would hold the run for a minute without the three-second limit.
        self.assertLess(took, 20, result.describe())
        self.assertNotIn("(public)", result.stdout, result.describe())
        if self.provider.record_requests():
            self.assertStoppedAfterCertificate(result)
        else:
            self.assertTrue(result.stdout.endswith(
                "Could not select IP address: could not detect any IPv4 address; set SERVER_IP "
                "in .env and retry\n"), result.describe())


class SilentReadinessTest(harness.InstallerTestCase):

    def test_server_that_never_answers_times_out_after_two_minutes(self):
        """The one slow case: a request still under way at the deadline is cut short soon
        after it, so the run ends instead of waiting for the server for ever."""
        server = Stalling(None, 8080, "connect")
        self.addCleanup(server.stop)
        started = time.monotonic()
        result = self.box.run("n\n%s\n1\n\n" % self.box.install, binary=harness.INSTALLER_E2E,
                              timeout=200)
        took = time.monotonic() - started
        self.assertIn("Waiting for server to become available at:  http://127.0.0.1:8080\n"
                      "Timeout reached. Server is not available.\n"
                      "You can access the server's admin interface at http://127.0.0.1:8080\n",
                      result.stdout, result.describe())
        self.assertTrue(result.stdout.endswith(PRESS_ENTER),
                        result.describe())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertGreater(took, 119, result.describe())
        self.assertLess(took, 135, result.describe())
        # The one request holds the poll; no second one overlaps or follows it.
        self.assertEqual(len(server.contacts), 1, result.describe())


if __name__ == "__main__":
    unittest.main()
