"""A local install from the first question to the final Enter, against the fake docker and the
readiness server on 127.0.0.1:8080, and the ways `docker compose` can fail."""

import os
import re
import unittest

import harness
from texts import (ASK_PATH, DEFAULT_PROVIDER, ENGINE_OK, INSTALL_HERE, LOCAL_S3_SETTING,
                   LOCAL_S3_URL, LOCAL_SERVER_URL, MENU, PRESS_ENTER, WAITING)

HEAD = ENGINE_OK + INSTALL_HERE + ASK_PATH + MENU
CREDENTIAL_KEYS = ("ELASTIC_PASSWORD", "POSTGRES_PASSWORD", "MINIO_ACCESS_KEY",
                   "MINIO_SECRET_KEY", "JWT_BASE64_SECRET")
CLOSING = ("You can access the server's admin interface at " + LOCAL_SERVER_URL + "\n"
           "A good first step is to create a user. Follow the online docs at "
           "https://help.kelvane.test for more information.\n" + PRESS_ENTER)


class LocalInstall(harness.InstallerTestCase):
    def run_installer(self, answers, **kwargs):
        # The e2e variant: provider and help URLs point at test values.
        return self.box.run(answers, binary=harness.INSTALLER_E2E, **kwargs)

    def answers(self, final="\n"):
        return "n\n%s\n1\n%s" % (self.box.install, final)

    def split_output(self, r):
        """Checks HEAD and the credentials block; returns what follows the block."""
        self.assertTrue(r.stdout.startswith(HEAD), r.describe())
        rest = r.stdout[len(HEAD):]
        block = re.match(r"Generated passwords:\n((?:.*\n){%d})" % len(CREDENTIAL_KEYS), rest)
        self.assertIsNotNone(block, r.describe())
        env_path = os.path.join(self.box.install, ".env")
        for key, line in zip(CREDENTIAL_KEYS, block.group(1).splitlines()):
            self.assertIn(key, line, r.describe())
            self.assertIn(env_path, line, r.describe())
        return rest[block.end():]

    def test_complete_local_install(self):
        with harness.ReadinessServer([503, 200]) as server:
            r = self.run_installer(self.answers())
        tail = self.split_output(r)
        self.assertEqual(tail, "fake: pulling\nfake: starting\n"
                         + WAITING + "\n"
                         "Server is up!\n" + CLOSING, r.describe())
        self.assertEqual(r.returncode, 0, r.describe())
        self.assertEqual(r.stderr, "", r.describe())
        self.assertEqual(len(server.times), 2, r.describe())

        calls = self.box.docker_calls()
        self.assertEqual([c["args"] for c in calls],
                         ["info", "compose pull", "compose up -d --build"])
        for call in calls[1:]:
            self.assertEqual(call["cwd"], self.box.install)
            self.assertEqual(call["stdin"], "empty")
        self.assertEqual(sorted(os.listdir(self.box.install)), [".env", "docker-compose.yml"])
        with open(os.path.join(self.box.install, "docker-compose.yml")) as f:
            installed = f.read()
        with open(os.path.join(self.box.fake, "seen-compose.yml")) as f:
            self.assertEqual(f.read(), installed, "docker compose saw another compose file")
        with open(os.path.join(self.box.fake, "seen-env")) as f:
            self.assertIn(LOCAL_S3_SETTING, f.read())

    def test_compose_inherits_the_variables_loaded_from_the_starting_directory(self):
        # SERVER_IP passes on as loaded; S3_PUBLIC_URL is one of the installer's own keys, and
        # compose gets the value the run wrote into the install directory's .env.
        with open(os.path.join(self.box.work, ".env"), "w") as f:
            f.write("S3_PUBLIC_URL=http://from-start-dir:7000\nSERVER_IP=10.1.2.3\n")
        with harness.ReadinessServer([200]):
            r = self.run_installer(self.answers())
        self.assertEqual(r.returncode, 0, r.describe())
        compose = self.box.compose_calls()
        self.assertEqual(len(compose), 2, r.describe())
        for call in compose:
            self.assertEqual(call["cwd"], self.box.install)
            self.assertEqual(call["S3_PUBLIC_URL"], LOCAL_S3_URL)
            self.assertEqual(call["SERVER_IP"], "10.1.2.3")

    def test_install_in_the_starting_directory_passes_its_env_to_compose(self):
        with harness.ReadinessServer([200]):
            r = self.run_installer("y\n1\n\n")
        self.assertEqual(r.returncode, 0, r.describe())
        compose = self.box.compose_calls()
        self.assertEqual(len(compose), 2, r.describe())
        for call in compose:
            self.assertEqual(call["cwd"], self.box.work)
            # Written to .env before it was loaded; S3_PUBLIC_URL was written only after.
            self.assertEqual(call["DNS_PROVIDER_URL"], DEFAULT_PROVIDER)
            self.assertEqual(call["S3_PUBLIC_URL"], "<unset>")

    def test_failed_pull_stops_before_up(self):
        self.box.set_fake("pull_exit", "1")
        r = self.run_installer(self.answers())
        tail = self.split_output(r)
        self.assertEqual(tail, "fake: pulling\nFailed to pull Docker images: exit status 1\n",
                         r.describe())
        self.assertEqual(r.returncode, 1, r.describe())
        self.assertEqual(self.box.docker_args(), ["info", "compose pull"])
        self.assertEqual(sorted(os.listdir(self.box.install)), [".env", "docker-compose.yml"])

    def test_failed_up_is_reported(self):
        self.box.set_fake("up_exit", "3")
        r = self.run_installer(self.answers())
        tail = self.split_output(r)
        self.assertEqual(tail, "fake: pulling\nfake: starting\n"
                         "Failed to start Docker Compose: exit status 3\n", r.describe())
        self.assertEqual(r.returncode, 1, r.describe())

    def test_end_of_input_at_the_final_wait_ends_the_run(self):
        with harness.ReadinessServer([200]):
            r = self.run_installer(self.answers(final=""), timeout=30)
        tail = self.split_output(r)
        self.assertTrue(tail.endswith("Server is up!\n" + CLOSING), r.describe())
        self.assertEqual(r.returncode, 0, r.describe())


if __name__ == "__main__":
    unittest.main()
