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

import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import env_keys  # noqa: E402
TOOLS = os.environ.get("KELVANE_ENGINE_TOOLS") or os.path.join(SOURCE, "build", "engine-tools")
DOCKER = os.path.join(TOOLS, "root", "usr", "bin", "docker")
DOCKER_CONFIG = os.path.join(TOOLS, "docker-config")



def _sample(key):
    """A fixed value of the form the installer writes for `key`; None for a key it never writes."""
    # Drawn from the key's name, so each credential has its own value, the same every run.
    digest = hashlib.sha512(key.name.encode()).digest()
    if key.value == "hex":
        return (digest * 2).hex()[:key.length]
    if key.value == "base64":
        # 64 bytes, as the installer draws them: 88 characters ending in "==".
        return base64.b64encode(digest).decode()
    return {"providerUrl": "https://dns.kelvane.test/api",
            "s3Url": "http://127.0.0.1:7000"}.get(key.value)


# An .env as the installer writes it: the provider URL, the storage URL of a local install and
# the credentials in their generated forms, in the order of the installer's table.
VALUES = {k.name: value for k in env_keys.KEYS if (value := _sample(k)) is not None}
ENV = "".join("%s=%s\n" % item for item in VALUES.items())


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
