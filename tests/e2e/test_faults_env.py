"""The .env file when the system says no, through the real binary: a disk that fills up in the
middle of a run, a .env that cannot be read, and a .env that is no regular file. A failed write
ends the run with its message and status 1 and leaves the .env of the last good write as it
was; a .env of the starting directory that cannot be read is passed over.

Root ignores mode bits, so the unreadable cases drop the capabilities that let root read any
file (setpriv); the small disk is a tmpfs in a private mount namespace (unshare --mount)."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

import harness
from harness import BUNDLE, InstallerTestCase, ReadinessServer, read_bytes, write_bytes
from texts import ASK_PATH, LOCAL_S3_SETTING, PROVIDER_SETTING

PROVIDER_LINE = (PROVIDER_SETTING + "\n").encode()
LOCAL_LINE = (LOCAL_S3_SETTING + "\n").encode()
PAGE = 4096

# Runs inside the private mount namespace: mounts a tmpfs over the install directory, puts the
# given files in it, fills it up so that exactly `free_pages` pages stay free, runs the
# installer, and copies what the directory then holds to `keep` (the tmpfs goes away with the
# namespace). Exit status 77: the disk could not be set up as asked.
IN_NAMESPACE = r"""
import json, os, shutil, subprocess, sys
setup = json.loads(sys.argv[1])
install = setup["install"]
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", install], check=True)
for name, hex_data in setup["files"].items():
    with open(os.path.join(install, name), "wb") as f:
        f.write(bytes.fromhex(hex_data))
    os.chmod(os.path.join(install, name), 0o644)
disk = os.statvfs(install)
with open(os.path.join(install, "filler"), "wb") as f:
    f.write(b"\0" * (disk.f_bavail - setup["free_pages"]) * disk.f_bsize)
if disk.f_bsize != 4096 or os.statvfs(install).f_bavail != setup["free_pages"]:
    sys.exit(77)
status = subprocess.run(setup["argv"], cwd=setup["cwd"]).returncode
shutil.copytree(install, setup["keep"], ignore=shutil.ignore_patterns("filler"))
sys.exit(status)
"""


def run_command(box, command, answers, timeout=60):
    stdin = answers.encode()
    proc = subprocess.run(command, input=stdin, capture_output=True, cwd=box.work, env=box.env,
                          timeout=timeout)
    return harness.Result(command, stdin, proc.returncode, proc.stdout, proc.stderr)


class FullDiskTest(InstallerTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a private tmpfs needs root and unshare(1)")

    def test_disk_full_at_a_later_write_keeps_the_last_good_env(self):
        """One page is free: enough for the rewrites while .env fits in one page, not for the
        first credential, which makes it grow past the page."""
        install = self.box.install
        os.makedirs(install)
        head = b"# keep\r\nSECRET=abc\n"
        last_good_size = PAGE - 10
        # The rewrite drops the carriage return; the padding's line feed makes up for it.
        padding = last_good_size - len(head) - len(PROVIDER_LINE) - len(LOCAL_LINE)
        old = head + b"#" * padding + b"\n"
        files = {".env": old}
        for name in ("docker-compose.yml", "docker-compose-local.yml"):
            files[name] = read_bytes(os.path.join(BUNDLE, name))
        keep = os.path.join(self.box.root, "after")
        setup = {"install": install, "files": {k: v.hex() for k, v in files.items()},
                "free_pages": 1, "argv": [harness.INSTALLER_E2E], "cwd": self.box.work,
                "keep": keep}
        command = ["unshare", "--mount", "--propagation", "private", sys.executable, "-c",
                   IN_NAMESPACE, json.dumps(setup)]
        result = run_command(self.box, command, "n\n%s\n1\n\n" % install)
        if result.returncode == 77 or not os.path.isdir(keep):
            self.skipTest("cannot set up a small private disk here: " + result.stderr)

        self.assertRegex(result.stdout, r"Select option \[1/2\]: Failed to write \.env file: "
                         r"write %s/\.env\.\w{6}: No space left on device\n$" % re.escape(install),
                         result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        last_good = old.replace(b"\r\n", b"\n", 1) + PROVIDER_LINE + LOCAL_LINE
        self.assertEqual(len(last_good), last_good_size)
        self.assertEqual(read_bytes(os.path.join(keep, ".env")), last_good)
        self.assertEqual(sorted(n for n in os.listdir(keep) if n.startswith(".env")), [".env"])
        self.assertNotIn("Generated passwords:", result.stdout)
        self.assertEqual(self.box.docker_args(), ["info"])


def without_root_privileges():
    """The command prefix under which mode bits bind this process's children too, or None."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    caps = "-dac_override,-dac_read_search"
    return ["setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps, "--"]


class UnreadableEnvTest(InstallerTestCase):

    def setUp(self):
        super().setUp()
        self.prefix = without_root_privileges()
        if self.prefix is None:
            self.skipTest("root without setpriv(1) reads every file")

    def run_as_owner(self, answers, box=None):
        return run_command(box or self.box, self.prefix + [harness.INSTALLER_E2E], answers)

    def test_env_that_cannot_be_opened_stops_the_run_untouched(self):
        # Mode 0444: readable, but the editor opens the file for writing as well.
        for mode in (0o000, 0o444):
            with self.subTest(mode=oct(mode)):
                box = harness.Sandbox("unreadable")
                self.addCleanup(box.cleanup)
                os.makedirs(box.install)
                env = os.path.join(box.install, ".env")
                old = b"SECRET=abc\n"
                write_bytes(env, old, mode)
                result = self.run_as_owner("n\n%s\n1\n\n" % box.install, box)
                if "setpriv: " in result.stderr:
                    self.skipTest("cannot drop capabilities here: " + result.stderr)
                self.assertTrue(result.stdout.endswith(
                    ASK_PATH + "Failed to open .env file: open %s: Permission denied\n" % env),
                    result.describe())
                self.assertEqual(result.returncode, 1, result.describe())
                self.assertEqual(read_bytes(env), old)
                self.assertEqual(stat.S_IMODE(os.stat(env).st_mode), mode)
                self.assertEqual(box.docker_args(), ["info"])

    def test_unreadable_env_of_the_starting_directory_is_passed_over(self):
        env = os.path.join(self.box.work, ".env")
        old = b"SERVER_IP=10.9.8.7\n"
        write_bytes(env, old, 0o000)
        with ReadinessServer():
            result = self.run_as_owner("n\n%s\n1\n\n" % self.box.install)
        if "setpriv: " in result.stderr:
            self.skipTest("cannot drop capabilities here: " + result.stderr)
        self.assertIn("Server is up!\n", result.stdout, result.describe())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(read_bytes(env), old)
        compose = self.box.compose_calls()
        self.assertTrue(compose, result.describe())
        self.assertTrue(all(c["SERVER_IP"] == "<unset>" for c in compose), result.describe())


class NotARegularFileTest(InstallerTestCase):
    """A .env that is a named pipe: opening or reading it waits for a writer that never comes.
    The run must not hang on it."""

    def run_briefly(self, answers):
        try:
            return run_command(self.box, [harness.INSTALLER_E2E], answers, timeout=8)
        except subprocess.TimeoutExpired as e:
            self.fail("the installer hung; output so far:\n%s"
                      % (e.stdout or b"").decode("utf-8", "replace"))

    def test_pipe_in_place_of_the_env_file_stops_the_run(self):
        os.makedirs(self.box.install)
        os.mkfifo(os.path.join(self.box.install, ".env"))
        result = self.run_briefly("n\n%s\n1\n\n" % self.box.install)
        self.assertTrue(result.stdout.endswith(
            "Failed to open .env file: open %s/.env: not a regular file\n" % self.box.install),
            result.describe())
        self.assertEqual(result.returncode, 1, result.describe())

    def test_pipe_as_env_of_the_starting_directory_is_passed_over(self):
        os.mkfifo(os.path.join(self.box.work, ".env"))
        with ReadinessServer():
            result = self.run_briefly("n\n%s\n1\n\n" % self.box.install)
        self.assertIn("Server is up!\n", result.stdout, result.describe())
        self.assertEqual(result.returncode, 0, result.describe())


if __name__ == "__main__":
    unittest.main()
