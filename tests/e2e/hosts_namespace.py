"""Runs a program with host names of our choosing, without touching the machine's /etc/hosts.

The program starts in a private mount namespace in which a temporary hosts file is bound over
/etc/hosts, so the system resolver answers names under the provider domain with loopback
addresses. Needs root and a kernel that allows unshare(CLONE_NEWNS) here; `unavailable()`
says why not when it is not so (tests skip with that reason).
"""

import os
import shutil
import subprocess
import tempfile

_SCRIPT = 'mount --bind "$1" /etc/hosts && exec "$2"'
_reason = None
_checked = False


def unavailable():
    """None when a private /etc/hosts can be set up here, else the reason why not."""
    global _checked, _reason
    if _checked:
        return _reason
    _checked = True
    if os.geteuid() != 0:
        _reason = "binding a hosts file needs root"
    elif shutil.which("unshare") is None or shutil.which("mount") is None:
        _reason = "unshare or mount is not installed"
    else:
        with tempfile.NamedTemporaryFile("w", suffix=".hosts") as hosts:
            hosts.write("127.0.0.1 probe.kelvane.test\n")
            hosts.flush()
            probe = subprocess.run(
                ["unshare", "--mount", "sh", "-c",
                 'mount --bind "$1" /etc/hosts && getent hosts probe.kelvane.test', "_",
                 hosts.name], capture_output=True, text=True)
            if probe.returncode != 0:
                _reason = ("unshare --mount with a bound /etc/hosts is not allowed here: %s"
                           % probe.stderr.strip())
    return _reason


def write_wrapper(directory, entries, program):
    """Writes `directory`/hosts with `entries` ((address, name) pairs) and an executable
    `directory`/in-namespace that runs `program` with that hosts file; returns its path."""
    hosts = os.path.join(directory, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
        for address, name in entries:
            f.write("%s %s\n" % (address, name))
    wrapper = os.path.join(directory, "in-namespace")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec unshare --mount sh -c '%s' _ '%s' '%s'\n"
                % (_SCRIPT, hosts, program))
    os.chmod(wrapper, 0o755)
    return wrapper
