"""The opening questions of a run: where to install and which install type, through the real
binary with answers piped in or typed on a pseudo-terminal."""

import os
import select
import signal
import stat
import time
import unittest

import harness
from harness import InstallerTestCase, ReadinessServer, read_text
from texts import (ASK_LABEL, ASK_PATH, ENGINE_OK, INSTALL_HERE, LOCAL_S3_SETTING, MENU,
                   NOT_ABSOLUTE, OPTION_PROMPT, PRESS_ENTER)

LOCAL_URL = LOCAL_S3_SETTING + "\n"


class InstallPathTest(InstallerTestCase):

    def test_yes_installs_in_the_starting_directory(self):
        for answer in ("y", "Y", " \tY  ", "y\r"):
            with self.subTest(answer=answer):
                box = harness.Sandbox("yes")
                self.addCleanup(box.cleanup)
                with ReadinessServer():
                    result = box.run(answer + "\n1\n\n")
                self.assertTrue(result.stdout.startswith(ENGINE_OK + INSTALL_HERE + MENU),
                                result.describe())
                self.assertNotIn(ASK_PATH, result.stdout, result.describe())
                self.assertIn(LOCAL_URL, read_text(os.path.join(box.work, ".env")),
                              result.describe())
                self.assertTrue(os.path.exists(os.path.join(box.work, "docker-compose.yml")))
                self.assertEqual(result.returncode, 0, result.describe())

    def test_path_that_is_not_absolute_stops(self):
        for answers in ("n\nrelative/dir\n", "yes\n~/kelvane\n", "\n./here\n", "n\n\n", "n\n",
                        "", "Yes\n  \t \r\n"):
            with self.subTest(answers=answers):
                result = self.box.run(answers)
                self.assertOutput(result, ENGINE_OK + INSTALL_HERE + ASK_PATH + NOT_ABSOLUTE, 1)
                self.assertEqual(sorted(os.listdir(self.box.work)), [], result.describe())
                self.assertFalse(os.path.exists(os.path.join(self.box.root, "kelvane")))

    def test_missing_directories_are_created_with_mode_0755(self):
        target = os.path.join(self.box.install, "a", "b", "c")
        old_mask = os.umask(0o022)
        try:
            with ReadinessServer():
                result = self.box.run("n\n  %s  \n1\n\n" % target)
        finally:
            os.umask(old_mask)
        self.assertTrue(result.stdout.startswith(ENGINE_OK + INSTALL_HERE + ASK_PATH + MENU),
                        result.describe())
        for d in (self.box.install, os.path.join(self.box.install, "a"),
                  os.path.join(self.box.install, "a", "b"), target):
            st = os.stat(d)
            self.assertTrue(stat.S_ISDIR(st.st_mode), d)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o755, d)
        self.assertIn(LOCAL_URL, read_text(os.path.join(target, ".env")))
        self.assertEqual(result.returncode, 0, result.describe())

    def test_path_with_trailing_slash_installs_there(self):
        os.makedirs(self.box.install)
        with ReadinessServer():
            result = self.box.run("n\n%s/\n1\n\n" % self.box.install)
        self.assertIn(LOCAL_URL, read_text(os.path.join(self.box.install, ".env")),
                      result.describe())
        self.assertEqual(os.listdir(self.box.work), [])
        self.assertEqual(result.returncode, 0, result.describe())

    def test_directory_that_cannot_be_created_stops(self):
        blocker = os.path.join(self.box.root, "dangling")
        os.symlink(os.path.join(self.box.root, "nowhere"), blocker)
        result = self.box.run("n\n%s/sub\n" % blocker)
        self.assertOutput(result, ENGINE_OK + INSTALL_HERE + ASK_PATH
                          + "Failed to create directory structure: mkdir %s: File exists\n"
                          % blocker, 1)


class InstallTypeTest(InstallerTestCase):

    def test_local_answers_write_the_local_url_at_once(self):
        for answer in ("1", "02", "2)", "two", "3", ""):
            with self.subTest(answer=answer):
                box = harness.Sandbox("local")
                self.addCleanup(box.cleanup)
                with ReadinessServer():
                    result = box.run("n\n%s\n%s\n\n" % (box.install, answer))
                self.assertTrue(
                    result.stdout.startswith(ENGINE_OK + INSTALL_HERE + ASK_PATH + MENU),
                    result.describe())
                self.assertNotIn(ASK_LABEL, result.stdout, result.describe())
                self.assertIn(LOCAL_URL, read_text(os.path.join(box.install, ".env")))
                self.assertEqual(result.returncode, 0, result.describe())

    def test_end_of_input_at_the_menu_means_local(self):
        with ReadinessServer():
            result = self.box.run("n\n%s\n" % self.box.install)
        self.assertIn(INSTALL_HERE + ASK_PATH + MENU, result.stdout, result.describe())
        self.assertNotIn(ASK_LABEL, result.stdout, result.describe())
        self.assertIn(LOCAL_URL, read_text(os.path.join(self.box.install, ".env")))

    def test_two_asks_for_the_dns_name(self):
        # The e2e variant points the provider at an unused loopback port: nothing leaves the host.
        for answer in ("2", "  2\t", "2\r"):
            with self.subTest(answer=answer):
                box = harness.Sandbox("private")
                self.addCleanup(box.cleanup)
                result = box.run("n\n%s\n%s\n my office \n" % (box.install, answer),
                                 binary=harness.INSTALLER_E2E)
                self.assertTrue(
                    result.stdout.startswith(ENGINE_OK + INSTALL_HERE + ASK_PATH + MENU
                                             + ASK_LABEL),
                    result.describe())


class TerminalTest(InstallerTestCase):
    """On a terminal each prompt is on screen, without a line end, before the program waits."""

    def assertWaitsAfter(self, session, prompt):
        session.read_until(prompt)
        time.sleep(0.3)  # whatever the program printed after the prompt would show by now
        session.screen += self._drain(session)
        screen = session.screen.decode("utf-8", "replace")
        self.assertTrue(screen.endswith(prompt), "screen does not end with the prompt:\n" + screen)

    @staticmethod
    def _drain(session):
        data = b""
        while select.select([session.fd], [], [], 0)[0]:
            try:
                chunk = os.read(session.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        return data

    def test_local_run_on_a_terminal(self):
        with ReadinessServer():
            session = self.box.spawn_pty()
            self.assertWaitsAfter(session, INSTALL_HERE)
            session.type("n\n")
            self.assertWaitsAfter(session, ASK_PATH)
            session.type(self.box.install + "\n")
            self.assertWaitsAfter(session, OPTION_PROMPT)
            self.assertIn(MENU.replace("\n", "\r\n"), session.screen.decode("utf-8"))
            session.type("1\n")
            session.read_until(PRESS_ENTER, timeout=30)
            session.type("\n")
            status = session.wait()
        self.assertIn(LOCAL_URL, read_text(os.path.join(self.box.install, ".env")))
        self.assertEqual(status, 0, session.screen.decode("utf-8", "replace"))

    def test_dns_name_prompt_on_a_terminal(self):
        session = self.box.spawn_pty(binary=harness.INSTALLER_E2E)
        session.answer_install_path(self.box.install)
        session.type("2\n")
        self.assertWaitsAfter(session, ASK_LABEL)
        os.kill(session.pid, signal.SIGKILL)
        os.waitpid(session.pid, 0)


if __name__ == "__main__":
    unittest.main()
