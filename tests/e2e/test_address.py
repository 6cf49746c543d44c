"""Server address discovery through the real binary: with SERVER_IP unset, the installer asks
the three echo services (HTTPS on 127.0.0.1:47801-47803 in the e2e build) for the public address
and offers it first. The host's own interfaces are whatever this machine has, so the cases
answer "1", which picks the public address whether or not local addresses make a menu."""

import http.server
import json
import threading
import time
import unittest

import tls
from test_private_network import PrivateNetworkTestCase
from texts import IP_PROMPT

ECHO_PORTS = (47801, 47802, 47803)
USER_AGENT = "kelvane-installer/1.0"
MENU_HEAD = "Multiple IP addresses found:\n"


class Echo(tls.LoopbackService):
    """A dumb echo service on a fixed port: answers every GET with `status` and `body` after
    `delay` seconds, and records the headers of each request it got."""

    def __init__(self, pki, port, status=200, body=b"", delay=0.0):
        self.requests = []
        self.finished = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append(dict(self.headers.items()))
                time.sleep(delay)
                try:
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the installer gave up waiting
                outer.finished.set()

            def log_message(self, *args):
                pass

        self.loopback = tls.LoopbackServer(Handler, pki=pki, port=port)


class AddressDiscoveryTest(PrivateNetworkTestCase):

    def echoes(self, *answers):
        """Starts one Echo per (status, body, delay) answer on the fixed ports, in order."""
        started = []
        for port, (status, body, delay) in zip(ECHO_PORTS, answers):
            echo = Echo(self.pki, port, status, body, delay)
            echo.__enter__()
            self.addCleanup(echo.__exit__, None, None, None)
            started.append(echo)
        return started

    def recorded_ip(self, result):
        records = self.provider.record_requests()
        self.assertEqual(len(records), 1, result.describe())
        return json.loads(records[0].body)["ip"]

    def assertPublicFirst(self, result, address):
        """When a menu was shown, the public address leads it and the prompt ends it."""
        if MENU_HEAD not in result.stdout:
            return
        menu = result.stdout.split(MENU_HEAD, 1)[1]
        self.assertTrue(menu.startswith("  1) %s  (public)\n" % address), result.describe())
        self.assertIn("  (local)\n" + IP_PROMPT, menu, result.describe())

    def test_failed_services_fall_through_to_the_next_one(self):
        first, second, third = self.echoes((500, b"198.51.100.1", 0),
                                           (200, b"  203.0.113.7\r\n", 0),
                                           (200, b"198.51.100.3", 0))
        result = self.install("office", "1\n")
        self.assertEqual(self.recorded_ip(result), "203.0.113.7")
        self.assertPublicFirst(result, "203.0.113.7")
        self.assertStoppedAfterCertificate(result)
        self.assertEqual(len(first.requests), 1)
        self.assertEqual(len(second.requests), 1)
        self.assertEqual(third.requests, [])
        for echo in (first, second):
            self.assertEqual(echo.requests[0].get("User-Agent"), USER_AGENT)

    def test_a_slow_service_is_given_up_after_three_seconds(self):
        slow, quick = self.echoes((200, b"198.51.100.1", 6.0), (200, b"203.0.113.9", 0))
        result = self.install("office", "1\n")
        # The slow service would have answered with its own address had the installer waited.
        self.assertEqual(self.recorded_ip(result), "203.0.113.9")
        self.assertEqual(len(quick.requests), 1)
        self.assertStoppedAfterCertificate(result)
        slow.finished.wait(10)

    def test_unusable_answers_are_skipped(self):
        self.echoes((200, b"2001:db8::1", 0), (200, b"255.255.255.255", 0),
                    (200, b"::ffff:192.0.2.1\n", 0))
        result = self.install("office", "1\n")
        # The mapped text is the public address as the service sent it.
        self.assertEqual(self.recorded_ip(result), "::ffff:192.0.2.1")
        self.assertPublicFirst(result, "::ffff:192.0.2.1")
        self.assertStoppedAfterCertificate(result)


if __name__ == "__main__":
    unittest.main()
