"""Runs that end from outside, through the real binary: Ctrl-C, SIGTERM or a closed terminal
while .env or the private key is being written, and a standard output that goes away.

A signal never leaves a temporary copy of the file (which holds every password) beside it: the
run ends with the signal's usual status once the file is in place. A preloaded library slows
down the flush of the file being written (tests/e2e/slow_fsync.cpp), so that the test can send
the signal in the middle of the write. A message that cannot be written ends the run with
status 1 instead of a silent death by SIGPIPE or a run that goes on unseen."""

import os
import signal
import subprocess
import time
import unittest

import harness
import provider_server
from harness import InstallerTestCase, read_bytes, write_bytes
from test_private_network import PrivateNetworkTestCase

SLOW_FSYNC = os.environ.get("KELVANE_SLOW_FSYNC", "")
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def start_slowed(box, answers, match, extra_env=None):
    """Starts the installer with `answers` on standard input and the flush of files whose name
    contains `match` slowed down; returns the process once it is inside such a flush."""
    mark = os.path.join(box.root, "fsync-mark")
    if os.path.exists(mark):
        os.remove(mark)
    env = dict(box.env)
    env.update(extra_env or {})
    env.update({"LD_PRELOAD": SLOW_FSYNC, "SLOW_FSYNC_MATCH": match, "SLOW_FSYNC_MARK": mark,
                "SLOW_FSYNC_SECONDS": "2"})
    # A sanitizer build wants its runtime first among the loaded libraries.
    env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                 "verify_asan_link_order=0")))
    proc = subprocess.Popen([harness.INSTALLER_E2E], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=box.work, env=env)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    proc.stdin = None  # all answers are in; communicate() must not flush it again
    deadline = time.monotonic() + 30
    while not os.path.exists(mark):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError("no slowed flush of %r; status %s\n--- stdout:\n%s\n--- stderr:\n%s"
                                 % (match, proc.returncode, out.decode(), err.decode()))
        time.sleep(0.02)
    return proc


def interrupt(proc, sig):
    os.kill(proc.pid, sig)
    out, err = proc.communicate(timeout=60)
    return harness.Result(harness.INSTALLER_E2E, b"", proc.returncode, out, err)


@unittest.skipUnless(SLOW_FSYNC, "the slowed flush needs a preloaded library (Linux)")
class InterruptedEnvWrite(InstallerTestCase):

    def test_signal_during_the_env_write_leaves_no_copy_of_the_secrets(self):
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                install = os.path.join(self.box.root, "install-%s" % sig.name)
                os.makedirs(install)
                write_bytes(os.path.join(install, ".env"), b"POSTGRES_PASSWORD=s3cret\n", 0o600)
                proc = start_slowed(self.box, "n\n%s\n" % install, ".env.")
                result = interrupt(proc, sig)
                self.assertEqual(result.returncode, -sig, result.describe())
                self.assertEqual(sorted(os.listdir(install)),
                                 [".env", "docker-compose-local.yml", "docker-compose.yml"])
                self.assertEqual(read_bytes(os.path.join(install, ".env")),
                                 b"POSTGRES_PASSWORD=s3cret\n"
                                 b"DNS_PROVIDER_URL=https://127.0.0.1:47810\n")


@unittest.skipUnless(SLOW_FSYNC, "the slowed flush needs a preloaded library (Linux)")
class InterruptedKeyWrite(PrivateNetworkTestCase):

    def test_signal_during_the_key_write_leaves_no_copy_of_the_key(self):
        env = {"DNS_PROVIDER_URL": self.provider.url, "SSL_CERT_FILE": self.pki.ca_cert,
               "SERVER_IP": "192.0.2.10"}
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                box = self.new_box("key-%s" % sig.name)
                proc = start_slowed(box, "n\n%s\n2\noffice\n" % box.install, "server.key",
                                    extra_env=env)
                result = interrupt(proc, sig)
                self.assertEqual(result.returncode, -sig, result.describe())
                certs = os.path.join(box.install, "certs")
                self.assertEqual(sorted(os.listdir(certs)), ["server.crt", "server.key"])
                self.assertEqual(read_bytes(os.path.join(certs, "server.key")),
                                 provider_server.KEY)


class ClosedOutput(InstallerTestCase):

    def run_with_stdout(self, stdout, preexec_fn=None):
        proc = subprocess.run([harness.INSTALLER_E2E], input=b"n\n%s\n1\n\n" % self.box.install.encode(),
                              stdout=stdout, stderr=subprocess.PIPE, cwd=self.box.work,
                              env=self.box.env, timeout=60, preexec_fn=preexec_fn)
        return harness.Result(harness.INSTALLER_E2E, b"", proc.returncode, b"", proc.stderr)

    def test_output_to_a_pipe_without_reader_ends_the_run_with_status_1(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = self.run_with_stdout(writer)
        finally:
            os.close(writer)
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(result.stderr, "")
        self.assertFalse(os.path.exists(self.box.install))

    def test_closed_output_ends_the_run_with_status_1(self):
        result = self.run_with_stdout(subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertFalse(os.path.exists(self.box.install))


if __name__ == "__main__":
    unittest.main()
