"""End-to-end harness: runs the real installer binary the way an administrator would.

Each test gets a Sandbox: a fresh temporary directory (kept when the test fails), a bin
directory first on PATH holding the fake `docker` and `open` scripts, a clean environment
(none of our variables, no real docker on PATH), and helpers to feed answers on standard
input, optionally through a pseudo-terminal.
"""

import http.server
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import texts
import tls

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "fakes")
BUNDLE = os.path.join(HERE, "..", "..", "bundle")   # the compose files built into the installer

INSTALLER = os.environ.get("KELVANE_INSTALLER", "")
INSTALLER_E2E = os.environ.get("KELVANE_INSTALLER_E2E", "")
INSTALLER_TESTFLAVOR = os.environ.get("KELVANE_INSTALLER_TESTFLAVOR", "")

# Variables of ours that must never leak in from the caller's environment.
OUR_VARIABLES = ("DNS_PROVIDER_URL", "SERVER_IP", "S3_PUBLIC_URL", "SSL_CERT_FILE",
                 "SSL_CERT_DIR", "KELVANE_FAKE_DIR")


class Result:
    def __init__(self, command, stdin, returncode, stdout, stderr=b""):
        self.command = command
        self.stdin = stdin
        self.returncode = returncode
        self.stdout = stdout.decode("utf-8", "replace") if isinstance(stdout, bytes) else stdout
        self.stderr = stderr.decode("utf-8", "replace") if isinstance(stderr, bytes) else stderr

    def describe(self):
        return ("\n--- command: %s\n--- input fed: %r\n--- exit status: %s\n--- stdout:\n%s"
                "\n--- stderr:\n%s" % (self.command, self.stdin, self.returncode, self.stdout,
                                       self.stderr))


class Sandbox:
    """A temporary world for one installer run."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix="kelvane-e2e-%s-" % name)
        self.bin = os.path.join(self.root, "bin")
        self.fake = os.path.join(self.root, "fake")   # logs and switches of the fakes
        self.work = os.path.join(self.root, "work")   # the directory the installer starts in
        self.install = os.path.join(self.root, "install")
        for d in (self.bin, self.fake, self.work):
            os.makedirs(d)
        for tool in ("docker", "open"):
            dst = os.path.join(self.bin, tool)
            shutil.copy(os.path.join(FAKES, tool), dst)
            os.chmod(dst, 0o755)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in OUR_VARIABLES and not k.startswith("KELVANE_")}
        # /usr/local/bin holds a real docker client on these machines: keep it off PATH.
        self.env["PATH"] = self.bin + ":/usr/bin:/bin"
        self.env["HOME"] = self.root
        self.env["KELVANE_FAKE_DIR"] = self.fake
        self.env.pop("http_proxy", None)
        self.env.pop("https_proxy", None)
        self.env.pop("HTTP_PROXY", None)
        self.env.pop("HTTPS_PROXY", None)

    # --- the fakes ------------------------------------------------------------------------
    def set_fake(self, name, value):
        """Sets a switch of the fake docker/open, e.g. set_fake("info_exit", "1")."""
        with open(os.path.join(self.fake, name), "w") as f:
            f.write(str(value))

    def remove_tool(self, tool):
        os.remove(os.path.join(self.bin, tool))

    def docker_calls(self):
        """The fake docker's log: one dict per call with args, cwd and selected variables."""
        return _read_log(os.path.join(self.fake, "docker.log"))

    def docker_args(self):
        """The arguments of each call of the fake docker, in order, as one text each."""
        return [c["args"] for c in self.docker_calls()]

    def compose_calls(self):
        """The fake docker's log entries of its `docker compose` calls, in order."""
        return [c for c in self.docker_calls() if c.get("args", "").startswith("compose")]

    def open_calls(self):
        return _read_log(os.path.join(self.fake, "open.log"))

    # --- running --------------------------------------------------------------------------
    def run(self, answers, binary=None, cwd=None, timeout=60, extra_env=None):
        """Runs the installer with `answers` (text) on standard input through a pipe."""
        binary = binary or INSTALLER
        env = dict(self.env)
        env.update(extra_env or {})
        stdin = answers.encode("utf-8") if isinstance(answers, str) else answers
        proc = subprocess.run([binary], input=stdin, capture_output=True, cwd=cwd or self.work,
                              env=env, timeout=timeout)
        return Result(binary, stdin, proc.returncode, proc.stdout, proc.stderr)

    def spawn_pty(self, binary=None, cwd=None, extra_env=None):
        """Starts the installer on a pseudo-terminal; returns a PtySession."""
        binary = binary or INSTALLER
        env = dict(self.env)
        env.update(extra_env or {})
        return PtySession([binary], cwd or self.work, env)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class PtySession:
    """The installer on a pseudo-terminal: read what is on screen, type answers."""

    def __init__(self, argv, cwd, env):
        self.argv = argv
        self.typed = []
        self.screen = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.pid, self.fd = pid, fd

    def read_until(self, text, timeout=10):
        """Reads until `text` is on screen; returns the screen so far. Fails on time-out."""
        want = text.encode("utf-8")
        deadline = time.monotonic() + timeout
        while want not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; screen:\n%s; typed: %r"
                                     % (text, self.screen.decode("utf-8", "replace"), self.typed))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise AssertionError("program ended waiting for %r; screen:\n%s"
                                         % (text, self.screen.decode("utf-8", "replace")))
                self.screen += data
        return self.screen.decode("utf-8", "replace")

    def type(self, line):
        self.typed.append(line)
        os.write(self.fd, line.encode("utf-8"))

    def answer_install_path(self, install):
        """Answers the install-directory questions with `install` as each prompt appears and
        waits for the install-type prompt."""
        self.read_until(texts.INSTALL_HERE)
        self.type("n\n")
        self.read_until(texts.ASK_PATH)
        self.type(install + "\n")
        self.read_until(texts.OPTION_PROMPT)

    def wait(self, timeout=30):
        """Reads the rest of the output and returns the exit status."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(self.pid, signal.SIGKILL)
                raise AssertionError("program did not end; screen:\n%s"
                                     % self.screen.decode("utf-8", "replace"))
            r, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if data:
                    self.screen += data
                    continue
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.waitstatus_to_exitcode(status)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    return read_bytes(path).decode("utf-8")


def env_pairs(path):
    """The KEY=VALUE lines of the file at `path` (a .env, or an environment the fakes logged) as
    a dict; other lines are passed over."""
    pairs = {}
    for line in read_text(path).split("\n"):
        key, sep, value = line.partition("=")
        if sep:
            pairs[key] = value
    return pairs


def write_bytes(path, data, mode=0o644):
    """Writes `data` to `path` and gives the file `mode`."""
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def _read_log(path):
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path) as f:
        for line in f:
            fields = dict(part.split("=", 1) for part in line.rstrip("\n").split("\t") if "=" in part)
            calls.append(fields)
    return calls


class ReadinessServer(tls.LoopbackService):
    """A plain HTTP server on 127.0.0.1:<port> answering GET / with scripted statuses.

    `statuses` is a list consumed one per request; the last one repeats. An entry is a status
    code, or a (status, {header: value}) pair such as (302, {"Location": "/up"}). Records the
    time of every request in `times` (monotonic seconds) and its path in `paths`. A taken port
    is waited for up to `bind_wait` seconds (see tls.bind_when_free).
    """

    def __init__(self, statuses=(200,), port=8080, bind_wait=180.0):
        self.statuses = list(statuses)
        self.times = []
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.times.append(time.monotonic())
                outer.paths.append(self.path)
                entry = outer.statuses.pop(0) if len(outer.statuses) > 1 else outer.statuses[0]
                status, headers = entry if isinstance(entry, tuple) else (entry, {})
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.loopback = tls.LoopbackServer(Handler, port=port, bind_wait=bind_wait)
        self.server = self.loopback.server


class InstallerTestCase(unittest.TestCase):
    """Gives every test a Sandbox in self.box, kept on failure, and assertion helpers."""

    def setUp(self):
        self.box = Sandbox(self.id().split(".")[-1])
        self.addCleanup(self._cleanup_box)

    def _cleanup_box(self):
        outcome = getattr(self, "_outcome", None)
        failed = False
        if outcome is not None and getattr(outcome, "result", None) is not None:
            result = outcome.result
            failed = any(t is self for t, _ in list(result.failures) + list(result.errors))
        if failed:
            print("kept sandbox: %s" % self.box.root)
        else:
            self.box.cleanup()

    def assertOutput(self, result, expected, returncode=0):
        self.assertEqual(result.stdout, expected, result.describe())
        self.assertEqual(result.returncode, returncode, result.describe())

    def assertInOutput(self, result, text):
        self.assertIn(text, result.stdout, result.describe())
