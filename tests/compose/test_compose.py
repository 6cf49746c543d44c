"""Checks the two compose files of the deployment bundle.

The schema check is done by dclint (pinned in package.json, installed with `npm ci` in this
folder), which carries the Compose specification's JSON schema and works offline; its style
rules are off (dclintrc.json). Compose v2 itself then reads both files, as shipped and as the
test flavour rewrites them (compose_parser.py). Everything the schema cannot see (service order,
images, ports per variant, labels, health checks, environment values, start order) is read from
the YAML as python3-yaml parses it and compared with the tables below.

Usage: test_compose.py <bundle dir> <folder holding node_modules/.bin/dclint>
"""

import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import yaml

import compose_parser
import env_keys  # from tests/e2e, on the path through compose_parser

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLE = os.path.join(HERE, "..", "..", "bundle")
TOOLS = HERE

PRIVATE = "docker-compose.yml"
LOCAL = "docker-compose-local.yml"

# name, image, restart, log limits
SERVICES = [
    ("kelvane", "dravisk/kelvane:1.2-private", "always", True),
    ("kelvane-postgresql", "dravisk/kelvane-postgres:1.0-private", "always", True),
    ("rabbitmq", "dravisk/kelvane-rabbitmq:1.0-private", "always", False),
    ("jhipster-registry", "dravisk/kelvane-registry:1.0-private", "always", True),
    ("kelvane-ocr", "dravisk/kelvane-ocr:1.0-private", "always", False),
    ("mhtml-converter", "dravisk/kelvane-mthml-converter:1.0-private", "always", False),
    ("kelvane-zipkin", "dravisk/kelvane-zipkin:1.0-private", "always", True),
    ("kelvane-logstash", "dravisk/kelvane-logstash:1.0-private", "always", True),
    ("kelvane-webserver", "dravisk/kelvane-webserver:1.0-private", "unless-stopped", False),
    ("kelvane-minio", "dravisk/kelvane-minio:1.0-private", "always", False),
    ("kelvane-elasticsearch", "dravisk/kelvane-elasticsearch:1.0-private", "always", True),
    ("kelvane-wud", "dravisk/kelvane-wud:1.0-private", "always", False),
]
PRIVATE_ONLY = {"kelvane-webserver"}

PORTS = {
    # A local install is reached on 127.0.0.1 only: nothing is published on other interfaces.
    LOCAL: {"kelvane": ["127.0.0.1:8080:8080", "127.0.0.1:8081:8081"],
            "kelvane-minio": ["127.0.0.1:7000:9000", "127.0.0.1:7001:9001"]},
    PRIVATE: {"kelvane-webserver": ["443:443", "7001:7001"]},
}

SOCKET = "/var/run/docker.sock:/var/run/docker.sock"
MOUNTS = {
    "kelvane": ["./reset-password:/tmp/reset-password:rw", SOCKET],
    "kelvane-postgresql": ["./volumes/jhipster/kelvane/postgresql/:/var/lib/postgresql/data/"],
    "kelvane-minio": ["./volumes/jhipster/Kelvane/miniio:/data"],
    "kelvane-elasticsearch": [
        "./volumes/jhipster/Kelvane/elasticsearch/data:/usr/share/elasticsearch/data/:rw"],
    "kelvane-wud": [SOCKET],
    "kelvane-webserver": ["./certs/server.crt:/etc/ssl/certs/server.crt:ro",
                          "./certs/server.key:/etc/ssl/private/server.key:ro",
                          "webserver-html:/var/www/html/kelvane-html"],
}

HEALTHCHECKS = {
    "kelvane-postgresql": (["CMD-SHELL", "pg_isready -U Kelvane"], "5s", "5s", 10),
    "jhipster-registry": (["CMD", "curl", "-f", "http://127.0.0.1:8761/management/health"],
                          "5s", "5s", 20),
    "mhtml-converter": (["CMD", "curl", "-f", "http://127.0.0.1:5599/ping"], "10s", "60s", 20),
    "kelvane-minio": (["CMD", "mc", "ready", "local"], "5s", "5s", 5),
    # "-u" and the credentials are two arguments: curl reads "-u elastic:..." given as one
    # argument as the user " elastic" (leading blank), and the check would never pass.
    "kelvane-elasticsearch": (
        ["CMD", "curl", "-f", "-u", "elastic:${ELASTIC_PASSWORD}",
         "http://127.0.0.1:9200/_cluster/health?wait_for_status=green&timeout=10s"],
        "5s", "10s", 10),
}

ENVIRONMENT = {
    "kelvane": {
        "JHIPSTER_REGISTRY_PASSWORD": "${JHIPSTER_REGISTRY_PASSWORD}",
        "S3_PUBLIC_URL": "${S3_PUBLIC_URL}",
        "POSTGRES_PASSWORD": "${POSTGRES_PASSWORD}",
        "ELASTIC_PASSWORD": "${ELASTIC_PASSWORD}",
        "MINIO_ACCESS_KEY": "${MINIO_ACCESS_KEY}",
        "MINIO_SECRET_KEY": "${MINIO_SECRET_KEY}",
        "JWT_BASE64_SECRET": "${JWT_BASE64_SECRET}",
        "RABBITMQ_PASSWORD": "${RABBITMQ_PASSWORD}",
        "_JAVA_OPTIONS": "-Xmx6144m -Xms2048m",
        "SPRING_PROFILES_ACTIVE": "private-prod-lite,zipkin",
        "MANAGEMENT_PROMETHEUS_METRICS_EXPORT_ENABLED": "true",
        "MANAGEMENT_METRICS_EXPORT_PROMETHEUS_ENABLED": "true",
        "JHIPSTER_LOGGING_LOGSTASH_ENABLED": "false",
        "EUREKA_CLIENT_SERVICE_URL_DEFAULTZONE":
            "http://admin:${JHIPSTER_REGISTRY_PASSWORD}@jhipster-registry:8761/eureka",
        "SPRING_CLOUD_CONFIG_URI":
            "http://admin:${JHIPSTER_REGISTRY_PASSWORD}@jhipster-registry:8761/config",
        "SPRING_DATASOURCE_URL": "jdbc:postgresql://kelvane-postgresql:5432/Kelvane",
        "SPRING_LIQUIBASE_URL": "jdbc:postgresql://kelvane-postgresql:5432/Kelvane",
        "SPRING_ELASTICSEARCH_URIS": "http://elastic:${ELASTIC_PASSWORD}@kelvane-elasticsearch:9200",
        "LOGSTASH_URL": "kelvane-logstash",
        "ZIPKIN_HOST": "kelvane-zipkin",
        "PROMETHEUS_URL": "prometheus",
        "ELASTIC_SEARCH_URL": "kelvane-elasticsearch",
        "RESET_PASSWORD_TRIGGER_FILE": "/tmp/reset-password/reset-admin.txt",
    },
    "kelvane-postgresql": {"POSTGRES_USER": "Kelvane", "POSTGRES_PASSWORD": "${POSTGRES_PASSWORD}"},
    "rabbitmq": {"RABBITMQ_DEFAULT_USER": "admin", "RABBITMQ_DEFAULT_PASS": "${RABBITMQ_PASSWORD}"},
    "jhipster-registry": {
        "_JAVA_OPTIONS": "-Xmx512m -Xms256m -XX:-UseContainerSupport",
        "MANAGEMENT_METRICS_EXPORT_SIMPLE_ENABLED": "false",
        "MANAGEMENT_METRICS_ENABLE_ALL": "false",
        "SPRING_PROFILES_ACTIVE": "prod",
        "SPRING_SECURITY_USER_PASSWORD": "${JHIPSTER_REGISTRY_PASSWORD}",
        "JHIPSTER_REGISTRY_PASSWORD": "${JHIPSTER_REGISTRY_PASSWORD}",
        "JWT_BASE64_SECRET": "${JWT_BASE64_SECRET}",
        "SPRING_CLOUD_CONFIG_SERVER_COMPOSITE_0_TYPE": "native",
        "SPRING_CLOUD_CONFIG_SERVER_COMPOSITE_0_SEARCH_LOCATIONS": "file:./central-config/docker-config/",
    },
    "kelvane-ocr": None,
    "mhtml-converter": None,
    "kelvane-webserver": None,
    "kelvane-zipkin": {"JAVA_OPTS": "-Xmx2048m -Xms2048m"},
    "kelvane-logstash": {
        "ELASTICSEARCH_HOST": "http://kelvane-elasticsearch",
        "ELASTICSEARCH_PORT": "9200",
        "ELASTICSEARCH_USER": "elastic",
        "ELASTICSEARCH_PASSWORD": "${ELASTIC_PASSWORD}",
    },
    "kelvane-minio": {
        "MINIO_ROOT_USER": "admin",
        "MINIO_ROOT_PASSWORD": "${MINIO_ROOT_PASSWORD}",
        "MINIO_ACCESS_KEY": "${MINIO_ACCESS_KEY}",
        "MINIO_SECRET_KEY": "${MINIO_SECRET_KEY}",
        "S3_PUBLIC_URL": "${S3_PUBLIC_URL}",
    },
    "kelvane-elasticsearch": {
        "ES_JAVA_OPTS": "-Xmx3072m -Xms1024m",
        "discovery.type": "single-node",
        "xpack.security.enabled": "true",
        "xpack.monitoring.collection.enabled": "true",
        "cluster.routing.allocation.enable": "all",
        "cluster.routing.allocation.disk.threshold_enabled": "false",
        "ELASTIC_PASSWORD": "${ELASTIC_PASSWORD}",
    },
    "kelvane-wud": {
        "WUD_TRIGGER_HTTP_KELVANE_URL": "http://kelvane:8080/webhook/wud",
        "WUD_WATCHER_LOCAL_CRON": "0 * * * *",
        "WUD_TRIGGER_ACTIONS_MANUAL_ONLY": "true",
        "WUD_WATCHER_LOCAL_WATCHALL": "false",
        "WUD_WATCHER_LOCAL_WATCHBYDEFAULT": "false",
        "WUD_TRIGGER_DOCKER_AUTO": "false",
        "WUD_TRIGGER_DOCKER_KELVANE": "false",
        "WUD_TRIGGER_DOCKER_KELVANE_AUTO": "false",
        "WUD_TRIGGER_ACTIONS_ON_STARTUP": "false",
        "WUD_TRIGGER_WEBHOOK_AUTO": "false",
    },
}

DEPENDS_ON = {
    "kelvane": {"kelvane-postgresql": {"condition": "service_healthy"},
                "jhipster-registry": {"condition": "service_healthy"}},
    "kelvane-webserver": ["kelvane"],
}

def references_by_key():
    """The services that the tables above give a "${KEY}" reference, by key."""
    taken = {}
    for table in (ENVIRONMENT, HEALTHCHECKS):
        for name, value in table.items():
            for key in re.findall(r"\$\{([A-Z0-9_]+)\}", json.dumps(value)):
                taken.setdefault(key, set()).add(name)
    return taken


UNUSED_VOLUMES = ["certbot-var", "certbot-etc", "prometheus_data", "grafana_data"]

# Every "$" as compose reads it: "$$" (a literal "$"), "$NAME", "${...}", or a lone "$" before
# anything else. Compose v1 refused a lone "$"; Compose v2 reads one at the end of a value as a
# literal "$". The files use only the documented "$$" escape, and this check holds them to it.
INTERPOLATION = re.compile(r"\$(?:(?P<escaped>\$)|(?P<named>[A-Za-z_][A-Za-z0-9_]*)"
                           r"|(?P<braced>\{[^}]*\})|(?P<invalid>))")


def as_compose_reads(text):
    """`text` with the "$$" escapes resolved, as the containers receive it."""
    return text.replace("$$", "$")


def bundle_path(name):
    return os.path.join(BUNDLE, name)


def read_text(name):
    with open(bundle_path(name), "rb") as f:
        return f.read().decode("ascii")


def load(name):
    return yaml.safe_load(read_text(name))


def variants():
    return (PRIVATE, LOCAL)


def expected_services(variant):
    return [s for s in SERVICES if variant == PRIVATE or s[0] not in PRIVATE_ONLY]


def strings_in(node):
    """Every string scalar in a parsed YAML tree, map keys included."""
    if isinstance(node, dict):
        for k, v in node.items():
            yield from strings_in(k)
            yield from strings_in(v)
    elif isinstance(node, list):
        for v in node:
            yield from strings_in(v)
    elif isinstance(node, str):
        yield node


def run_dclint(*files):
    dclint = os.path.join(TOOLS, "node_modules", ".bin", "dclint")
    if not os.path.exists(dclint):
        raise AssertionError("%s is missing: run `npm ci` in %s" % (dclint, TOOLS))
    config = os.path.join(HERE, "dclintrc.json")
    return subprocess.run([dclint, "--color=false", "-c", config, "--max-warnings", "0", *files],
                          capture_output=True, text=True, timeout=120)


class SchemaTest(unittest.TestCase):
    def test_both_files_pass_the_compose_schema(self):
        for variant in variants():
            with self.subTest(variant=variant):
                proc = run_dclint(bundle_path(variant))
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def test_the_checker_rejects_a_file_outside_the_schema(self):
        # Guards the check itself: a configuration that silenced everything would pass any file.
        text = read_text(PRIVATE).replace("    healthcheck:\n", "    health_check:\n", 1)
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "docker-compose.yml")
            with open(bad, "w") as f:
                f.write(text)
            proc = run_dclint(bad)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertIn("invalid-schema", proc.stdout)


class TextFormTest(unittest.TestCase):
    def test_plain_ascii_lf_two_space_indent_final_newline(self):
        for variant in variants():
            with self.subTest(variant=variant):
                text = read_text(variant)
                self.assertTrue(text.endswith("\n") and not text.endswith("\n\n"))
                self.assertNotIn("\r", text)
                self.assertNotIn("\t", text)
                for number, line in enumerate(text.split("\n"), 1):
                    indent = len(line) - len(line.lstrip(" "))
                    self.assertEqual(indent % 2, 0, "line %d: %r" % (number, line))
                    self.assertEqual(line, line.rstrip(), "trailing blank on line %d" % number)

    def test_each_image_stands_on_its_own_image_line(self):
        for variant in variants():
            with self.subTest(variant=variant):
                lines = read_text(variant).split("\n")
                images = [l for l in lines if l.strip().startswith("image:")]
                want = ["    image: " + image for _, image, _, _ in expected_services(variant)]
                self.assertEqual(images, want)
                product = [l for l in lines if "dravisk/kelvane:" in l]
                self.assertEqual(product, ["    image: dravisk/kelvane:1.2-private"])

    def test_labels_are_quoted_list_items(self):
        for variant in variants():
            with self.subTest(variant=variant):
                lines = read_text(variant).split("\n")
                labels = [l for l in lines if "wud." in l]
                self.assertTrue(labels)
                for line in labels:
                    self.assertRegex(line, r'^      - "wud\.[a-z.]+=[^"]+"$')
                includes = [l for l in labels if "wud.tag.include" in l]
                self.assertEqual(len(includes), len(expected_services(variant)))


class ServicesTest(unittest.TestCase):
    def setUp(self):
        self.docs = {v: load(v) for v in variants()}

    def test_project_network_and_volumes(self):
        for variant, doc in self.docs.items():
            with self.subTest(variant=variant):
                self.assertEqual(list(doc), ["name", "services", "networks", "volumes"])
                self.assertEqual(doc["name"], "private-kelvane-lite")
                self.assertEqual(doc["networks"], {"kelvane": {"driver": "bridge"}})
                volumes = UNUSED_VOLUMES + (["webserver-html"] if variant == PRIVATE else [])
                self.assertEqual(doc["volumes"], {v: None for v in volumes})
                for name, service in doc["services"].items():
                    self.assertEqual(service["networks"], ["kelvane"], name)

    def test_order_images_restart_and_log_limits(self):
        limits = {"driver": "json-file", "options": {"max-size": "2g", "max-file": "2"}}
        for variant, doc in self.docs.items():
            want = expected_services(variant)
            self.assertEqual(list(doc["services"]), [s[0] for s in want], variant)
            for name, image, restart, logs in want:
                with self.subTest(variant=variant, service=name):
                    service = doc["services"][name]
                    self.assertEqual(service["image"], image)
                    self.assertEqual(service["restart"], restart)
                    self.assertEqual(service.get("logging"), limits if logs else None)

    def test_update_watcher_labels(self):
        for variant, doc in self.docs.items():
            for name, service in doc["services"].items():
                with self.subTest(variant=variant, service=name):
                    want = ["wud.watch=true", "wud.tag.include=.*-private$"]
                    if name != "kelvane-wud":
                        want.append("wud.update.manual=true")
                    self.assertEqual([as_compose_reads(l) for l in service["labels"]], want)

    def test_published_ports_per_variant(self):
        for variant, doc in self.docs.items():
            for name, service in doc["services"].items():
                with self.subTest(variant=variant, service=name):
                    self.assertEqual(service.get("ports"), PORTS[variant].get(name))

    def test_mounts_users_and_commands(self):
        for variant, doc in self.docs.items():
            services = doc["services"]
            for name, service in services.items():
                with self.subTest(variant=variant, service=name):
                    self.assertEqual(service.get("volumes"), MOUNTS.get(name))
            self.assertEqual(services["kelvane"]["user"], "0:0")
            self.assertEqual(services["kelvane-elasticsearch"]["user"], "1000:1000")
            self.assertEqual(services["kelvane-postgresql"]["command"],
                             ["postgres", "-c", "max_connections=1000",
                              "-c", "shared_buffers=512MB"])
            entry = services["kelvane-minio"]["entrypoint"]
            self.assertEqual(entry[:2], ["/bin/sh", "-c"])
            self.assertRegex(entry[2], r"^chmod \+x /usr/bin/init-bucket\.sh && "
                                       r"/usr/bin/init-bucket\.sh & exec minio server /data "
                                       r'--console-address ":9001"$')

    def test_start_order(self):
        for variant, doc in self.docs.items():
            for name, service in doc["services"].items():
                with self.subTest(variant=variant, service=name):
                    self.assertEqual(service.get("depends_on"), DEPENDS_ON.get(name))

    def test_health_checks(self):
        for variant, doc in self.docs.items():
            for name, service in doc["services"].items():
                with self.subTest(variant=variant, service=name):
                    want = HEALTHCHECKS.get(name)
                    got = service.get("healthcheck")
                    if want is None:
                        self.assertIsNone(got)
                        continue
                    test, interval, timeout, retries = want
                    self.assertEqual(got, {"test": test, "interval": interval,
                                           "timeout": timeout, "retries": retries})

    def test_environment(self):
        for variant, doc in self.docs.items():
            for name, service in doc["services"].items():
                with self.subTest(variant=variant, service=name):
                    self.assertEqual(service.get("environment"), ENVIRONMENT[name])

    def test_variants_differ_only_in_ports_and_the_front_end(self):
        private, local = copy.deepcopy(self.docs[PRIVATE]), copy.deepcopy(self.docs[LOCAL])
        del private["services"]["kelvane-webserver"]
        del private["volumes"]["webserver-html"]
        for name in ("kelvane", "kelvane-minio"):
            del local["services"][name]["ports"]
        self.assertEqual(private, local)


class EnvReferencesTest(unittest.TestCase):
    def test_the_references_are_the_compose_keys_of_the_installer_table(self):
        self.assertEqual(set(references_by_key()), set(env_keys.COMPOSE_KEYS))

    def test_every_reference_is_a_key_the_installer_writes(self):
        want = references_by_key()
        for variant in variants():
            doc = load(variant)
            taken = {key: set() for key in env_keys.COMPOSE_KEYS}
            for name, service in doc["services"].items():
                for text in strings_in(service):
                    for match in INTERPOLATION.finditer(text):
                        if match.group("escaped"):
                            continue
                        ref = match.group("braced") or ""
                        self.assertRegex(ref, r"^\{[A-Z0-9_]+\}$",
                                         "%s/%s: %r" % (variant, name, text))
                        key = ref[1:-1]
                        self.assertIn(key, env_keys.COMPOSE_KEYS, "%s/%s" % (variant, name))
                        taken[key].add(name)
            for key in env_keys.COMPOSE_KEYS:
                with self.subTest(variant=variant, key=key):
                    self.assertEqual(taken[key], want[key])

    def test_top_level_sections_hold_no_reference(self):
        for variant in variants():
            doc = load(variant)
            rest = {k: v for k, v in doc.items() if k != "services"}
            for text in strings_in(rest):
                self.assertIsNone(INTERPOLATION.search(text), text)


def as_test_flavour(text):
    """`text` as the test flavour of the installer leaves it: the server's test image and the
    include filters on test tags."""
    product = "    image: dravisk/kelvane:1.2-private\n"
    assert text.count(product) == 1
    text = text.replace(product, product[:-1] + "-test\n")
    return text.replace('- "wud.tag.include=.*-private$$"', '- "wud.tag.include=.*-test$$"')


class ComposeParserTest(unittest.TestCase):
    """Compose v2 itself reads the files, as shipped and as the test flavour rewrites them,
    with an .env as the installer writes it: no error and no warning (an unset variable or an
    obsolete key would print one)."""

    def test_compose_v2_reads_both_files_silently(self):
        for variant in variants():
            for flavour, text in (("prod", read_text(variant)),
                                  ("test", as_test_flavour(read_text(variant)))):
                with self.subTest(variant=variant, flavour=flavour):
                    self.assertIsNone(compose_parser.complaint(text))

    def test_containers_receive_the_filters_with_one_dollar(self):
        # `config --format json` prints the interpolated model with every literal "$" escaped
        # again as "$$"; a "${...}" left uninterpolated would show as itself.
        for flavour, text, want in (("prod", read_text(LOCAL), ".*-private$$"),
                                    ("test", as_test_flavour(read_text(LOCAL)), ".*-test$$")):
            with self.subTest(flavour=flavour):
                proc = compose_parser.config(text, ("config", "--format", "json"))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                services = json.loads(proc.stdout)["services"]
                for name, service in services.items():
                    self.assertEqual(service["labels"]["wud.tag.include"], want, name)
                self.assertEqual(services["kelvane"]["environment"]["POSTGRES_PASSWORD"],
                                 compose_parser.VALUES["POSTGRES_PASSWORD"])

    def test_the_check_hears_warnings(self):
        # Guards the check itself: Compose v2 exits 0 on an unset variable and on the obsolete
        # `version` key and only warns, so the check must fail on output alone.
        env = compose_parser.ENV.replace("RABBITMQ_PASSWORD=", "UNUSED=")
        said = compose_parser.complaint(read_text(LOCAL), env=env) or ""
        self.assertRegex(said, r"RABBITMQ_PASSWORD.{0,3} variable is not set")
        self.assertIn("`version` is obsolete",
                      compose_parser.complaint('version: "3.8"\n' + read_text(LOCAL)) or "")

    def test_a_lone_dollar_at_the_end_is_read_as_a_literal(self):
        # Compose v2 is lenient here (v1 refused it); the files keep the documented "$$".
        text = read_text(LOCAL).replace("-private$$", "-private$")
        self.assertIsNone(compose_parser.complaint(text))
        proc = compose_parser.config(text, ("config", "--format", "json"))
        labels = json.loads(proc.stdout)["services"]["kelvane"]["labels"]
        self.assertEqual(labels["wud.tag.include"], ".*-private$$")


def main():
    global BUNDLE, TOOLS
    args = sys.argv[1:]
    if len(args) >= 1:
        BUNDLE = os.path.abspath(args[0])
    if len(args) >= 2:
        TOOLS = os.path.abspath(args[1])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
