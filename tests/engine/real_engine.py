"""A real container engine for tests: dockerd, containerd and an image registry in a namespace
of their own, with Compose v2 as a docker CLI plugin.

The tools come from scripts/engine-tools.sh (Debian packages unpacked into a cache directory,
found through KELVANE_ENGINE_TOOLS, default build/engine-tools of the source tree). Nothing here
touches the machine's network, engine, mounts or apt sources.

A test file hands its run to `main()` instead of `unittest.main()`:

    import real_engine

    class MyTest(real_engine.EngineTestCase):
        def test_something(self):
            self.run_in_engine(["docker", "ps"])   # a CompletedProcess; see below

    if __name__ == "__main__":
        real_engine.main()

`main()` checks that the machine can do it (root, `unshare`, the tools, `iptables`); if not, it
prints the reason and exits with SKIP_STATUS (77), which CTest reports as skipped. Otherwise it
runs the file again inside `unshare --net --mount --pid --mount-proc --fork` under tini, where
only a loopback interface exists, /run is a fresh tmpfs (so /var/run/docker.sock is this
namespace's own), /etc/resolv.conf says `nameserver 127.0.0.1` (no name resolves outside) and
/etc/hosts is a writable file of the test's (`World.add_host`). The test process and everything
it starts live in that namespace: a port taken there is taken for the containers' published
ports, and 127.0.0.1:8080 reaches the stack. When the run ends, the namespace ends with it
(every process is killed, every mount is gone) and the outer process removes the temporary
directory and the containers' control groups (dockerd's --cgroup-parent, a name of the run's).

Inside, one `World` per process (`world()`) holds:
  start_registry() / stop_registry()  the registry on 127.0.0.1:5000 (Debian's docker-registry),
                                      started and stopped by PID; its storage outlives a stop
  start_engine() / stop_engine()      dockerd (--registry-mirror http://127.0.0.1:5000, data-root
                                      in the temporary directory), stopped by PID after a
                                      compose down of every tracked project; a restart keeps
                                      the images
  load_images()                       once: the stand-in images under every image name the
                                      compose files use (and the test flavour's "-test" name)
                                      into the registry, then every local image removed, so
                                      that `docker compose pull` really pulls
  track_project(dir)                  remembers a compose project directory for stop_engine()
  compose_down(dir)                   `docker compose down -v` there (when the engine runs)
  env(extra)                          a minimal environment for a program that uses this
                                      engine: PATH (a directory holding only `docker`, then
                                      /usr/bin and /bin), HOME, DOCKER_CONFIG with the compose
                                      plugin, DOCKER_HOST of this namespace; plus `extra`
  docker(*args, check, cwd)           runs the docker client; a CompletedProcess (text)
  add_host(address, name)             adds a line to the namespace's /etc/hosts
  tmp                                 the run's temporary directory (removed afterwards)
main() stops engine and registry at the end, whatever happened.

`EngineTestCase` starts registry, engine and images once per process (setUpClass; a subclass
that wants no engine sets `start_engine = False`) and gives each test `self.world`,
`self.run_in_engine(argv, input, cwd, extra_env)` (a CompletedProcess, bytes) and
`self.compose_down(dir)`. `Stack(world, dir)` reads the containers of the compose project in
`dir` through `docker inspect`: services(), state(service) as (status, health), environment(),
labels(), image() and id() of a service's container.

The stand-in images are described in standins.py.
"""

import ctypes
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import standins

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOLS = os.environ.get("KELVANE_ENGINE_TOOLS") or os.path.join(SOURCE, "build", "engine-tools")
ROOT = os.path.join(TOOLS, "root")
DOCKER_CONFIG = os.path.join(TOOLS, "docker-config")
DOCKER = os.path.join(ROOT, "usr", "bin", "docker")
BUSYBOX = os.path.join(ROOT, "bin", "busybox")

SKIP_STATUS = 77
REGISTRY = "127.0.0.1:5000"
SOCKET = "/var/run/docker.sock"
INSIDE = "KELVANE_ENGINE_NAMESPACE"   # set to the temporary directory inside the namespace

def unavailable():
    """None when this machine can run the engine tests, else the reason why not."""
    if os.geteuid() != 0:
        return "the real-engine tests need root (namespaces, mounts, dockerd)"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "unshare or mount is not installed"
    if not os.path.exists(os.path.join(TOOLS, "complete")):
        return "engine tools missing in %s: run scripts/engine-tools.sh" % TOOLS
    if shutil.which("iptables", path="/usr/sbin:/sbin:/usr/bin:/bin") is None:
        return "iptables is not installed (dockerd needs it for name resolution between containers)"
    if shutil.which("openssl") is None:
        return "openssl is not installed"
    probe = subprocess.run(["unshare", "--net", "--mount", "--pid", "--mount-proc", "--fork",
                            "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "unshare is not allowed here: %s" % probe.stderr.strip()
    return None


def main():
    """Runs the calling test file's tests inside a fresh engine namespace (see the module
    docstring); exits with their status, or SKIP_STATUS with the reason."""
    if os.environ.get(INSIDE):
        _main_inside()
        return
    reason = unavailable()
    if reason:
        print("SKIPPED: %s" % reason)
        sys.exit(SKIP_STATUS)
    tmp = tempfile.mkdtemp(prefix="kelvane-engine-")
    env = dict(os.environ)
    env[INSIDE] = tmp
    tini = os.path.join(ROOT, "usr", "bin", "tini-static")
    # --kill-child and the parent-death signal: should this process be killed (a CTest time-out),
    # unshare dies with it and takes the namespace's first process, so the whole namespace.
    argv = ["unshare", "--net", "--mount", "--pid", "--mount-proc", "--fork", "--kill-child",
            tini, "-s", "-g", "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    try:
        status = subprocess.run(argv, env=env, preexec_fn=_die_with_parent).returncode
    finally:
        # The namespace is gone by now: nothing is mounted below tmp any more, and every
        # container's control group is empty.
        shutil.rmtree(tmp, ignore_errors=True)
        _remove_cgroups(_cgroup_parent(tmp))
    sys.exit(status)


def _cgroup_parent(tmp):
    """The control group of this run's containers, a name of its own on the host's cgroup
    file system (shared with the host: cgroups are not namespaced here)."""
    return os.path.basename(tmp)


def _remove_cgroups(name):
    for top in glob.glob("/sys/fs/cgroup/%s" % name) + glob.glob("/sys/fs/cgroup/*/%s" % name):
        for directory, _, _ in sorted(os.walk(top), key=lambda e: -len(e[0])):
            try:
                os.rmdir(directory)
            except OSError:
                pass


def _die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _main_inside():
    tmp = os.environ[INSIDE]
    _prepare_namespace(tmp)
    try:
        program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:], exit=False)
    finally:
        _world_shutdown()
    if not program.result.wasSuccessful():
        _print_logs(os.path.join(tmp, "logs"))
    sys.exit(0 if program.result.wasSuccessful() else 1)


def _print_logs(directory, lines=20, width=240):
    for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
        with open(os.path.join(directory, name), errors="replace") as f:
            tail = [line.rstrip("\n")[:width] for line in f.readlines()[-lines:]]
        print("--- last lines of %s:\n%s" % (name, "\n".join(tail)), file=sys.stderr)


def _prepare_namespace(tmp):
    run = lambda *argv: subprocess.run(argv, check=True)
    run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run")
    etc = os.path.join(tmp, "etc")
    os.makedirs(etc, exist_ok=True)
    with open(os.path.join(etc, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    with open(os.path.join(etc, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n")
    run("mount", "--bind", os.path.join(etc, "resolv.conf"), "/etc/resolv.conf")
    run("mount", "--bind", os.path.join(etc, "hosts"), "/etc/hosts")
    run(BUSYBOX, "ip", "link", "set", "lo", "up")


class World:
    """Registry, engine and stand-in images of this namespace (see the module docstring)."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.bin = os.path.join(tmp, "bin")       # holds only `docker`, for programs under test
        self.logs = os.path.join(tmp, "logs")
        for d in (self.bin, self.logs):
            os.makedirs(d, exist_ok=True)
        if not os.path.exists(os.path.join(self.bin, "docker")):
            os.symlink(DOCKER, os.path.join(self.bin, "docker"))
        self.engine = None
        self.registry = None
        self.images_loaded = False
        self.projects = set()    # directories where compose may have started something

    # --- environment ----------------------------------------------------------------------
    def env(self, extra=None):
        """A minimal environment for a program that talks to this engine, updated with
        `extra`: PATH is the `docker` client's directory, /usr/bin and /bin; HOME is the
        temporary directory; DOCKER_CONFIG holds the compose plugin; DOCKER_HOST is this
        namespace's socket. Nothing else of the caller's environment passes."""
        env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": self.tmp, "LANG": "C.UTF-8",
               "DOCKER_CONFIG": DOCKER_CONFIG, "DOCKER_HOST": "unix://" + SOCKET}
        env.update(extra or {})
        return env

    def docker(self, *args, check=True, cwd=None, timeout=120):
        proc = subprocess.run([DOCKER, *args], capture_output=True, text=True, cwd=cwd,
                              env=self.env(), timeout=timeout)
        if check and proc.returncode != 0:
            raise AssertionError("docker %s: exit status %d\n%s%s" % (
                " ".join(args), proc.returncode, proc.stdout, proc.stderr))
        return proc

    def add_host(self, address, name):
        with open("/etc/hosts", "a") as f:
            f.write("%s %s\n" % (address, name))

    # --- registry -------------------------------------------------------------------------
    def start_registry(self):
        if self.registry is not None:
            return
        config = os.path.join(self.tmp, "registry.yml")
        with open(config, "w") as f:
            f.write("version: 0.1\nlog:\n  level: warn\n  accesslog:\n    disabled: true\n"
                    "storage:\n  filesystem:\n"
                    "    rootdirectory: %s\nhttp:\n  addr: %s\n"
                    % (os.path.join(self.tmp, "registry"), REGISTRY))
        self.registry = _spawn([os.path.join(ROOT, "usr", "bin", "docker-registry"), "serve",
                                config], os.path.join(self.logs, "registry.log"))
        _wait_for(lambda: _answers(REGISTRY), "registry on %s" % REGISTRY, self.registry)

    def stop_registry(self):
        _stop(self.registry)
        self.registry = None

    # --- engine ---------------------------------------------------------------------------
    def start_engine(self):
        if self.engine is not None:
            return
        path = ":".join([os.path.join(ROOT, "usr", "bin"), os.path.join(ROOT, "usr", "sbin"),
                         "/usr/sbin", "/usr/bin", "/sbin", "/bin"])
        self.engine = _spawn(
            [os.path.join(ROOT, "usr", "sbin", "dockerd"), "--host", "unix://" + SOCKET,
             "--data-root", os.path.join(self.tmp, "docker"),
             "--exec-root", "/run/docker-exec", "--pidfile", "/run/dockerd.pid",
             "--registry-mirror", "http://" + REGISTRY,
             "--cgroup-parent", "/" + _cgroup_parent(self.tmp)],
            os.path.join(self.logs, "dockerd.log"), env={"PATH": path, "HOME": self.tmp})
        _wait_for(lambda: self.docker("version", check=False, timeout=10).returncode == 0,
                  "dockerd", self.engine)

    def stop_engine(self):
        """Brings every compose project down, then stops dockerd (and with it containerd)."""
        if self.engine is None:
            return
        for project in sorted(self.projects):
            self.compose_down(project)
        _stop(self.engine, grace=30)
        self.engine = None

    def track_project(self, directory):
        self.projects.add(directory)

    def compose_down(self, directory):
        """`docker compose down -v` in `directory` (a project directory with its .env)."""
        if self.engine is None:
            return   # kept for stop_engine() after a restart
        if os.path.exists(os.path.join(directory, "docker-compose.yml")):
            self.docker("compose", "down", "-v", "--remove-orphans", cwd=directory, check=False,
                        timeout=120)
        self.projects.discard(directory)

    # --- images ---------------------------------------------------------------------------
    def load_images(self):
        if self.images_loaded:
            return
        archive = os.path.join(self.tmp, "standin-images.tar")
        remotes = standins.build_archive(archive, REGISTRY, BUSYBOX)
        self.docker("load", "--quiet", "--input", archive, timeout=300)
        # The first push uploads the shared layer; the others, at once, only their configuration
        # (pushed at the same time, the layer upload races and the registry answers 500).
        self.docker("push", "--quiet", remotes[0], timeout=300)
        pushes = {remote: subprocess.Popen([DOCKER, "push", "--quiet", remote], env=self.env(),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
                  for remote in remotes[1:]}
        failed = []
        for remote, push in pushes.items():
            _, err = push.communicate(timeout=300)
            if push.returncode != 0:
                failed.append("docker push %s: %s" % (remote, err.strip()))
        if failed:
            raise AssertionError("\n".join(failed))
        self.docker("rmi", *remotes)
        left = self.docker("images", "-q").stdout.split()
        if left:
            raise AssertionError("images left after loading: %s" % left)
        self.images_loaded = True

    def shutdown(self):
        self.stop_engine()
        self.stop_registry()


_world = None


def world():
    """The World of this namespace process (only valid inside `main()`)."""
    global _world
    if _world is None:
        tmp = os.environ.get(INSIDE)
        if not tmp:
            raise RuntimeError("real_engine.world() outside real_engine.main()")
        _world = World(tmp)
    return _world


def _world_shutdown():
    if _world is not None:
        _world.shutdown()


class EngineTestCase(unittest.TestCase):
    """Starts the registry, the engine and the stand-in images once per process."""

    start_engine = True

    @classmethod
    def setUpClass(cls):
        cls.world = world()
        if cls.start_engine:
            first = not cls.world.images_loaded
            started = time.monotonic()
            cls.world.start_registry()
            cls.world.start_engine()
            engine_up = time.monotonic()
            cls.world.load_images()
            if first:
                print("real engine: registry and engine up in %.1f s, images in %.1f s"
                      % (engine_up - started, time.monotonic() - engine_up), file=sys.stderr)

    def run_in_engine(self, argv, input=b"", cwd=None, extra_env=None, timeout=300):
        """Runs `argv` with this engine's environment (`World.env`) and `input` on standard
        input; returns a CompletedProcess with bytes output."""
        return subprocess.run(argv, input=input, capture_output=True, cwd=cwd,
                              env=self.world.env(extra_env), timeout=timeout)

    def compose_down(self, directory):
        self.world.compose_down(directory)


class Stack:
    """The containers of the compose project in `directory`, read with `docker inspect`."""

    def __init__(self, world, directory):
        self.world = world
        ids = world.docker("compose", "ps", "-a", "-q", cwd=directory).stdout.split()
        self.containers = {}
        if ids:
            for c in json.loads(world.docker("inspect", *ids).stdout):
                service = c["Config"]["Labels"]["com.docker.compose.service"]
                self.containers[service] = c

    def services(self):
        return sorted(self.containers)

    def state(self, service):
        """(status, health or None), e.g. ("running", "healthy")."""
        state = self.containers[service]["State"]
        return state["Status"], (state.get("Health") or {}).get("Status")

    def environment(self, service):
        pairs = (e.partition("=") for e in self.containers[service]["Config"]["Env"] or [])
        return {k: v for k, _, v in pairs}

    def labels(self, service):
        return self.containers[service]["Config"]["Labels"]

    def image(self, service):
        return self.containers[service]["Config"]["Image"]

    def id(self, service):
        return self.containers[service]["Id"]


# --- helpers -------------------------------------------------------------------------------

def _answers(address):
    host, port = address.split(":")
    try:
        socket.create_connection((host, int(port)), timeout=1).close()
        return True
    except OSError:
        return False


def _spawn(argv, log, env=None):
    with open(log, "ab") as out:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                env=env or {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})


def _wait_for(ready, what, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while not ready():
        if proc.poll() is not None:
            raise AssertionError("%s ended with status %d (see its log)" % (what, proc.returncode))
        if time.monotonic() > deadline:
            raise AssertionError("%s did not come up within %d s" % (what, timeout))
        time.sleep(0.1)


def _stop(proc, grace=10):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
