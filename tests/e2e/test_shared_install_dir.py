"""Install directories that others can write, through the real binary. One that every user may
write (sticky or not, as /tmp is) is refused before anything is written into it. In one that a
group may write, files and links planted there by another member are not followed: a link at a
compose file's name is replaced and its target stays untouched, and a planted .env that others
could read keeps no read bits for them once the passwords are in it."""

import os
import stat
import unittest

import harness
from harness import InstallerTestCase, read_bytes, write_bytes

BUNDLE = os.path.join(harness.HERE, "..", "..", "bundle")
OPENING = ("Docker is already installed - good!\nDocker is running - good!\n"
           "Install in current directory? (y/n): Enter absolute path to install directory: ")


class SharedInstallDirectory(InstallerTestCase):

    def test_directory_every_user_may_write_is_refused_before_any_write(self):
        for mode in (0o1777, 0o777, 0o757):
            with self.subTest(mode=oct(mode)):
                install = os.path.join(self.box.root, "shared-%o" % mode)
                os.makedirs(install)
                os.chmod(install, mode)
                result = self.box.run("n\n%s\n1\n\n" % install, binary=harness.INSTALLER_E2E)
                self.assertOutput(result, OPENING + "The install directory %s is writable by "
                                  "every user; choose another directory or remove that "
                                  "permission (chmod o-w).\n" % install, returncode=1)
                self.assertEqual(os.listdir(install), [])

    def test_links_and_files_planted_in_a_group_writable_directory_are_not_followed(self):
        install = self.box.install
        os.makedirs(install)
        os.chmod(install, 0o2775)
        victims = {}
        for name in ("docker-compose.yml", "docker-compose-local.yml"):
            victim = os.path.join(self.box.root, "victim-" + name)
            write_bytes(victim, b"precious\n", 0o644)
            os.symlink(victim, os.path.join(install, name))
            victims[victim] = b"precious\n"
        env_path = os.path.join(install, ".env")
        write_bytes(env_path, b"# planted\n", 0o644)
        self.box.set_fake("pull_exit", "1")  # stops the run once every file is written

        result = self.box.run("n\n%s\n1\n" % install, binary=harness.INSTALLER_E2E)
        self.assertIn("Failed to pull Docker images:", result.stdout, result.describe())
        for victim, content in victims.items():
            self.assertEqual(read_bytes(victim), content, victim)
        compose = os.path.join(install, "docker-compose.yml")
        self.assertFalse(os.path.islink(compose))
        self.assertEqual(read_bytes(compose),
                         read_bytes(os.path.join(BUNDLE, "docker-compose-local.yml")))
        self.assertEqual(stat.S_IMODE(os.stat(env_path).st_mode), 0o600)
        self.assertIn(b"POSTGRES_PASSWORD=", read_bytes(env_path))


if __name__ == "__main__":
    unittest.main()
