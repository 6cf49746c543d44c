"""A second run over an existing install: what `docker compose` is handed must be what .env
says, even though the run loads .env files into its own environment on the way."""

import os
import unittest

import env_keys
import harness
from harness import env_pairs
from texts import LOCAL_S3_SETTING, LOCAL_S3_URL


class Rerun(harness.InstallerTestCase):
    def install_here(self, extra_env=None):
        with harness.ReadinessServer([200]):
            r = self.box.run("y\n1\n\n", binary=harness.INSTALLER_E2E, extra_env=extra_env)
        self.assertEqual(r.returncode, 0, r.describe())
        return r

    def test_compose_gets_the_values_written_by_this_run(self):
        self.install_here()
        env_path = os.path.join(self.box.work, ".env")
        # As if the earlier install had been a private-network one.
        with open(env_path) as f:
            text = f.read()
        with open(env_path, "w") as f:
            f.write(text.replace(LOCAL_S3_SETTING,
                                 "S3_PUBLIC_URL=https://old.kelvane.test:7001"))
        before = env_pairs(env_path)

        self.install_here()
        written = env_pairs(env_path)
        seen = env_pairs(os.path.join(self.box.fake, "seen-environ"))
        for key in env_keys.COMPOSE_KEYS:
            self.assertEqual(seen.get(key), written[key], key)
        self.assertEqual(written["S3_PUBLIC_URL"], LOCAL_S3_URL)
        self.assertNotEqual(written["RABBITMQ_PASSWORD"], before["RABBITMQ_PASSWORD"])
        self.assertEqual(written["POSTGRES_PASSWORD"], before["POSTGRES_PASSWORD"])

    def test_kept_passwords_are_found_in_every_line_form_and_never_added_twice(self):
        self.install_here()
        env_path = os.path.join(self.box.work, ".env")
        first = env_pairs(env_path)
        forms = {"POSTGRES_PASSWORD": "export POSTGRES_PASSWORD=%s",
                 "ELASTIC_PASSWORD": "  ELASTIC_PASSWORD = %s",
                 "RABBITMQ_PASSWORD": "export\tRABBITMQ_PASSWORD =%s"}
        with open(env_path) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            key, _, value = line.partition("=")
            if key in forms:
                lines[i] = forms[key] % value
        with open(env_path, "w") as f:
            f.write("\n".join(lines) + "\n")

        self.install_here()
        with open(env_path) as f:
            after = f.read().splitlines()
        self.assertEqual(len(after), len(lines), after)
        for i, line in enumerate(lines):
            if "RABBITMQ_PASSWORD" in line:
                # Not kept: a new value, in the place of the old line.
                self.assertRegex(after[i], "^RABBITMQ_PASSWORD=[0-9a-f]{16}$")
                self.assertNotEqual(after[i], "RABBITMQ_PASSWORD=" + first["RABBITMQ_PASSWORD"])
            elif "_PASSWORD" in line and not line.startswith(("JHIPSTER", "MINIO")):
                self.assertEqual(after[i], line)
        seen = env_pairs(os.path.join(self.box.fake, "seen-environ"))
        self.assertEqual(seen["POSTGRES_PASSWORD"], first["POSTGRES_PASSWORD"])
        self.assertEqual(seen["ELASTIC_PASSWORD"], first["ELASTIC_PASSWORD"])

    def test_a_value_set_before_the_start_still_wins(self):
        self.install_here()
        self.install_here(extra_env={"RABBITMQ_PASSWORD": "from-the-administrator"})
        seen = env_pairs(os.path.join(self.box.fake, "seen-environ"))
        self.assertEqual(seen["RABBITMQ_PASSWORD"], "from-the-administrator")


if __name__ == "__main__":
    unittest.main()
