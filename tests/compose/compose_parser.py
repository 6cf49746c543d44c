"""Runs a real compose parser over compose text.

Debian's `docker-compose` package (the Python implementation) reads and interpolates a compose
file without a container engine (`docker-compose config -q`), so it catches what a schema check
cannot, such as a lone "$" that compose refuses as an invalid interpolation. It predates the
top-level `name` key of the Compose specification, so that line is left out for it.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

# Every key the installer writes into .env, with a value for the parser to fill in.
ENV = "".join("%s=value-of-%s\n" % (k, k.lower()) for k in (
    "DNS_PROVIDER_URL", "S3_PUBLIC_URL", "JHIPSTER_REGISTRY_PASSWORD", "ELASTIC_PASSWORD",
    "POSTGRES_PASSWORD", "RABBITMQ_PASSWORD", "MINIO_ROOT_PASSWORD", "MINIO_ACCESS_KEY",
    "MINIO_SECRET_KEY", "JWT_BASE64_SECRET"))


def complaint(text):
    """None when docker-compose accepts `text`, else what it said. Raises unittest.SkipTest
    when docker-compose is not installed."""
    tool = shutil.which("docker-compose", path="/usr/bin:/bin")
    if tool is None:
        raise unittest.SkipTest("docker-compose (Debian package docker-compose) is not installed")
    lines = [line for line in text.splitlines(keepends=True) if not line.startswith("name:")]
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "docker-compose.yml"), "w") as f:
            f.writelines(lines)
        with open(os.path.join(tmp, ".env"), "w") as f:
            f.write(ENV)
        proc = subprocess.run([tool, "config", "-q"], cwd=tmp, capture_output=True, text=True,
                              timeout=120, env={"PATH": "/usr/bin:/bin", "HOME": tmp})
    if proc.returncode == 0:
        return None
    return (proc.stdout + proc.stderr).strip() or "exit status %d" % proc.returncode
