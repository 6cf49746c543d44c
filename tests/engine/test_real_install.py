"""The real installer against a real engine: dockerd, Compose v2 and a registry holding stand-in
images, in a namespace of their own (real_engine.py). One engine serves every case of this
file; each case installs into a directory of its own and brings its stack down afterwards.

Run alone: ctest --test-dir build/test -L engine (or python3 test_real_install.py as root).
"""

import json
import os
import re
import socket
import sys
import tempfile
import time

import yaml

import real_engine

sys.path.insert(0, os.path.join(real_engine.HERE, "..", "e2e"))
import harness  # noqa: E402
import provider_server  # noqa: E402
import tls  # noqa: E402

BUNDLE = os.path.join(real_engine.SOURCE, "bundle")
ROTATED = ("JHIPSTER_REGISTRY_PASSWORD", "RABBITMQ_PASSWORD", "MINIO_ROOT_PASSWORD",
           "MINIO_ACCESS_KEY", "MINIO_SECRET_KEY", "JWT_BASE64_SECRET")
KEPT = ("ELASTIC_PASSWORD", "POSTGRES_PASSWORD")
REFERENCE = re.compile(r"\$\{([A-Z0-9_]+)\}")
FAILED_PULL = re.compile(r"Failed to pull Docker images: exit status (\d+)\n$")
FAILED_UP = re.compile(r"Failed to start Docker Compose: exit status (\d+)\n$")


def read_env(path):
    pairs = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                pairs[key] = value
    return pairs


def compose_services(directory):
    with open(os.path.join(directory, "docker-compose.yml")) as f:
        return yaml.safe_load(f)["services"]


def references(service):
    """The .env keys a service of the parsed compose file refers to."""
    return set(REFERENCE.findall(json.dumps(service)))


class RealEngineTestCase(real_engine.EngineTestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="case-", dir=self.world.tmp)
        self.install_dir = os.path.join(self.dir, "install")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        self.addCleanup(self.compose_down, self.install_dir)

    def install(self, answers, binary=None, extra_env=None):
        """Runs the installer in this case's starting directory with `answers`; the install
        directory is registered for `compose down` before it runs."""
        binary = binary or harness.INSTALLER_E2E
        self.world.track_project(self.install_dir)
        env = {"HOME": self.dir}
        env.update(extra_env or {})
        stdin = answers.encode()
        proc = self.run_in_engine([binary], input=stdin, cwd=self.work, extra_env=env)
        return harness.Result(binary, stdin, proc.returncode, proc.stdout, proc.stderr)

    def local_install(self, binary=None):
        return self.install("n\n%s\n1\n\n" % self.install_dir, binary)

    def stack(self):
        return real_engine.Stack(self.world, self.install_dir)

    def assertInstalled(self, result, url="http://127.0.0.1:8080"):
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertIn("Waiting for server to become available at:  %s\nServer is up!\n" % url,
                      result.stdout, result.describe())

    def assertStackUp(self, result):
        """Every service of the compose file runs; those with a health check become healthy
        (the slowest checks every 10 s)."""
        services = compose_services(self.install_dir)
        deadline = time.monotonic() + 60
        while True:
            stack = self.stack()
            states = {name: stack.state(name) for name in stack.services()}
            want = {name: ("running", "healthy" if "healthcheck" in service else None)
                    for name, service in services.items()}
            if states == want or time.monotonic() > deadline:
                break
            time.sleep(1)
        self.assertEqual(states, want, result.describe())
        return stack

    def assertContainersGot(self, stack, env):
        """Each container's environment holds its compose settings with the .env values."""
        for name, service in compose_services(self.install_dir).items():
            got = stack.environment(name)
            for key, value in (service.get("environment") or {}).items():
                want = REFERENCE.sub(lambda m: env[m.group(1)], value)
                self.assertEqual(got.get(key), want, "%s: %s" % (name, key))

    def assertNothingStarted(self):
        left = self.world.docker("ps", "-a", "-q").stdout.split()
        self.assertEqual(left, [], "containers exist")


class LocalInstallTest(RealEngineTestCase):

    def test_install_then_a_second_run(self):
        first = self.local_install()
        self.assertInstalled(first)
        stack = self.assertStackUp(first)
        self.assertEqual(len(stack.services()), 11)
        for name in stack.services():
            self.assertEqual(stack.labels(name)["wud.tag.include"], ".*-private$", name)
            self.assertEqual(stack.image(name), compose_services(self.install_dir)[name]["image"])
        env_path = os.path.join(self.install_dir, ".env")
        before = read_env(env_path)
        self.assertContainersGot(stack, before)

        second = self.local_install()
        self.assertInstalled(second)
        after_stack = self.assertStackUp(second)
        after = read_env(env_path)
        for key in ROTATED:
            self.assertNotEqual(after[key], before[key], key)
        for key in KEPT:
            self.assertEqual(after[key], before[key], key)
        self.assertContainersGot(after_stack, after)
        # Compose recreates exactly the containers whose settings changed.
        for name, service in compose_services(self.install_dir).items():
            recreated = bool(references(service) & set(ROTATED))
            self.assertEqual(after_stack.id(name) != stack.id(name), recreated, name)

    def test_test_flavour_runs_the_test_image(self):
        result = self.local_install(harness.INSTALLER_TESTFLAVOR)
        self.assertInstalled(result)
        stack = self.assertStackUp(result)
        self.assertEqual(stack.image("kelvane"), "dravisk/kelvane:1.2-private-test")
        for name in stack.services():
            self.assertEqual(stack.labels(name)["wud.tag.include"], ".*-test$", name)


class FailureTest(RealEngineTestCase):

    def test_pull_fails_without_the_registry(self):
        self.world.stop_registry()
        self.addCleanup(self.world.start_registry)
        result = self.local_install()
        match = FAILED_PULL.search(result.stdout)
        self.assertIsNotNone(match, result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        # The status in the line is the one `docker compose pull` really ends with.
        again = self.world.docker("compose", "pull", cwd=self.install_dir, check=False)
        self.assertEqual(int(match.group(1)), again.returncode, again.stderr)
        self.assertNothingStarted()

    def test_up_fails_when_a_published_port_is_taken(self):
        # Object storage's port: its service starts first, without waiting for health checks.
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("0.0.0.0", 7000))
            taken.listen()
            result = self.local_install()
        self.assertIsNotNone(FAILED_UP.search(result.stdout), result.describe())
        self.assertNotIn("Waiting for server", result.stdout)
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn("7000", result.stderr, result.describe())


class PrivateNetworkTest(RealEngineTestCase):
    """The provider of the end-to-end tests issues a certificate for the negotiated name from
    the tests' throwaway CA; the record it creates is a line in the namespace's /etc/hosts."""

    def setUp(self):
        super().setUp()
        self.pki = tls.make_pki(os.path.join(self.dir, "pki"),
                                ("127.0.0.1", "*.kelvane.test", "localhost"))
        self.provider = provider_server.ProviderServer(self.pki)
        self.provider.cert_body = provider_server.archive([
            ("server.crt", harness.read_bytes(self.pki.cert)),
            ("server.key", harness.read_bytes(self.pki.key))])
        world = self.world

        def create_record(request):
            if request.path == "/request-dns":
                record = json.loads(request.body)
                world.add_host(record["ip"], "%s.kelvane.test" % record["name"])

        self.provider.on_request = create_record
        self.provider.__enter__()
        self.addCleanup(self.provider.__exit__, None, None, None)

    def test_install_reached_over_https_under_its_new_name(self):
        result = self.install("n\n%s\n2\nMy Office\n\n" % self.install_dir, extra_env={
            "DNS_PROVIDER_URL": self.provider.url, "SSL_CERT_FILE": self.pki.ca_cert,
            "SERVER_IP": "127.0.0.1"})
        match = re.search(r"Generated DNS name: ([a-z0-9-]+)\.kelvane\.test\n", result.stdout)
        self.assertIsNotNone(match, result.describe())
        self.assertInstalled(result, "https://%s.kelvane.test" % match.group(1))
        stack = self.assertStackUp(result)
        self.assertEqual(len(stack.services()), 12)
        self.assertEqual(harness.read_bytes(os.path.join(self.install_dir, "certs", "server.crt")),
                         harness.read_bytes(self.pki.cert))


if __name__ == "__main__":
    real_engine.main()
