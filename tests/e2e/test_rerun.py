"""A second run over an existing install: what `docker compose` is handed must be what .env
says, even though the run loads .env files into its own environment on the way."""

import os
import unittest

import harness
from harness import env_pairs
from texts import LOCAL_S3_SETTING, LOCAL_S3_URL

COMPOSE_KEYS = ("S3_PUBLIC_URL", "JHIPSTER_REGISTRY_PASSWORD", "ELASTIC_PASSWORD",
                "POSTGRES_PASSWORD", "RABBITMQ_PASSWORD", "MINIO_ROOT_PASSWORD",
                "MINIO_ACCESS_KEY", "MINIO_SECRET_KEY", "JWT_BASE64_SECRET")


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
        for key in COMPOSE_KEYS:
            self.assertEqual(seen.get(key), written[key], key)
        self.assertEqual(written["S3_PUBLIC_URL"], LOCAL_S3_URL)
        self.assertNotEqual(written["RABBITMQ_PASSWORD"], before["RABBITMQ_PASSWORD"])
        self.assertEqual(written["POSTGRES_PASSWORD"], before["POSTGRES_PASSWORD"])

    def test_a_value_set_before_the_start_still_wins(self):
        self.install_here()
        self.install_here(extra_env={"RABBITMQ_PASSWORD": "from-the-administrator"})
        seen = env_pairs(os.path.join(self.box.fake, "seen-environ"))
        self.assertEqual(seen["RABBITMQ_PASSWORD"], "from-the-administrator")


if __name__ == "__main__":
    unittest.main()
