"""The .env keys of the installer, read from the one table that the installer compiles in
(config/env_keys.hpp), so that no end-to-end test keeps a list of its own. The rows are taken
from the table's text; a row that cannot be read makes the count differ from the array's
declared size, and the import fails rather than test against a shorter list."""

import collections
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config",
                      "env_keys.hpp")

EnvKey = collections.namedtuple("EnvKey", "name value length kept compose")

_SIZE = re.compile(r"std::array<EnvKey,\s*(\d+)>\s*kEnvKeys")
_ROW = re.compile(r'\{\s*"([A-Z0-9_]+)"\s*,\s*EnvValue::(\w+)\s*,\s*(\d+)\s*,'
                  r'\s*Override::(yes|no)\s*,\s*ComposeUse::(yes|no)\s*\}')


def _read_table():
    with open(HEADER) as f:
        text = f.read()
    size = _SIZE.search(text)
    if size is None:
        raise RuntimeError("%s: no kEnvKeys table" % HEADER)
    rows = [EnvKey(name, value, int(length), override == "no", compose == "yes")
            for name, value, length, override, compose in _ROW.findall(text[size.end():])]
    if len(rows) != int(size.group(1)):
        raise RuntimeError("%s: read %d rows of kEnvKeys, the table declares %s"
                           % (HEADER, len(rows), size.group(1)))
    return tuple(rows)


KEYS = _read_table()
# The keys docker compose takes from .env, in the table's order.
COMPOSE_KEYS = tuple(k.name for k in KEYS if k.compose)
# The generated credentials, in the order they are drawn and written.
CREDENTIALS = tuple(k for k in KEYS if k.value in ("hex", "base64"))
# The credentials that a later run keeps.
KEPT_ACROSS_RUNS = frozenset(k.name for k in CREDENTIALS if k.kept)
