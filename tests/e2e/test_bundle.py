"""The deployment bundle and the credentials through a real run: what a local run of the
production build leaves in the install directory, what a second run keeps and renews, and the
message when the bundle cannot be written."""

import os
import unittest

import env_keys
import harness
from harness import BUNDLE, InstallerTestCase, ReadinessServer, env_pairs, read_bytes
from texts import ASK_PATH



def credential_shape(key):
    """The pattern of a generated value: hex digits cut from UUIDs (a "4" at the 13th and one
    of 8, 9, a, b at the 17th place of each 32), or 64 random bytes in padded Base64."""
    if key.value == "base64":
        return r"[A-Za-z0-9+/]{%d}[AQgw]==" % (key.length - 3)
    places = {12: "4", 16: "[89ab]"}
    return "".join(places.get(i % 32, "[0-9a-f]") for i in range(key.length))


# Every credential the installer generates, with the shape of its value.
CREDENTIALS = {key.name: credential_shape(key) for key in env_keys.CREDENTIALS}
KEPT_ACROSS_RUNS = env_keys.KEPT_ACROSS_RUNS


def bundle_file(name):
    return read_bytes(os.path.join(BUNDLE, name))


def announcement(env_path):
    keys = ("ELASTIC_PASSWORD", "POSTGRES_PASSWORD", "MINIO_ACCESS_KEY", "MINIO_SECRET_KEY",
            "JWT_BASE64_SECRET")
    return "Generated passwords:\n" + "".join(
        "  %s: stored in %s\n" % (key, env_path) for key in keys)


class BundleTest(InstallerTestCase):

    def run_local(self):
        with ReadinessServer():
            return self.box.run("n\n%s\n1\n\n" % self.box.install, binary=harness.INSTALLER_E2E)

    def test_local_run_leaves_env_and_the_local_compose_file(self):
        result = self.run_local()
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(sorted(os.listdir(self.box.install)), [".env", "docker-compose.yml"])
        compose = read_bytes(os.path.join(self.box.install, "docker-compose.yml"))
        self.assertEqual(compose, bundle_file("docker-compose-local.yml"))
        self.assertEqual(read_bytes(os.path.join(self.box.fake, "seen-compose.yml")), compose)

        env_path = os.path.join(self.box.install, ".env")
        settings = env_pairs(env_path)
        for key, shape in CREDENTIALS.items():
            with self.subTest(key=key):
                self.assertRegex(settings.get(key, ""), "^%s$" % shape)
                self.assertNotIn(settings[key], result.stdout)
        self.assertIn(announcement(env_path), result.stdout, result.describe())

    def test_second_run_keeps_the_data_passwords_and_restores_the_bundle(self):
        self.assertEqual(self.run_local().returncode, 0)
        env_path = os.path.join(self.box.install, ".env")
        first = env_pairs(env_path)
        compose = os.path.join(self.box.install, "docker-compose.yml")
        with open(compose, "a") as f:
            f.write("# edited by hand\n")
        os.makedirs(os.path.join(self.box.install, "volumes", "data"))
        with open(os.path.join(self.box.install, "volumes", "data", "keep"), "w") as f:
            f.write("data")

        result = self.run_local()
        self.assertEqual(result.returncode, 0, result.describe())
        second = env_pairs(env_path)
        for key in CREDENTIALS:
            with self.subTest(key=key):
                if key in KEPT_ACROSS_RUNS:
                    self.assertEqual(second[key], first[key])
                else:
                    self.assertNotEqual(second[key], first[key])
        self.assertEqual(read_bytes(compose), bundle_file("docker-compose-local.yml"))
        self.assertEqual(read_bytes(os.path.join(self.box.install, "volumes", "data", "keep")),
                         b"data")

    def test_directory_in_place_of_a_compose_file_stops_the_run(self):
        blocked = os.path.join(self.box.install, "docker-compose-local.yml")
        os.makedirs(blocked)
        result = self.box.run("n\n%s\n" % self.box.install, binary=harness.INSTALLER_E2E)
        self.assertTrue(result.stdout.endswith(
            ASK_PATH + "Failed to extract embedded files: failed to write file %s: "
            "Is a directory\n" % blocked), result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(os.listdir(self.box.install), ["docker-compose-local.yml"])
        self.assertEqual(self.box.docker_args(), ["info"])


if __name__ == "__main__":
    unittest.main()
