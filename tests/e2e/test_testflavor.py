"""The test build flavour through a real run: the compose file that `docker compose` gets runs
the server's test image and offers only test tags, and a production run over the same
directory brings back the production image and filters."""

import os
import unittest

import sys

import yaml

import harness

sys.path.insert(0, os.path.join(harness.HERE, "..", "compose"))
import compose_parser  # noqa: E402
from harness import BUNDLE, InstallerTestCase, ReadinessServer, read_text

PRODUCT_IMAGE = "dravisk/kelvane:1.2-private"


def as_test_flavour(text):
    """`text` as the test flavour must leave it: the product image with its tag suffixed and
    every quoted include filter on test tags; nothing else changed."""
    assert text.count("    image: %s\n" % PRODUCT_IMAGE) == 1
    text = text.replace("    image: %s\n" % PRODUCT_IMAGE, "    image: %s-test\n" % PRODUCT_IMAGE)
    return text.replace('- "wud.tag.include=.*-private$$"', '- "wud.tag.include=.*-test$$"')


class TestFlavorTest(InstallerTestCase):

    def run_local(self, binary):
        with ReadinessServer():
            return self.box.run("n\n%s\n1\n\n" % self.box.install, binary=binary)

    def test_local_run_installs_the_test_image_and_filters(self):
        result = self.run_local(harness.INSTALLER_TESTFLAVOR)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(sorted(os.listdir(self.box.install)), [".env", "docker-compose.yml"])
        kept = read_text(os.path.join(self.box.install, "docker-compose.yml"))
        self.assertEqual(kept, as_test_flavour(read_text(os.path.join(BUNDLE,
                                                                     "docker-compose-local.yml"))))
        self.assertEqual(read_text(os.path.join(self.box.fake, "seen-compose.yml")), kept)
        if compose_parser.unavailable() is None:
            # With the .env this run wrote.
            env = read_text(os.path.join(self.box.install, ".env"))
            self.assertIsNone(compose_parser.complaint(kept, env=env))
        else:
            print("not read by Compose v2: %s" % compose_parser.unavailable())

        services = yaml.safe_load(kept)["services"]
        self.assertEqual(services["kelvane"]["image"], PRODUCT_IMAGE + "-test")
        for name, service in services.items():
            with self.subTest(service=name):
                # "$$" is compose's escape for the "$" that ends the filter.
                self.assertIn("wud.tag.include=.*-test$$", service["labels"])
                self.assertIn("wud.watch=true", service["labels"])
                if name != "kelvane":
                    self.assertTrue(service["image"].endswith(":1.0-private"), service["image"])

    def test_production_run_afterwards_restores_the_production_file(self):
        self.assertEqual(self.run_local(harness.INSTALLER_TESTFLAVOR).returncode, 0)
        result = self.run_local(harness.INSTALLER_E2E)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(read_text(os.path.join(self.box.install, "docker-compose.yml")),
                         read_text(os.path.join(BUNDLE, "docker-compose-local.yml")))


if __name__ == "__main__":
    unittest.main()
