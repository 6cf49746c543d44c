"""Standard input that ends at each prompt of the installer, one case per prompt: the run never
waits for more and ends with the status of the answer that end of input stands for (an empty
answer, or a failed read where a number is asked). A hang fails the case through the time
limit of the run instead of blocking the suite."""

import fcntl
import os
import socket
import struct
import subprocess
import unittest

import harness
from harness import ReadinessServer
from test_private_network import ECHO_PORT, PrivateNetworkTestCase, answering, bind_fixed
from texts import (ASK_INSTALL, ASK_LABEL, ASK_NAME, ASK_PATH, ASK_START, INPUT_ENDED,
                   INSTALL_HERE, INSTALLED, IP_PROMPT, NOT_ABSOLUTE, OPTION_PROMPT, PRESS_ENTER,
                   RUNNING, UNABLE)

TIME_LIMIT = 30

# (the prompt at which input ends, what is typed before it ({install}: the install directory),
# the world it meets, how the output ends, the exit status)
CASES = [
    (ASK_INSTALL, "", "no docker",
     ASK_INSTALL + "Docker is required to run this application. Exiting.\n", 1),
    (ASK_START, "", "stopped engine", INSTALLED + ASK_START, 1),
    (INSTALL_HERE, "", "local", INSTALL_HERE + ASK_PATH + NOT_ABSOLUTE, 1),
    (ASK_PATH, "n\n", "local", ASK_PATH + NOT_ABSOLUTE, 1),
    (OPTION_PROMPT, "n\n{install}\n", "local", PRESS_ENTER, 0),
    (ASK_LABEL, "n\n{install}\n2\n", "provider", ASK_LABEL + ASK_NAME + INPUT_ENDED, 1),
    (ASK_NAME, "n\n{install}\n2\n!!!\n", "provider",
     UNABLE + ASK_NAME + INPUT_ENDED, 1),
    ("taken-name " + OPTION_PROMPT, "n\n{install}\n2\noffice-ab12\n", "provider",
     "(unable to resolve IP)\n" + OPTION_PROMPT + ASK_NAME + INPUT_ENDED, 1),
    (IP_PROMPT, "n\n{install}\n2\noffice\n", "echo",
     IP_PROMPT + "Could not select IP address: invalid selection\n", 1),
    (PRESS_ENTER, "n\n{install}\n1\n", "local", PRESS_ENTER, 0),
]


def own_ipv4_addresses():
    """The IPv4 addresses outside 127/8 of this host's interfaces (Linux), the local entries of
    the installer's address menu."""
    siocgifaddr = 0x8915
    found = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _, name in socket.if_nameindex():
            try:
                answer = fcntl.ioctl(s.fileno(), siocgifaddr,
                                     struct.pack("256s", name.encode()[:15]))
            except OSError:
                continue   # no IPv4 address
            address = socket.inet_ntoa(answer[20:24])
            if not address.startswith("127."):
                found.append(address)
    return found


class EndOfInputTest(PrivateNetworkTestCase):

    def prepare(self, box, world):
        """Sets the world of one case up; returns the variables of its run."""
        if world == "no docker":
            box.remove_tool("docker")
        if world == "stopped engine":
            box.set_fake("info_exit", "1")
        if world in ("provider", "echo"):
            self.provider.taken = {"office-ab12"}
            return {"DNS_PROVIDER_URL": self.provider.url, "SSL_CERT_FILE": self.pki.ca_cert}
        return {}

    def run_case(self, box, typed, world, status):
        env = self.prepare(box, world)
        stdin = typed.format(install=box.install)
        if world == "echo":
            echo = bind_fixed(answering(200, b"203.0.113.7\n"), self.pki, ECHO_PORT)
            with echo:
                return box.run(stdin, binary=harness.INSTALLER_E2E, extra_env=env,
                               timeout=TIME_LIMIT)
        if status == 0:
            with ReadinessServer():
                return box.run(stdin, binary=harness.INSTALLER_E2E, extra_env=env,
                               timeout=TIME_LIMIT)
        return box.run(stdin, binary=harness.INSTALLER_E2E, extra_env=env, timeout=TIME_LIMIT)

    def test_end_of_input_at_each_prompt(self):
        for prompt, typed, world, tail, status in CASES:
            with self.subTest(prompt=prompt):
                if world == "echo" and not own_ipv4_addresses():
                    # The public address alone is taken without a menu, and the run goes on to
                    # wait two minutes for a server that never comes.
                    self.skipTest("this host has no IPv4 address of its own, so no address "
                                  "menu is shown")
                box = harness.Sandbox("eof")
                self.addCleanup(box.cleanup)
                try:
                    result = self.run_case(box, typed, world, status)
                except subprocess.TimeoutExpired as e:
                    self.fail("hung at %r; output so far:\n%s"
                              % (prompt, (e.stdout or b"").decode("utf-8", "replace")))
                if world == "echo" and "Multiple IP addresses found:" not in result.stdout:
                    self.skipTest("this host has no address of its own besides the public one, "
                                  "so no address menu is shown")
                self.assertTrue(result.stdout.endswith(tail), result.describe())
                self.assertEqual(result.returncode, status, result.describe())

    def test_closed_standard_input_reads_as_its_end(self):
        """Started with no standard input at all (descriptor 0 closed), not even an empty
        one: the first question reads nothing, as at the end of input."""
        proc = subprocess.run([harness.INSTALLER_E2E], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=self.box.work, env=self.box.env,
                              timeout=TIME_LIMIT, preexec_fn=lambda: os.close(0))
        result = harness.Result(harness.INSTALLER_E2E, "<closed>", proc.returncode, proc.stdout,
                                proc.stderr)
        self.assertOutput(result, INSTALLED + RUNNING + INSTALL_HERE
                          + ASK_PATH + NOT_ABSOLUTE, 1)


if __name__ == "__main__":
    unittest.main()
