"""Private-network installs through the real binary: the name negotiation with a scripted
provider over HTTPS, the record request, the certificate archive, and one complete install that
reaches the server under its new name."""

import http.server
import json
import os
import re
import shutil
import tempfile
import unittest

import harness
import hosts_namespace
import provider_server
import tls
from harness import InstallerTestCase, read_bytes
from provider_server import ProviderServer
from texts import (ASK_LABEL, ASK_NAME, ASK_PATH, DEFAULT_PROVIDER, ENGINE_OK, INPUT_ENDED,
                   INSTALL_HERE, MENU, OPTION_PROMPT, UNABLE)

OPENING = ENGINE_OK + INSTALL_HERE + ASK_PATH + MENU + ASK_LABEL
GENERATED = re.compile(r"Generated DNS name: ([a-z0-9-]+-[a-z]{2}[0-9]{2})\.kelvane\.test\n")
ECHO_PORT = 47801


def taken_menu(option_two):
    return ("Domain name taken. Options:\n  1) Enter a different name\n  2) Use the existing DNS "
            "record %s\n" % option_two + OPTION_PROMPT)


def bind_fixed(handler, pki, port):
    """An HTTPS server on a fixed loopback port, waiting while another test run holds it."""
    return tls.LoopbackServer(handler, pki=pki, port=port)


def answering(status, body=b""):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        hits = []

        def do_GET(self):
            Handler.hits.append((self.headers.get("Host"), self.path))
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


class PrivateNetworkTestCase(InstallerTestCase):
    """A fresh scripted provider per test, trusted through a throwaway CA whose server
    certificate also names every host under the provider domain."""

    @classmethod
    def setUpClass(cls):
        cls.pki_dir = tempfile.mkdtemp(prefix="kelvane-e2e-pki-")
        cls.pki = tls.make_pki(cls.pki_dir, ("127.0.0.1", "*.kelvane.test", "localhost"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki_dir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.provider = ProviderServer(self.pki)
        self.provider.__enter__()
        self.addCleanup(self.provider.__exit__, None, None, None)
        # Most cases end right after the negotiation: a failing pull stops the run before the
        # two-minute readiness poll.
        self.box.set_fake("pull_exit", "1")

    def new_box(self, name):
        """A further sandbox for one sub-case, also stopped by a failing pull."""
        box = harness.Sandbox(name)
        self.addCleanup(box.cleanup)
        box.set_fake("pull_exit", "1")
        return box

    def install(self, label, answers="", extra_env=None, binary=None, box=None):
        """Runs a private-network install into the sandbox's install directory with `label`
        typed at the DNS name prompt and `answers` after it."""
        box = box or self.box
        env = {"DNS_PROVIDER_URL": self.provider.url, "SSL_CERT_FILE": self.pki.ca_cert}
        env.update(extra_env or {})
        stdin = "n\n%s\n2\n%s\n%s" % (box.install, label, answers)
        result = box.run(stdin, binary=binary or harness.INSTALLER_E2E, extra_env=env)
        self.assertTrue(result.stdout.startswith(OPENING), result.describe())
        result.negotiation = result.stdout[len(OPENING):]
        return result

    def certs(self, box=None):
        return os.path.join((box or self.box).install, "certs")

    def assertStoppedAfterCertificate(self, result):
        self.assertIn("Requesting certificate from provider...\nCertificate and key installed in "
                      "%s\n" % self.certs(), result.stdout, result.describe())
        self.assertIn("Failed to pull Docker images:", result.stdout, result.describe())
        self.assertEqual(result.returncode, 1, result.describe())

    def assertEndsWith(self, result, tail, returncode=1):
        self.assertTrue(result.stdout.endswith(tail), result.describe())
        self.assertEqual(result.returncode, returncode, result.describe())

    def env_file(self, box=None):
        return read_bytes(os.path.join((box or self.box).install, ".env")).decode()


class NegotiationTest(PrivateNetworkTestCase):

    def test_taken_label_reused_without_address_or_record(self):
        self.provider.taken = {"office-ab12"}
        result = self.install("Office-AB12", " 2 \n", extra_env={"SERVER_IP": "192.0.2.10"})
        self.assertTrue(result.negotiation.startswith(
            taken_menu("(unable to resolve IP)") + "Using the existing DNS record.\n"),
            result.describe())
        self.assertStoppedAfterCertificate(result)
        self.assertEqual(self.provider.checked_names(), ["office-ab12"])
        self.assertEqual(self.provider.record_requests(), [])
        self.assertEqual(len(self.provider.downloads()), 1)
        self.assertEqual(read_bytes(os.path.join(self.certs(), "server.crt")), provider_server.CRT)
        self.assertEqual(read_bytes(os.path.join(self.certs(), "server.key")), provider_server.KEY)
        self.assertIn("S3_PUBLIC_URL=https://office-ab12.kelvane.test:7001\n", self.env_file())

    def test_free_label_in_generated_format_gets_a_fresh_suffix(self):
        result = self.install("office-ab12", extra_env={"SERVER_IP": "192.0.2.10"})
        checked = self.provider.checked_names()
        self.assertEqual(len(checked), 2, result.describe())
        self.assertEqual(checked[0], "office-ab12")
        self.assertRegex(checked[1], r"^office-[a-z]{2}[0-9]{2}$")
        self.assertEqual(GENERATED.match(result.negotiation).group(1), checked[1])
        self.assertStoppedAfterCertificate(result)
        self.assertIn("S3_PUBLIC_URL=https://%s.kelvane.test:7001\n" % checked[1], self.env_file())

    def test_words_become_a_generated_label_with_its_record(self):
        result = self.install("My Office", extra_env={"SERVER_IP": "192.0.2.10"})
        match = GENERATED.match(result.negotiation)
        self.assertIsNotNone(match, result.describe())
        label = match.group(1)
        self.assertRegex(label, r"^my-office-[a-z]{2}[0-9]{2}$")
        self.assertEqual(self.provider.checked_names(), [label])
        [record] = self.provider.record_requests()
        self.assertEqual(record.method, "POST")
        self.assertEqual(record.body, ('{"ip":"192.0.2.10","name":"%s"}' % label).encode())
        self.assertIn(("Content-Type", "application/json"), record.headers)
        self.assertStoppedAfterCertificate(result)

    def test_ten_taken_candidates_ask_for_another_name(self):
        self.provider.taken_prefixes = {"my-office-": 10}
        result = self.install("My Office", "lab\n", extra_env={"SERVER_IP": "192.0.2.10"})
        checked = self.provider.checked_names()
        self.assertEqual(len(checked), 11, result.describe())
        for name in checked[:10]:
            self.assertRegex(name, r"^my-office-[a-z]{2}[0-9]{2}$")
        self.assertRegex(checked[10], r"^lab-[a-z]{2}[0-9]{2}$")
        self.assertTrue(result.negotiation.startswith(UNABLE + ASK_NAME + "Generated DNS name: "
                                                      + checked[10] + ".kelvane.test\n"),
                        result.describe())
        self.assertStoppedAfterCertificate(result)

    def test_name_without_usable_characters_asks_again_before_any_request(self):
        result = self.install("!!!", "lab\n", extra_env={"SERVER_IP": "192.0.2.10"})
        self.assertTrue(result.negotiation.startswith(
            "Error generating DNS name: cannot generate DNS name from empty base\n"
            + UNABLE + ASK_NAME + "Generated DNS name: lab-"), result.describe())
        self.assertTrue(all(n.startswith("lab-") for n in self.provider.checked_names()))
        self.assertStoppedAfterCertificate(result)

    def test_not_found_verdict_ends_the_run(self):
        self.provider.check_answers["office-ab12"] = (
            500, json.dumps({"statusCode": 404, "error": "no such zone"}))
        result = self.install("office-ab12")
        self.assertEqual(result.negotiation,
                         "Error checking DNS record: DNS record not found: no such zone\n",
                         result.describe())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(self.provider.requests), 1)

    def test_record_conflict_ends_the_run_without_negotiating_again(self):
        self.provider.record_status = 409
        self.provider.record_body = "someone else"
        result = self.install("office", extra_env={"SERVER_IP": "192.0.2.10"})
        self.assertEndsWith(result, "Error requesting DNS record: Name already taken, choose "
                                    "another\n")
        self.assertEqual(len(self.provider.checked_names()), 1)
        self.assertEqual(self.provider.downloads(), [])

    def test_end_of_input_ends_the_run(self):
        for label, answers, before in (("", "", ""),
                                       ("office-ab12", "", taken_menu("(unable to resolve IP)")),
                                       ("!!!", "\n", "")):
            with self.subTest(label=label, answers=answers):
                box = self.new_box("eof")
                self.provider.taken = {"office-ab12"}
                result = self.install(label, answers, box=box)
                self.assertTrue(result.negotiation.startswith(before), result.describe())
                self.assertEndsWith(result, ASK_NAME + INPUT_ENDED)
                self.assertEqual(self.provider.downloads(), [])

    def test_provider_url_exported_empty_wins_over_the_env_file(self):
        result = self.install("office", extra_env={"DNS_PROVIDER_URL": ""})
        self.assertEqual(result.negotiation,
                         "DNS_PROVIDER_URL environment variable must be set to the DNS provider "
                         "API base URL (e.g. %s)\n" % DEFAULT_PROVIDER, result.describe())
        self.assertEqual(result.returncode, 1)
        self.assertIn("DNS_PROVIDER_URL=%s\n" % DEFAULT_PROVIDER, self.env_file())
        self.assertEqual(self.provider.requests, [])


class ServerAddressTest(PrivateNetworkTestCase):

    def test_server_ip_from_the_environment_is_sent_unchanged(self):
        result = self.install("office", extra_env={"SERVER_IP": " 192.0.2.77"})
        [record] = self.provider.record_requests()
        self.assertEqual(json.loads(record.body)["ip"], " 192.0.2.77")
        self.assertNotIn("Multiple IP addresses found:", result.stdout)
        self.assertStoppedAfterCertificate(result)

    def test_server_ip_from_the_env_file_is_used(self):
        os.makedirs(self.box.install)
        with open(os.path.join(self.box.install, ".env"), "w") as f:
            f.write("SERVER_IP=10.20.30.40\n")
        result = self.install("office")
        [record] = self.provider.record_requests()
        self.assertEqual(json.loads(record.body)["ip"], "10.20.30.40")
        self.assertNotIn("Multiple IP addresses found:", result.stdout)
        self.assertStoppedAfterCertificate(result)
        # Loaded into the environment, it reaches the docker compose children too.
        pull = [c for c in self.box.docker_calls() if c["args"] == "compose pull"]
        self.assertEqual(pull[0]["SERVER_IP"], "10.20.30.40")


class CertificateTest(PrivateNetworkTestCase):

    def reuse(self, box=None):
        self.provider.taken = {"office-ab12"}
        return self.install("office-ab12", "2\n", box=box)

    def test_archive_without_key_fails_the_certificate_check(self):
        self.provider.cert_body = provider_server.archive_without_key()
        result = self.reuse()
        self.assertEndsWith(result, "Requesting certificate from provider...\n"
                                    "Certificate and key installed in %s\n"
                                    "Key file %s/server.key not found. Installation aborted.\n"
                            % (self.certs(), self.certs()))

    def test_certs_as_a_plain_file_fails_at_unpacking(self):
        os.makedirs(self.box.install)
        with open(self.certs(), "w") as f:
            f.write("in the way")
        result = self.reuse()
        self.assertIn("Requesting certificate from provider...\n"
                      "Failed to download/extract certificate: ", result.stdout, result.describe())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(read_bytes(self.certs()), b"in the way")

    def test_certs_as_a_link_is_refused_and_its_target_stays_empty(self):
        os.makedirs(self.box.install)
        elsewhere = os.path.join(self.box.root, "elsewhere")
        os.makedirs(elsewhere)
        os.symlink(elsewhere, self.certs())
        result = self.reuse()
        self.assertEndsWith(result, "Requesting certificate from provider...\n"
                                    "Failed to download/extract certificate: refusing cert "
                                    "directory %s: it is a symbolic link\n" % self.certs())
        self.assertEqual(os.listdir(elsewhere), [])

    def test_entries_leading_outside_are_refused(self):
        for name in ("../server.key", "sub/../../server.key", None):
            with self.subTest(name=name):
                box = self.new_box("outside")
                target = os.path.join(box.root, "escaped.key")
                entry = name or target  # None: an absolute name
                self.provider.cert_body = provider_server.archive(
                    [("server.crt", provider_server.CRT), (entry, provider_server.KEY)])
                result = self.reuse(box=box)
                self.assertIn("Failed to download/extract certificate: ", result.stdout,
                              result.describe())
                self.assertIn(entry, result.stdout.splitlines()[-1])
                self.assertEqual(result.returncode, 1)
                self.assertFalse(os.path.exists(os.path.join(box.install, "server.key")))
                self.assertFalse(os.path.exists(target))

    def test_damaged_or_foreign_archive_fails(self):
        for body, cause in ((provider_server.bad_crc_archive(), "CRC"),
                            (provider_server.NOT_A_ZIP, "")):
            with self.subTest(body=body[:8]):
                box = self.new_box("damaged")
                self.provider.cert_body = body
                result = self.reuse(box=box)
                last = result.stdout.splitlines()[-1]
                self.assertTrue(last.startswith("Failed to download/extract certificate: "),
                                result.describe())
                self.assertIn(cause, last)
                self.assertEqual(result.returncode, 1)
                self.assertNotIn("Certificate and key installed in", result.stdout)

    def test_download_refused_by_the_provider(self):
        self.provider.cert_status = 503
        self.provider.cert_body = "try later"
        result = self.reuse()
        self.assertEndsWith(result, "Failed to download/extract certificate: failed to download "
                                    "cert: try later\n")


@unittest.skipIf(hosts_namespace.unavailable(), hosts_namespace.unavailable())
class NamespaceTest(PrivateNetworkTestCase):
    """Runs with a private /etc/hosts, so names under the provider domain resolve."""

    def run_in_namespace(self, label, answers, hosts=(), extra_env=None):
        wrapper = hosts_namespace.write_wrapper(self.box.root, hosts, harness.INSTALLER_E2E)
        self.hosts_file = os.path.join(self.box.root, "hosts")
        return self.install(label, answers, extra_env=extra_env, binary=wrapper)

    def test_menu_shows_the_existing_record_masked(self):
        self.provider.taken = {"office-ab12"}
        result = self.run_in_namespace("office-ab12", "2\n",
                                       hosts=[("10.0.12.34", "office-ab12.kelvane.test")])
        self.assertTrue(result.negotiation.startswith(taken_menu("(points to *.*.12.34)")),
                        result.describe())
        self.assertStoppedAfterCertificate(result)

    def test_complete_install_reaches_the_server_under_its_new_name(self):
        """The provider creates the record by adding the name to the private hosts file, with
        the address the installer chose: the loopback address, as the echo service reports it.
        The answer "1" picks that public address when local addresses make a menu; without
        them the address is taken silently and "1" is read by the closing Enter."""
        self.box.set_fake("pull_exit", "0")
        provider = self.provider

        def create_record(request):
            if request.path == "/request-dns" and provider.record_status < 400:
                record = json.loads(request.body)
                with open(self.hosts_file, "a") as f:
                    f.write("%s %s.kelvane.test\n" % (record["ip"], record["name"]))

        provider.on_request = create_record
        echo = bind_fixed(answering(200, b"127.0.0.1\n"), self.pki, ECHO_PORT)
        ready = answering(200)
        server = bind_fixed(ready, self.pki, 443)
        with echo, server:
            result = self.run_in_namespace("My Office", "1\n\n")
        match = GENERATED.search(result.stdout)
        self.assertIsNotNone(match, result.describe())
        label = match.group(1)
        url = "https://%s.kelvane.test" % label
        [record] = provider.record_requests()
        self.assertEqual(record.body, ('{"ip":"127.0.0.1","name":"%s"}' % label).encode())
        self.assertIn("Waiting for server to become available at:  %s\nServer is up!\n"
                      "You can access the server's admin interface at %s\n" % (url, url),
                      result.stdout, result.describe())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertIn(("%s.kelvane.test" % label, "/"), ready.hits)
        self.assertEqual(read_bytes(os.path.join(self.certs(), "server.key")), provider_server.KEY)
        env = self.env_file()
        self.assertIn("S3_PUBLIC_URL=%s:7001\n" % url, env)
        calls = self.box.docker_args()
        self.assertEqual(calls[-2:], ["compose pull", "compose up -d --build"])
        self.assertEqual(sorted(n for n in os.listdir(self.box.install) if "compose" in n),
                         ["docker-compose.yml"])


if __name__ == "__main__":
    unittest.main()
