"""The readiness poll of a local install against the readiness server on 127.0.0.1:8080, in real
time: the first request about a second after the waiting line, one request a second, redirects
followed, and the final wait for Enter on a terminal. The bounds on time are loose."""

import http.server
import os
import time
import unittest

import harness
import tls
from texts import PRESS_ENTER, WAITING


class ReadinessPoll(harness.InstallerTestCase):
    def local_answers(self):
        return "n\n%s\n1\n\n" % self.box.install

    def test_first_request_a_second_after_the_waiting_line_then_enter_awaited(self):
        with harness.ReadinessServer([200]) as server:
            s = self.box.spawn_pty(binary=harness.INSTALLER_E2E)
            s.answer_install_path(self.box.install)
            s.type("1\n")
            s.read_until(WAITING, timeout=30)
            shown = time.monotonic()
            screen = s.read_until(PRESS_ENTER, timeout=30)
        self.assertEqual(len(server.times), 1, screen)
        delay = server.times[0] - shown
        self.assertGreater(delay, 0.5, screen)
        self.assertLess(delay, 3.0, screen)
        self.assertIn("Server is up!", screen)
        # The installer waits at the prompt until Enter is typed.
        time.sleep(0.5)
        self.assertEqual(os.waitpid(s.pid, os.WNOHANG), (0, 0), "ended before Enter")
        s.type("\n")
        self.assertEqual(s.wait(), 0, s.screen.decode("utf-8", "replace"))

    def test_ready_at_the_first_200_one_request_a_second(self):
        with harness.ReadinessServer([503, 404, 503, 200]) as server:
            r = self.box.run(self.local_answers(), binary=harness.INSTALLER_E2E, timeout=60)
        self.assertEqual(r.returncode, 0, r.describe())
        self.assertIn(WAITING + "\nServer is up!\nYou can access", r.stdout, r.describe())
        self.assertEqual(len(server.times), 4, r.describe())
        gaps = [b - a for a, b in zip(server.times, server.times[1:])]
        for gap in gaps:
            self.assertGreater(gap, 0.5, "requests came in a burst: %r" % gaps)

    def test_redirect_to_a_ready_page_counts(self):
        with harness.ReadinessServer([(302, {"Location": "/up"}), 200]) as server:
            r = self.box.run(self.local_answers(), binary=harness.INSTALLER_E2E, timeout=60)
        self.assertEqual(r.returncode, 0, r.describe())
        self.assertIn(WAITING + "\nServer is up!\n", r.stdout, r.describe())
        self.assertEqual(server.paths, ["/", "/up"], r.describe())

    def test_proxy_variables_never_divert_the_loopback_poll(self):
        """A proxy that answers 200 to everything must not make a server that is not there
        look ready, so the poll of 127.0.0.1 goes to the server, not to the proxy."""
        proxied = []

        class Proxy(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                proxied.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        with tls.LoopbackServer(Proxy) as proxy:
            url = "http://127.0.0.1:%d" % proxy.port
            env = {"http_proxy": url, "HTTPS_PROXY": url, "all_proxy": url,
                   "no_proxy": "example.test"}
            with harness.ReadinessServer([503, 200]) as server:
                r = self.box.run(self.local_answers(), binary=harness.INSTALLER_E2E,
                                 timeout=60, extra_env=env)
        self.assertEqual(r.returncode, 0, r.describe())
        self.assertIn(WAITING + "\nServer is up!\n", r.stdout, r.describe())
        self.assertEqual(proxied, [], r.describe())
        self.assertEqual(server.paths, ["/", "/"], r.describe())


if __name__ == "__main__":
    unittest.main()
