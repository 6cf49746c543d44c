"""The .env file of the install directory through a real run: what a local run leaves in it,
what it keeps of a hand-edited file, that a failed rewrite loses nothing, and how the .env of
the starting directory reaches the environment of `docker compose`."""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import unittest

import harness
from harness import InstallerTestCase, ReadinessServer, read_bytes, write_bytes
from texts import ASK_PATH, DEFAULT_PROVIDER, LOCAL_S3_SETTING, PROVIDER_SETTING


class EnvFileTest(InstallerTestCase):

    def run_local(self, answers=None, **kwargs):
        answers = answers if answers is not None else "n\n%s\n1\n\n" % self.box.install
        with ReadinessServer():
            return self.box.run(answers, binary=harness.INSTALLER_E2E, **kwargs)

    def test_local_run_writes_the_provider_and_local_urls(self):
        old_mask = os.umask(0o022)
        try:
            result = self.run_local()
        finally:
            os.umask(old_mask)
        env = os.path.join(self.box.install, ".env")
        lines = read_bytes(env).decode().split("\n")
        self.assertEqual(lines[:2], [PROVIDER_SETTING, LOCAL_S3_SETTING], result.describe())
        self.assertEqual(lines.count(LOCAL_S3_SETTING), 1)
        self.assertEqual(lines[-1], "", "the file ends with a line feed")
        self.assertEqual(stat.S_IMODE(os.stat(env).st_mode), 0o600)
        self.assertEqual(result.returncode, 0, result.describe())

    def test_local_run_keeps_hand_edits(self):
        os.makedirs(self.box.install)
        env = os.path.join(self.box.install, ".env")
        write_bytes(env, b"# my notes\r\n"
                         b"SERVER_IP=10.1.2.3\n"
                         b"DNS_PROVIDER_URL=https://hand.example/api\n"
                         b"CUSTOM=keep = me\n"
                         b"\n"
                         b"export S3_PUBLIC_URL=https://untouched\n"
                         b"S3_PUBLIC_URL=https://old:7001", 0o640)
        result = self.run_local()
        content = read_bytes(env).decode()
        self.assertTrue(content.startswith("# my notes\n"
                                           "SERVER_IP=10.1.2.3\n"
                                           + PROVIDER_SETTING + "\n"
                                           "CUSTOM=keep = me\n"
                                           "\n"
                                           # Every line the loader reads as the
                                           # key is the key's, replaced in its place.
                                           + LOCAL_S3_SETTING + "\n"
                                           + LOCAL_S3_SETTING + "\n"), result.describe() + content)
        self.assertNotIn("\r", content)
        # Its owner keeps what was theirs; group and others lose reading the passwords.
        self.assertEqual(stat.S_IMODE(os.stat(env).st_mode), 0o600)
        self.assertEqual(result.returncode, 0, result.describe())

    def test_env_that_is_a_link_stays_a_link(self):
        os.makedirs(self.box.install)
        shared = os.path.join(self.box.root, "shared.env")
        write_bytes(shared, b"CUSTOM=1\n", 0o600)
        os.symlink(shared, os.path.join(self.box.install, ".env"))
        result = self.run_local()
        self.assertTrue(os.path.islink(os.path.join(self.box.install, ".env")))
        content = read_bytes(shared).decode()
        self.assertTrue(
            content.startswith("CUSTOM=1\n%s\n%s\n" % (PROVIDER_SETTING, LOCAL_S3_SETTING)),
            result.describe() + content)
        self.assertEqual(result.returncode, 0, result.describe())

    def run_limited(self, answers, preexec=None, wrapper=()):
        """Runs the installer like Sandbox.run, with `preexec` in the child before exec."""
        command = list(wrapper) + [harness.INSTALLER_E2E]
        stdin = answers.encode()
        proc = subprocess.run(command, input=stdin, capture_output=True, cwd=self.box.work,
                              env=self.box.env, timeout=60, preexec_fn=preexec,
                              restore_signals=False)
        return harness.Result(command, stdin, proc.returncode, proc.stdout, proc.stderr)

    def assertWriteFailedAndNothingLost(self, result, old, reason):
        env = os.path.join(self.box.install, ".env")
        self.assertRegex(result.stdout,
                         r"Enter absolute path to install directory: Failed to write \.env file: "
                         r"[a-z ]+ %s/\.env\.\w+: %s\n$" % (re.escape(self.box.install), reason),
                         result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(read_bytes(env), old)
        leftovers = [n for n in os.listdir(self.box.install) if n.startswith(".env.")]
        self.assertEqual(leftovers, [], result.describe())

    def test_failed_rewrite_loses_nothing_when_the_disk_refuses(self):
        os.makedirs(self.box.install)
        old = b"# keep\r\nSECRET=abc\n" + b"# padding\n" * 10000
        write_bytes(os.path.join(self.box.install, ".env"), old)

        def limit_file_size():
            # Larger than the compose files, smaller than the rewritten .env.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY))

        result = self.run_limited("n\n%s\n" % self.box.install, preexec=limit_file_size)
        self.assertWriteFailedAndNothingLost(result, old, "File too large")

    def test_failed_rewrite_loses_nothing_in_a_read_only_directory(self):
        install = self.box.install
        os.makedirs(install)
        old = b"# keep\nSECRET=abc"
        kept = [".env", "docker-compose.yml", "docker-compose-local.yml"]
        for name in kept:
            write_bytes(os.path.join(install, name), old if name == ".env" else b"")
        if os.geteuid() == 0:
            # Root ignores mode bits: the directory becomes a read-only bind mount in a mount
            # namespace of its own, with the files that may be written bound over it writable.
            if shutil.which("unshare") is None:
                self.skipTest("no unshare(1)")
            script = ("mount --make-rprivate / && mount --bind \"$1\" \"$1\" && "
                      "mount -o remount,bind,ro \"$1\" && for f in %s; do "
                      "mount --bind \"$1/$f\" \"$1/$f\" && mount -o remount,bind,rw \"$1/$f\" "
                      "|| exit 77; done && shift && exec \"$@\"" % " ".join(kept))
            wrapper = ("unshare", "-m", "sh", "-c", script, "sh", install)
            reason = "Read-only file system"
        else:
            os.chmod(install, 0o555)
            self.addCleanup(os.chmod, install, 0o755)
            wrapper = ()
            reason = "Permission denied"
        result = self.run_limited("n\n%s\n" % install, wrapper=wrapper)
        if result.returncode == 77 or "unshare: " in result.stderr:
            self.skipTest("cannot make a read-only directory here: " + result.stderr)
        self.assertWriteFailedAndNothingLost(result, old, reason)

    def test_unwritable_env_fails_to_open(self):
        os.makedirs(self.box.install)
        env = os.path.join(self.box.install, ".env")
        os.mkdir(env)  # even root cannot open a directory for writing
        result = self.box.run("n\n%s\n" % self.box.install, binary=harness.INSTALLER_E2E)
        self.assertTrue(result.stdout.endswith(
            ASK_PATH + "Failed to open .env file: open %s: Is a directory\n" % env),
            result.describe())
        self.assertEqual(result.returncode, 1, result.describe())


class StartingDirectoryEnvTest(InstallerTestCase):
    """The .env of the directory the installer starts in fills the environment of the run."""

    def test_hand_written_env_reaches_docker_compose_and_stays_untouched(self):
        env = os.path.join(self.box.work, ".env")
        old = (b"# written by hand\n"
               b"export SERVER_IP = \"10.9.8.7\"  # office\n"
               b"DNS_PROVIDER_URL='https://other.example/api'\n")
        write_bytes(env, old)
        with ReadinessServer():
            result = self.box.run("n\n%s\n1\n\n" % self.box.install,
                                  binary=harness.INSTALLER_E2E)
        self.assertEqual(read_bytes(env), old)
        calls = self.box.compose_calls()
        self.assertTrue(calls, result.describe())
        for call in calls:
            self.assertEqual(call["SERVER_IP"], "10.9.8.7", result.describe())
            self.assertEqual(call["DNS_PROVIDER_URL"], "https://other.example/api")
        self.assertEqual(result.returncode, 0, result.describe())

    def test_only_the_keys_the_installer_reads_reach_docker_compose(self):
        """A .env in the starting directory may come from anywhere: what would load code into
        the docker children, send the stack to another engine, swap the compose file or change
        whom they trust stays out; a variable set before the start stays as it was."""
        planted = {
            "LD_PRELOAD": "/nonexistent/kelvane-preload.so",
            "DOCKER_HOST": "tcp://203.0.113.9:2375",
            "COMPOSE_FILE": "/tmp/kelvane-other-compose.yml",
            "https_proxy": "http://203.0.113.9:3128",
            "SSL_CERT_FILE": "/tmp/kelvane-other-ca.pem",
            "COMPOSE_PROJECT_NAME": "elsewhere",
        }
        text = "".join("%s=%s\n" % kv for kv in planted.items()) + "SERVER_IP=10.9.8.7\n"
        write_bytes(os.path.join(self.box.work, ".env"), text.encode())
        with ReadinessServer():
            result = self.box.run("n\n%s\n1\n\n" % self.box.install,
                                  binary=harness.INSTALLER_E2E,
                                  extra_env={"COMPOSE_PROJECT_NAME": "mine"})
        self.assertEqual(result.returncode, 0, result.describe())
        seen = {}
        for line in read_bytes(os.path.join(self.box.fake, "seen-environ")).decode().splitlines():
            key, sep, value = line.partition("=")
            if sep:
                seen[key] = value
        for key in ("LD_PRELOAD", "DOCKER_HOST", "COMPOSE_FILE", "https_proxy", "SSL_CERT_FILE"):
            self.assertNotIn(key, seen, result.describe())
        self.assertEqual(seen.get("COMPOSE_PROJECT_NAME"), "mine")
        self.assertEqual(seen.get("SERVER_IP"), "10.9.8.7")

    def test_variables_already_set_win(self):
        write_bytes(os.path.join(self.box.work, ".env"), b"SERVER_IP=10.9.8.7\n")
        with ReadinessServer():
            result = self.box.run("y\n1\n\n", binary=harness.INSTALLER_E2E,
                                  extra_env={"SERVER_IP": ""})
        calls = self.box.compose_calls()
        self.assertTrue(calls, result.describe())
        for call in calls:
            self.assertEqual(call["SERVER_IP"], "", result.describe())
            # Installing here: the .env just written is the one loaded.
            self.assertEqual(call["DNS_PROVIDER_URL"], DEFAULT_PROVIDER)
        self.assertEqual(result.returncode, 0, result.describe())


if __name__ == "__main__":
    unittest.main()
