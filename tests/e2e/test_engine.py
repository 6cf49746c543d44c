"""The engine checks at the start of a run: `docker` on PATH, `docker info`, launching the
engine on request and waiting for `docker version`.

Each run stops right after the checks: the install-path question gets a relative path, which
ends the run with "Please provide an absolute path." and exit status 1.
"""

import os
import shutil
import time
import unittest

import harness
from texts import ASK_INSTALL, ASK_PATH, ASK_START, INSTALL_HERE, INSTALLED, NOT_ABSOLUTE, RUNNING

MISSING = "Docker is not installed.\n" + ASK_INSTALL
ISSUED = "Docker start command issued, waiting for it to become available...\n"
STOP_AT_PATH = "n\nrelative\n"
PATH_REFUSED = INSTALL_HERE + ASK_PATH + NOT_ABSOLUTE


class EngineChecks(harness.InstallerTestCase):
    def test_running_engine_asks_nothing(self):
        r = self.box.run(STOP_AT_PATH)
        self.assertOutput(r, INSTALLED + RUNNING + PATH_REFUSED, returncode=1)
        calls = self.box.docker_calls()
        self.assertEqual([c["args"] for c in calls], ["info"], r.describe())
        self.assertEqual(calls[0]["stdin"], "empty", "docker info must get no input")
        self.assertEqual(self.box.open_calls(), [])

    def test_stopped_engine_started_on_yes(self):
        self.box.set_fake("info_exit", "1")
        self.box.set_fake("version_ok_after", "2")
        started = time.monotonic()
        r = self.box.run("y\n" + STOP_AT_PATH)
        took = time.monotonic() - started
        self.assertOutput(r, INSTALLED + ASK_START + ISSUED + "Docker is up!\n" + PATH_REFUSED,
                          returncode=1)
        self.assertEqual(self.box.docker_args(), ["info", "version", "version"], r.describe())
        self.assertEqual([c["args"] for c in self.box.open_calls()], ["-a Docker"])
        # Two pauses of two seconds stand before the two tests (a loose bound).
        self.assertGreater(took, 3.0, r.describe())

    def test_declined_start_ends_without_a_word(self):
        self.box.set_fake("info_exit", "1")
        for answers in ("n\n", "yes\n", "\n", ""):
            with self.subTest(answers=answers):
                r = self.box.run(answers)
                self.assertOutput(r, INSTALLED + ASK_START, returncode=1)
        self.assertEqual(self.box.open_calls(), [])
        self.assertNotIn("version", self.box.docker_args())

    def test_launcher_that_cannot_start_is_reported(self):
        self.box.set_fake("info_exit", "1")
        self.box.remove_tool("open")
        if shutil.which("open", path=self.box.env["PATH"]):
            self.skipTest("an `open` program outside the sandbox is on PATH")
        r = self.box.run("y\n" + STOP_AT_PATH)
        self.assertOutput(r, INSTALLED + ASK_START + "Failed to start Docker: exec: \"open\": "
                          "executable file not found in $PATH\n", returncode=1)
        self.assertEqual(self.box.docker_args(), ["info"])

    def test_missing_docker_declined(self):
        self.box.remove_tool("docker")
        for answers in ("n\n", "yes\n", ""):
            with self.subTest(answers=answers):
                r = self.box.run(answers)
                self.assertOutput(r, MISSING + "Docker is required to run this application. "
                                  "Exiting.\n", returncode=1)

    def test_missing_docker_accepted_goes_on_to_the_start_question(self):
        self.box.remove_tool("docker")
        r = self.box.run("y\nn\n")
        self.assertOutput(r, MISSING + "Installing Docker on macOS...\n" + ASK_START,
                          returncode=1)

    def test_docker_only_in_a_relative_path_entry_is_neither_found_nor_run(self):
        self.box.remove_tool("docker")
        shutil.copy(os.path.join(harness.FAKES, "docker"), os.path.join(self.box.work, "docker"))
        os.chmod(os.path.join(self.box.work, "docker"), 0o755)
        r = self.box.run("y\nn\n", extra_env={"PATH": ".:" + self.box.env["PATH"]})
        self.assertOutput(r, MISSING + "Installing Docker on macOS...\n" + ASK_START,
                          returncode=1)
        self.assertEqual(self.box.docker_calls(), [], "the docker of the working directory ran")


if __name__ == "__main__":
    unittest.main()
