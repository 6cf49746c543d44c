"""kelvane-doctor against a real engine (real_engine.py): one local install made by the real
installer serves every case of this file. A case that breaks the stack (a stopped service, a
failing health check, a port taken by a process of this namespace) puts it back before it ends.

Run alone: ctest --test-dir build/test -L engine -R doctor --output-on-failure (or
python3 test_doctor_engine.py as root). The run prints how long a full check of machine and
install took.
"""

import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import real_engine

sys.path.insert(0, os.path.join(real_engine.HERE, "..", "e2e"))
import harness  # noqa: E402
import tls  # noqa: E402

DOCTOR = os.environ.get("KELVANE_DOCTOR", "")
BUNDLE = os.path.join(real_engine.SOURCE, "bundle")
# The checks that apply to a healthy local install and answer ok on any machine (memory, disk
# and the network checks depend on the machine and the internet, which this namespace lacks).
INSTALL_CHECKS = ("machine.docker", "machine.engine", "machine.compose", "machine.ports",
                  "install.env", "install.compose", "install.stack", "install.readiness")


class DoctorEngineTest(real_engine.EngineTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not DOCTOR:
            raise AssertionError("KELVANE_DOCTOR names no doctor binary")
        cls.dir = tempfile.mkdtemp(prefix="doctor-", dir=cls.world.tmp)
        cls.install_dir = os.path.join(cls.dir, "install")
        cls.world.track_project(cls.install_dir)
        answers = ("n\n%s\n1\n\n" % cls.install_dir).encode()
        proc = subprocess.run(
            [harness.INSTALLER_E2E], input=answers, capture_output=True, cwd=cls.dir,
            env=cls.world.env({"HOME": cls.dir}), timeout=300)
        if proc.returncode != 0:
            raise AssertionError("install failed: %s\n%s" % (proc.stdout.decode(errors="replace"),
                                                             proc.stderr.decode(errors="replace")))
        cls.wait_for(cls.healthy, "the stack to become healthy")

    @classmethod
    def tearDownClass(cls):
        cls.world.compose_down(cls.install_dir)
        super().tearDownClass()

    # --- helpers ----------------------------------------------------------------------------
    @classmethod
    def states(cls):
        stack = real_engine.Stack(cls.world, cls.install_dir)
        return stack, {name: stack.state(name) for name in stack.services()}

    @classmethod
    def healthy(cls):
        _, states = cls.states()
        return all(status == "running" and health in (None, "healthy")
                   for status, health in states.values()) and len(states) == 11

    @staticmethod
    def wait_for(ready, what, timeout=90):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError("waited %d s for %s" % (timeout, what))
            time.sleep(0.5)

    def doctor(self, directory=None):
        """Runs the doctor with --json on `directory` (the install by default); returns the
        checks by id, the process and the seconds it took."""
        started = time.monotonic()
        proc = self.run_in_engine([DOCTOR, "--json", directory or self.install_dir],
                                  cwd=self.dir, extra_env={"HOME": self.dir}, timeout=60)
        took = time.monotonic() - started
        described = "status %d\n%s%s" % (proc.returncode, proc.stdout.decode(errors="replace"),
                                         proc.stderr.decode(errors="replace"))
        try:
            report = json.loads(proc.stdout)
        except ValueError:
            self.fail("no JSON report: " + described)
        return {c["id"]: c for c in report["checks"]}, described, took

    def docker(self, *args):
        return self.world.docker(*args, cwd=self.install_dir)

    # --- cases ------------------------------------------------------------------------------
    def test_healthy_install_is_all_ok(self):
        times = []
        for _ in range(3):
            checks, described, took = self.doctor()
            times.append(took)
        for check_id in INSTALL_CHECKS:
            self.assertEqual(checks[check_id]["status"], "ok", "%s\n%s" % (check_id, described))
        self.assertEqual(checks["install.certs"]["status"], "skipped", described)
        self.assertIn("held by this install's kelvane-minio (fine)",
                      "\n".join(checks["machine.ports"]["details"]), described)
        print("kelvane-doctor: full machine + install check in %.2f s (median of %s)"
              % (statistics.median(times), ", ".join("%.2f" % t for t in times)),
              file=sys.stderr)

    def test_stopped_service_unhealthy_service_and_taken_port_are_named(self):
        stack, _ = self.states()
        server, storage = stack.id("kelvane"), stack.id("kelvane-minio")
        self.addCleanup(self.wait_for, self.healthy, "the stack to recover")
        self.addCleanup(self.docker, "start", server)
        self.addCleanup(self.docker, "exec", storage, "rm", "-f", "/tmp/unhealthy")

        self.docker("stop", server)
        self.docker("exec", storage, "touch", "/tmp/unhealthy")
        # The server's port 8081, free since the stop, now held by this test's process.
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("0.0.0.0", 8081))
            taken.listen()
            # Five failed checks five seconds apart make a container unhealthy.
            self.wait_for(lambda: self.states()[1]["kelvane-minio"] == ("running", "unhealthy"),
                          "kelvane-minio to become unhealthy", timeout=60)
            checks, described, _ = self.doctor()

        stack_check = checks["install.stack"]
        self.assertEqual(stack_check["status"], "fail", described)
        self.assertEqual(stack_check["finding"],
                         "not running or not healthy: kelvane, kelvane-minio", described)
        details = stack_check["details"]
        for service, line, ports in (("kelvane", "kelvane: exited, exit code 0", "8080 8081"),
                                     ("kelvane-minio", "kelvane-minio: running, unhealthy",
                                      "9000 9001")):
            with self.subTest(service=service):
                self.assertIn(line, details, described)
                # Its log tail follows its line.
                tail = details[details.index(line) + 1]
                self.assertTrue(tail.startswith("  | "), described)
                self.assertRegex(tail, r"%s.*standin: serving HTTP on %s$"
                                 % (re.escape(service), ports))
        with self.subTest(check="machine.ports"):
            ports = checks["machine.ports"]
            self.assertEqual(ports["status"], "fail", described)
            self.assertIn("8081", ports["finding"], described)
            self.assertIn("python3 (pid %d)" % os.getpid(), "\n".join(ports["details"]),
                          described)
        with self.subTest(check="install.readiness"):
            self.assertEqual(checks["install.readiness"]["status"], "fail", described)

    def test_private_install_with_a_foreign_certificate_and_key(self):
        # A private install's files beside the running local one: its certificate names other
        # hosts and its key belongs to another certificate. Both compose files name the same
        # project, so this directory is never brought down: that would take the local stack.
        directory = tempfile.mkdtemp(prefix="private-", dir=self.dir)
        self.addCleanup(shutil.rmtree, directory, True)
        shutil.copy(os.path.join(BUNDLE, "docker-compose.yml"), directory)
        with open(os.path.join(self.install_dir, ".env")) as f:
            env = re.sub(r"(?m)^S3_PUBLIC_URL=.*$",
                         "S3_PUBLIC_URL=https://office.kelvane.test/s3", f.read())
        harness.write_bytes(os.path.join(directory, ".env"), env.encode(), 0o600)
        good = tls.make_pki(os.path.join(directory, "pki-a"), ("127.0.0.1", "localhost"))
        other = tls.make_pki(os.path.join(directory, "pki-b"), ("127.0.0.1", "localhost"))
        certs = os.path.join(directory, "certs")
        os.makedirs(certs)
        harness.write_bytes(os.path.join(certs, "server.crt"), harness.read_bytes(good.cert))
        harness.write_bytes(os.path.join(certs, "server.key"), harness.read_bytes(other.key),
                            0o600)

        checks, described, _ = self.doctor(directory)
        certs_check = checks["install.certs"]
        self.assertEqual(certs_check["status"], "fail", described)
        # The first fault is the finding, the others follow in the details.
        said = [certs_check["finding"]] + certs_check["details"]
        self.assertIn("the certificate does not cover office.kelvane.test", said, described)
        self.assertIn("certs/server.key does not match certs/server.crt", said, described)
        self.assertIn("private", checks["install.compose"]["finding"], described)


if __name__ == "__main__":
    real_engine.main()
