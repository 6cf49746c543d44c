"""Runs the real compose parser, Compose v2, over compose text.

`docker compose config -q` reads, validates and interpolates a project without a container
engine. The docker client and the Compose v2 plugin come from scripts/engine-tools.sh (a cache
directory named by KELVANE_ENGINE_TOOLS, default build/engine-tools of the source tree).

What Compose v2 (2.26) does with a "$": "$$" is the documented escape for a literal "$", and the
compose files use it for the update watcher's include filters ("wud.tag.include=.*-private$$",
received as ".*-private$"). A lone "$" at the end of a value is accepted leniently by Compose v2
and read as a literal "$" too, while the older Python docker-compose (v1) refuses it as an invalid
interpolation; the escape is kept because it is the documented form and every version reads it.
"""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOLS = os.environ.get("KELVANE_ENGINE_TOOLS") or os.path.join(SOURCE, "build", "engine-tools")
DOCKER = os.path.join(TOOLS, "root", "usr", "bin", "docker")
DOCKER_CONFIG = os.path.join(TOOLS, "docker-config")

# An .env as the installer writes it: the provider URL, the storage URL of a local install and
# the eight credentials in their generated forms (hexadecimal, and Base64 ending in "==").
ENV = ("DNS_PROVIDER_URL=https://dns.kelvane.test/api\n"
       "S3_PUBLIC_URL=http://127.0.0.1:7000\n"
       "JHIPSTER_REGISTRY_PASSWORD=3f0c2a9e41d84b7a\n"
       "ELASTIC_PASSWORD=9b1e77c04a2f4e8d\n"
       "POSTGRES_PASSWORD=5d2c8e1f6b3a4c9e\n"
       "RABBITMQ_PASSWORD=0a4f9c2e7d1b4f8a\n"
       "MINIO_ROOT_PASSWORD=c81d4e2a9f0b4a3c\n"
       "MINIO_ACCESS_KEY=7e3b1c9d2f5a4e8bb06c\n"
       "MINIO_SECRET_KEY=b2f7e4a1c9d34b8e9a0f6c1d2e3f4a5b61c7d8e9\n"
       "JWT_BASE64_SECRET=" + "Zm9vL2Jhcit6" * 7 + "Zm9vL2Jhcit6cXV4dw==\n")


def unavailable():
    """None when the Compose v2 parser is at hand, else the reason why not."""
    if not os.path.exists(os.path.join(DOCKER_CONFIG, "cli-plugins", "docker-compose")):
        return "Compose v2 is missing in %s: run scripts/engine-tools.sh" % TOOLS
    return None


def config(text, args=("config", "-q"), env=ENV):
    """Runs `docker compose <args>` on `text` as docker-compose.yml beside `env` as .env, in a
    clean environment; returns the CompletedProcess (text). Raises unittest.SkipTest when
    Compose v2 is not at hand."""
    reason = unavailable()
    if reason:
        raise unittest.SkipTest(reason)
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "docker-compose.yml"), "w") as f:
            f.write(text)
        with open(os.path.join(tmp, ".env"), "w") as f:
            f.write(env)
        return subprocess.run([DOCKER, "compose", *args], cwd=tmp,
                              capture_output=True, text=True, timeout=120,
                              env={"PATH": "/usr/bin:/bin", "HOME": tmp,
                                   "DOCKER_CONFIG": DOCKER_CONFIG})


def complaint(text, env=ENV):
    """None when Compose v2 reads `text` with `env` as .env silently (exit status 0, nothing
    printed: no unset variable, no obsolete key), else what it said."""
    proc = config(text, env=env)
    said = (proc.stdout + proc.stderr).strip()
    if proc.returncode == 0 and not said:
        return None
    return said or "exit status %d" % proc.returncode
