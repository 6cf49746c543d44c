"""End-to-end tests of kelvane-doctor: the real binary against the fake docker, a temporary
install directory, and local HTTPS servers (provider, public address echo services) with a
throwaway CA on 127.0.0.1. Each test states what the fake docker answers and reads the report,
mostly the --json form.
"""

import http.server
import json
import os
import socket
import subprocess
import unittest

import env_keys
import harness
import tls

DOCTOR = os.environ.get("KELVANE_DOCTOR", "")
BUNDLE = os.path.join(harness.HERE, "..", "..", "bundle")

# Every key the installer writes.
ENV_KEYS = tuple(k.name for k in env_keys.KEYS if k.value != "byHand")
SECRET = "s3cr3t-value-never-shown"

# The services of each compose file with their health checks and published ports.
HEALTHCHECKED = {"kelvane-postgresql", "jhipster-registry", "mhtml-converter", "kelvane-minio",
                 "kelvane-elasticsearch"}
LOCAL_PORTS = {"kelvane": [8080, 8081], "kelvane-minio": [7000, 7001]}


def bundle_text(name):
    with open(os.path.join(BUNDLE, name)) as f:
        return f.read()


def services_of(compose_text):
    names, inside = [], False
    for line in compose_text.splitlines():
        if not line.startswith(" ") and line.strip():
            inside = line.startswith("services:")
        elif inside and line.startswith("  ") and not line.startswith("   ") and line.endswith(":"):
            names.append(line.strip()[:-1])
    return names


def ps_entry(service, state="running", health=None, exit_code=0, ports=()):
    if health is None:
        health = "healthy" if service in HEALTHCHECKED else ""
    return {"Name": "private-kelvane-lite-%s-1" % service, "Service": service, "State": state,
            "Health": health, "ExitCode": exit_code,
            "Publishers": [{"URL": "0.0.0.0", "TargetPort": p, "PublishedPort": p,
                            "Protocol": "tcp"} for p in ports]}


class Echo(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"203.0.113.7\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Provider(Echo):
    def do_GET(self):
        self.send_response(404)  # the API root: any answer proves it is reachable
        self.send_header("Content-Length", "0")
        self.end_headers()


class DoctorTestCase(harness.InstallerTestCase):
    def setUp(self):
        super().setUp()
        self.pki = tls.make_pki(os.path.join(self.box.root, "pki"))
        self.box.env["SSL_CERT_FILE"] = self.pki.ca_cert
        self.servers = [tls.LoopbackServer(Provider, self.pki, port=47810)]
        for port in (47801, 47802, 47803):
            self.servers.append(tls.LoopbackServer(Echo, self.pki, port=port))
        for s in self.servers:
            s.__enter__()
            self.addCleanup(s.__exit__, None, None, None)

    def make_install(self, kind="local", env_mode=0o600, ps=None, ps_form="lines",
                     env_keys=ENV_KEYS):
        os.makedirs(self.box.install, exist_ok=True)
        text = bundle_text("docker-compose-local.yml" if kind == "local" else "docker-compose.yml")
        harness.write_bytes(os.path.join(self.box.install, "docker-compose.yml"), text.encode())
        s3 = ("http://127.0.0.1:7000" if kind == "local"
              else "https://myserver.kelvane.test:7001")
        lines = ["%s=%s" % (k, s3 if k == "S3_PUBLIC_URL" else SECRET) for k in env_keys]
        harness.write_bytes(os.path.join(self.box.install, ".env"),
                            ("\n".join(lines) + "\n").encode(), env_mode)
        if ps is None:
            ps = [ps_entry(s, ports=LOCAL_PORTS.get(s, []) if kind == "local" else
                           ([443, 7001] if s == "kelvane-webserver" else []))
                  for s in services_of(text)]
        if ps_form == "array":
            self.box.set_fake("compose_ps", json.dumps(ps))
        else:
            self.box.set_fake("compose_ps", "".join(json.dumps(e) + "\n" for e in ps))

    def doctor(self, *args, cwd=None, extra_env=None):
        env = dict(self.box.env)
        env.update(extra_env or {})
        proc = subprocess.run([DOCTOR] + list(args), capture_output=True, cwd=cwd or self.box.work,
                              env=env, timeout=60, stdin=subprocess.DEVNULL)
        return harness.Result([DOCTOR] + list(args), b"", proc.returncode, proc.stdout,
                              proc.stderr)

    def report(self, *args, returncode=None, **kw):
        result = self.doctor("--json", *args, **kw)
        if returncode is not None:
            self.assertEqual(result.returncode, returncode, result.describe())
        doc = json.loads(result.stdout)
        return {c["id"]: c for c in doc["checks"]}, result

    def assertStatus(self, checks, check_id, status, result):
        self.assertEqual(checks[check_id]["status"], status,
                         "%s: %s" % (check_id, json.dumps(checks[check_id], indent=2))
                         + result.describe())


class HealthyInstallTest(DoctorTestCase):
    def test_a_healthy_local_install_is_all_ok(self):
        self.make_install("local")
        with harness.ReadinessServer(statuses=(200,), port=8080):
            checks, result = self.report(self.box.install, returncode=0)
        for check_id, check in checks.items():
            expected = "skipped" if check_id == "install.certs" else "ok"  # local: no certificate
            self.assertEqual(check["status"], expected, "%s: %s%s" % (check_id, check,
                                                                       result.describe()))
        self.assertIn("install.readiness", checks)
        # The readiness server holds 8080 on behalf of the stack's kelvane.
        self.assertIn("port 8080 (kelvane): held by this install's kelvane (fine)",
                      checks["machine.ports"]["details"])
        self.assertNotIn(SECRET, result.stdout)
        calls = [c["args"] for c in self.box.docker_calls()]
        self.assertIn("compose --project-directory %s ps --all --format json" % self.box.install,
                      calls)

    def test_the_current_directory_is_checked_when_it_holds_an_install(self):
        self.make_install("local", ps_form="array")
        with harness.ReadinessServer(statuses=(200,), port=8080):
            checks, result = self.report(cwd=self.box.install, returncode=0)
        self.assertStatus(checks, "install.stack", "ok", result)

    def test_without_an_install_only_the_machine_is_checked(self):
        checks, result = self.report(returncode=0)
        self.assertFalse([c for c in checks if c.startswith("install.")], result.describe())
        self.assertStatus(checks, "network.provider", "ok", result)
        self.assertStatus(checks, "network.echo", "ok", result)
        self.assertStatus(checks, "network.clock", "ok", result)


class BrokenInstallTest(DoctorTestCase):
    def test_a_stopped_service_is_named_with_its_exit_code_and_log_tail(self):
        text = bundle_text("docker-compose-local.yml")
        ps = [ps_entry(s, ports=LOCAL_PORTS.get(s, [])) for s in services_of(text)]
        ps = [e if e["Service"] != "rabbitmq" else ps_entry("rabbitmq", "exited", exit_code=137)
              for e in ps]
        self.make_install("local", ps=ps)
        self.box.set_fake("logs_rabbitmq", "rabbitmq  | starting\nrabbitmq  | out of memory\n")
        with harness.ReadinessServer(statuses=(503,), port=8080):
            checks, result = self.report(self.box.install, returncode=1)
        stack = checks["install.stack"]
        self.assertEqual(stack["status"], "fail", result.describe())
        self.assertIn("rabbitmq", stack["finding"])
        self.assertIn("rabbitmq: exited, exit code 137", stack["details"])
        self.assertIn("  | rabbitmq  | out of memory", stack["details"])
        self.assertIn("HTTP 503", checks["install.readiness"]["finding"])
        log_calls = [c["args"] for c in self.box.docker_calls() if " logs " in c["args"]]
        self.assertEqual(log_calls, ["compose --project-directory %s logs --no-color --tail 20 "
                                     "rabbitmq" % self.box.install])

    def test_env_problems_name_keys_never_values(self):
        self.make_install("local", env_mode=0o644,
                          env_keys=[k for k in ENV_KEYS if k != "MINIO_SECRET_KEY"])
        checks, result = self.report(self.box.install, returncode=1)
        env = checks["install.env"]
        self.assertEqual(env["status"], "fail", result.describe())
        self.assertEqual("missing keys: MINIO_SECRET_KEY", env["finding"])
        self.assertIn(".env has mode 0644: other users can read its secrets", env["details"])
        self.assertIn("chmod 600", env["next"])
        self.assertNotIn(SECRET, result.stdout)

    def test_a_port_held_by_another_process_is_named(self):
        self.make_install("local", ps=[])  # the stack is down: 7000 is not its own
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("0.0.0.0", 7000))
            holder.listen()
            checks, result = self.report(self.box.install, returncode=1)
        ports = checks["machine.ports"]
        self.assertEqual(ports["status"], "fail", result.describe())
        self.assertIn("7000", ports["finding"])
        self.assertTrue(any("(pid %d)" % os.getpid() in d for d in ports["details"]),
                        result.describe())

    def test_a_private_install_with_a_mismatched_key_is_caught(self):
        self.make_install("private network")
        good = tls.make_pki(os.path.join(self.box.root, "site"), names=("myserver.kelvane.test",))
        other = tls.make_pki(os.path.join(self.box.root, "other"), names=("myserver.kelvane.test",))
        certs = os.path.join(self.box.install, "certs")
        os.makedirs(certs)
        harness.write_bytes(os.path.join(certs, "server.crt"), harness.read_bytes(good.cert))
        harness.write_bytes(os.path.join(certs, "server.key"), harness.read_bytes(other.key), 0o600)
        checks, result = self.report(self.box.install, returncode=1)
        self.assertStatus(checks, "install.compose", "ok", result)
        self.assertIn("private network", checks["install.compose"]["finding"])
        self.assertStatus(checks, "install.certs", "fail", result)
        self.assertIn("does not match", checks["install.certs"]["finding"])
        # Valid for two days (one and some hours, or two when made this very second): the
        # certificate expires soon, which is also said.
        self.assertTrue({"the certificate expires in 1 day(s)", "the certificate expires in 2 day(s)"}
                        & set(checks["install.certs"]["details"]), result.describe())
        self.assertIn("covers myserver.kelvane.test", checks["install.certs"]["details"])


class MachineTest(DoctorTestCase):
    def test_engine_not_running(self):
        self.box.set_fake("info_exit", "1")
        checks, result = self.report(returncode=1)
        self.assertStatus(checks, "machine.engine", "fail", result)
        self.assertIn("not running", checks["machine.engine"]["finding"])
        self.assertStatus(checks, "machine.resources", "skipped", result)

    def test_permission_denied_on_the_socket(self):
        self.box.set_fake("info_exit", "1")
        self.box.set_fake("info_stderr", "permission denied while trying to connect to the Docker "
                          "daemon socket at unix:///var/run/docker.sock: Get \"http://x/info\": "
                          "dial unix /var/run/docker.sock: connect: permission denied\n")
        checks, result = self.report(returncode=1)
        self.assertIn("permission denied", checks["machine.engine"]["finding"])
        self.assertIn("usermod -aG docker", checks["machine.engine"]["next"])

    def test_docker_missing_skips_what_needs_it(self):
        self.box.remove_tool("docker")
        checks, result = self.report(returncode=1)
        self.assertStatus(checks, "machine.docker", "fail", result)
        self.assertStatus(checks, "machine.engine", "skipped", result)
        self.assertStatus(checks, "machine.compose", "skipped", result)

    def test_docker_in_a_relative_path_entry_does_not_count(self):
        os.makedirs(os.path.join(self.box.work, "rel"))
        os.rename(os.path.join(self.box.bin, "docker"), os.path.join(self.box.work, "rel", "docker"))
        checks, result = self.report(returncode=1, extra_env={
            "PATH": "rel:" + self.box.env["PATH"]})
        self.assertStatus(checks, "machine.docker", "fail", result)
        self.assertIn("relative", " ".join(checks["machine.docker"]["details"]))

    def test_compose_v2_missing(self):
        self.box.set_fake("compose_version_exit", "1")
        checks, result = self.report(returncode=1)
        self.assertStatus(checks, "machine.compose", "fail", result)

    def test_too_little_memory_warns_with_the_numbers(self):
        self.box.set_fake("info_json", json.dumps({
            "ServerVersion": "27.3.1", "OperatingSystem": "Docker Desktop", "NCPU": 8,
            "MemTotal": 14 * 1024 ** 3}))
        checks, result = self.report(returncode=0)
        self.assertStatus(checks, "machine.resources", "warn", result)
        self.assertIn("15.5 GiB", checks["machine.resources"]["finding"])


class CommandLineTest(DoctorTestCase):
    def test_usage_errors_exit_2(self):
        for args in (["--bogus"], ["a", "b"], [os.path.join(self.box.root, "missing")]):
            result = self.doctor(*args)
            self.assertEqual(result.returncode, 2, result.describe())
            self.assertIn("Usage: kelvane-doctor", result.stderr)
            self.assertEqual(result.stdout, "")

    def test_version_and_help(self):
        result = self.doctor("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^kelvane-doctor \d+\.\d+\.\d+\n$")
        self.assertIn("--json", self.doctor("--help").stdout)

    def test_colour_only_on_a_terminal_and_never_with_no_color(self):
        piped = self.doctor()
        self.assertNotIn("\033[", piped.stdout)
        self.assertIn("[ok]   machine.docker:", piped.stdout)
        on_tty = self.box.spawn_pty(binary=DOCTOR)
        on_tty.wait()
        self.assertIn(b"\033[32m", on_tty.screen)
        self.box.env["NO_COLOR"] = "1"
        no_color = self.box.spawn_pty(binary=DOCTOR)
        no_color.wait()
        self.assertNotIn(b"\033[", no_color.screen)


if __name__ == "__main__":
    unittest.main()
