#!/usr/bin/env python3
"""Benchmarks of the installer, printed as Markdown tables. Nothing here asserts a number.

Measures, against the end-to-end fakes (tests/e2e): a complete local install and a complete
private-network install (wall time against the one-second floor of the readiness poll, CPU time
and peak resident memory), the time from exec to the first prompt, the stripped binary's size,
the .env editor on files of 1,000 to 100,000 lines (bench/env_file_bench) and the CPU time
per HTTPS request of the HTTP client (bench/http_bench).

Expects a Release build with the benchmarks on:

    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON
    cmake --build build/bench --target kelvane-installer kelvane-installer-e2e env_file_bench \
        http_bench
    python3 bench/run_benchmarks.py --build-dir build/bench

The private-network install runs inside a private mount namespace (root and unshare needed);
without one, it runs up to the end of the name negotiation, stopped by a failing pull.
--tmpdir /dev/shm puts the install directories on tmpfs, which shows the cost of the disk
flushes of the .env editor. Linux only: the installer's own peak memory is read from /proc.
"""

import argparse
import http.server
import json
import os
import select
import shutil
import socket
import socketserver
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
import hosts_namespace  # noqa: E402
import tls  # noqa: E402
from provider_server import ProviderServer  # noqa: E402
from test_private_network import answering, bind_fixed  # noqa: E402

from tables import (FINAL_PROMPT, FIRST_PROMPT, POLL_START, SERVER_UP, print_editor,  # noqa: E402
                    print_http, print_installs, print_startup, print_timeline)

SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"
LOCAL_DOCKER_CALLS = (["info"], ["compose", "pull"], ["compose", "up", "-d", "--build"])


def answer_without_delay():
    """Makes every server of this process send small writes at once (TCP_NODELAY).

    The e2e servers write a response's headers and body separately; with Nagle's algorithm the
    body then waits for the client's delayed acknowledgement, about 40 ms per request on Linux,
    which would be charged to the installer. Real servers set TCP_NODELAY."""
    accept = socketserver.TCPServer.get_request

    def get_request(server):
        conn, address = accept(server)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn, address

    socketserver.TCPServer.get_request = get_request


class Run:
    """One measured run: times in seconds, memory in KiB."""

    def __init__(self):
        self.t0 = 0.0            # time.perf_counter() at the start
        self.wall = 0.0          # exec to exit, less the time held at the final prompt
        self.cpu = 0.0           # user + sys of the child and the children it reaped
        self.maxrss_kb = 0       # ru_maxrss of the child and its reaped children
        self.memory_kb = {}      # the installer's own VmHWM, RssAnon, RssFile at the prompt
        self.seen = {}           # marker text -> seconds after exec when it appeared
        self.lines = []          # (line of output, seconds after exec when it was complete)
        self.stdout = ""
        self.returncode = None


def memory_kb(pid):
    """VmHWM, RssAnon and RssFile of `pid` in KiB (zeros where /proc is not there)."""
    found = {"VmHWM": 0, "RssAnon": 0, "RssFile": 0}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in found:
                    found[name] = int(rest.split()[0])
    except OSError:
        pass
    return found


def drive(argv, cwd, env, answers, prompt, final="\n", markers=(), timeout=60.0):
    """Runs `argv` with `answers` on standard input, waits until `prompt` is on standard
    output, samples the peak memory, types `final` (or closes input) and reaps the child."""
    run = Run()
    buf = b""
    t0 = run.t0 = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    proc.stdin.write(answers.encode())
    proc.stdin.flush()
    fd = proc.stdout.fileno()
    wanted = list(markers) + [prompt]
    held = 0.0
    while True:
        left = t0 + timeout - time.perf_counter()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            proc.kill()
            raise RuntimeError("timed out waiting for %r; output:\n%s" % (wanted, buf.decode()))
        data = os.read(fd, 65536)
        now = time.perf_counter()
        buf += data
        text = buf.decode("utf-8", "replace")
        for marker in [m for m in wanted if m not in run.seen and m in text]:
            run.seen[marker] = now - t0
        complete = text.split("\n")[:-1]
        run.lines += [(line, now - t0) for line in complete[len(run.lines):]]
        if prompt in run.seen and not proc.stdin.closed:
            run.memory_kb = memory_kb(proc.pid)
            held_from = time.perf_counter()
            if final:
                proc.stdin.write(final.encode())
            proc.stdin.close()
            held = time.perf_counter() - held_from
        if not data:
            break
    _, status, usage = os.wait4(proc.pid, 0)
    run.wall = time.perf_counter() - t0 - held
    proc.returncode = run.returncode = os.waitstatus_to_exitcode(status)
    proc.stdout.close()
    run.cpu = usage.ru_utime + usage.ru_stime
    run.maxrss_kb = usage.ru_maxrss
    run.stdout = buf.decode("utf-8", "replace")
    return run


def reaped_cost(argv, cwd, env):
    """Wall and CPU seconds of one run of `argv` with no input or output."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.perf_counter() - t0, usage.ru_utime + usage.ru_stime


def fake_docker_cost(box, cwd):
    """Wall and CPU seconds of the fake docker calls of one install, run on their own."""
    costs = [reaped_cost([os.path.join(box.bin, "docker")] + args, cwd, box.env)
             for args in LOCAL_DOCKER_CALLS]
    return sum(c[0] for c in costs), sum(c[1] for c in costs)


def check(run, text, returncode=0):
    if run.returncode != returncode or text not in run.stdout:
        raise RuntimeError("unexpected run (status %s, wanted %r):\n%s"
                           % (run.returncode, text, run.stdout))


# --- complete installs -----------------------------------------------------------------------

def local_installs(binary, runs):
    """Complete local installs against the fake docker and a readiness server answering 200."""
    results = []
    with harness.ReadinessServer([200]) as server:
        for _ in range(runs):
            box = harness.Sandbox("bench-local")
            try:
                before = len(server.times)
                run = drive([binary], box.work, box.env, "n\n%s\n1\n" % box.install,
                            FINAL_PROMPT, markers=(POLL_START, SERVER_UP))
                check(run, SERVER_UP)
                run.first_request = server.times[before]
                run.sandbox = box.root
                run.fakes = fake_docker_cost(box, box.install)
                results.append(run)
            finally:
                box.cleanup()
    return results


class PrivateWorld:
    """The provider, the readiness server on 127.0.0.1:443 and a hosts file per run, as in
    the end-to-end test of a complete private-network install."""

    def __init__(self, ca_bundle, pki):
        self.pki = pki
        self.ca_bundle = ca_bundle
        self.hosts_file = None
        self.provider = ProviderServer(pki)
        self.provider.on_request = self._create_record
        self.ready = None

    def _create_record(self, request):
        if request.path == "/request-dns" and self.hosts_file:
            record = json.loads(request.body)
            with open(self.hosts_file, "a") as f:
                f.write("%s %s.kelvane.test\n" % (record["ip"], record["name"]))

    def env(self, box):
        env = dict(box.env)
        env.update({"DNS_PROVIDER_URL": self.provider.url, "SSL_CERT_FILE": self.ca_bundle,
                    "SERVER_IP": "127.0.0.1"})
        return env


def private_installs(binary, runs, world, complete):
    """Private-network installs with a free generated label; `complete` runs them in the
    hosts namespace up to the final Enter, otherwise up to a failing pull."""
    results = []
    for _ in range(runs):
        box = harness.Sandbox("bench-private")
        try:
            argv = [binary]
            if complete:
                argv = [hosts_namespace.write_wrapper(box.root, (), binary)]
                world.hosts_file = os.path.join(box.root, "hosts")
            else:
                box.set_fake("pull_exit", "1")
            answers = "n\n%s\n2\nMy Office\n" % box.install
            if complete:
                run = drive(argv, box.work, world.env(box), answers, FINAL_PROMPT,
                            markers=(POLL_START, SERVER_UP))
                check(run, SERVER_UP)
            else:
                run = drive(argv, box.work, world.env(box), answers,
                            "Failed to pull Docker images:", final="")
                check(run, "Certificate and key installed in", returncode=1)
            run.fakes = fake_docker_cost(box, box.install)
            run.sandbox = box.root
            results.append(run)
        finally:
            box.cleanup()
    return results


def wrapper_cost(runs):
    """Wall and CPU seconds of the namespace wrapper running /bin/true."""
    directory = tempfile.mkdtemp(prefix="kelvane-bench-ns-")
    try:
        wrapper = hosts_namespace.write_wrapper(directory, (), shutil.which("true"))
        costs = [reaped_cost([wrapper], directory, os.environ) for _ in range(runs)]
        return statistics.median(c[0] for c in costs), statistics.median(c[1] for c in costs)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def trust_bundles(pki, pki_dir):
    """The trust set-ups measured, as (label, CA file) pairs: the throwaway CA alone and, where
    the system has its roots, the system roots with it (written into `pki_dir`)."""
    bundles = [("test CA only", pki.ca_cert)]
    if os.path.exists(SYSTEM_ROOTS):
        combined = os.path.join(pki_dir, "system-and-test.crt")
        with open(combined, "wb") as out:
            for part in (SYSTEM_ROOTS, pki.ca_cert):
                with open(part, "rb") as f:
                    out.write(f.read())
        bundles.append(("system roots + test CA", combined))
    return bundles


def run_private(binary, runs):
    """Both trust set-ups: the throwaway CA alone, and the system roots with it (what a real
    install loads). Returns (label, runs, complete) rows and the wrapper's cost."""
    complete = hosts_namespace.unavailable() is None
    pki_dir = tempfile.mkdtemp(prefix="kelvane-bench-pki-")
    rows = []
    try:
        pki = tls.make_pki(pki_dir, ("127.0.0.1", "*.kelvane.test", "localhost"))
        bundles = trust_bundles(pki, pki_dir)
        for label, bundle in bundles:
            world = PrivateWorld(bundle, pki)
            with world.provider:
                if complete:
                    server = bind_fixed(answering(200), pki, 443)
                    with server:
                        rows.append((label, private_installs(binary, runs, world, True)))
                else:
                    rows.append((label, private_installs(binary, runs, world, False)))
    finally:
        shutil.rmtree(pki_dir, ignore_errors=True)
    return rows, complete, (wrapper_cost(runs) if complete else (0.0, 0.0))


# --- HTTP client ------------------------------------------------------------------------------

def ok_handler(keep_alive):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1" if keep_alive else "HTTP/1.0"

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    return Handler


def http_requests(bench_binary, requests, runs):
    """CPU and wall milliseconds per request of bench/http_bench against local HTTPS servers,
    for each trust set-up and way of connecting: {(label, mode): {"cpu_ms", "wall_ms"}}, where
    the first entry of each list is the median first request over `runs` clients."""
    pki_dir = tempfile.mkdtemp(prefix="kelvane-bench-http-")
    found = {}
    try:
        pki = tls.make_pki(pki_dir, ("127.0.0.1",))
        bundles = trust_bundles(pki, pki_dir)
        with tls.LoopbackServer(ok_handler(False), pki=pki) as closing, \
                tls.LoopbackServer(ok_handler(True), pki=pki) as keeping:
            for label, bundle in bundles:
                env = dict(os.environ, SSL_CERT_FILE=bundle)
                for mode, server, extra in (("kept", closing, []), ("keepalive", keeping, []),
                                            ("fresh", closing, ["fresh"])):
                    firsts, cpu, wall = [], [], []
                    for _ in range(runs):
                        out = subprocess.run([bench_binary, server.url() + "/", str(requests)]
                                             + extra, env=env, check=True, capture_output=True,
                                             text=True).stdout
                        result = json.loads(out)
                        firsts.append((result["cpu_ms"][0], result["wall_ms"][0]))
                        cpu += result["cpu_ms"][1:]
                        wall += result["wall_ms"][1:]
                    found[(label, mode)] = {
                        "cpu_ms": [statistics.median(f[0] for f in firsts)] + cpu,
                        "wall_ms": [statistics.median(f[1] for f in firsts)] + wall}
    finally:
        shutil.rmtree(pki_dir, ignore_errors=True)
    return found


# --- start-up, size, .env editor -------------------------------------------------------------

def startup(binary, runs):
    """Seconds from exec to the first prompt: the installer, a program that only prints the
    prompt (the cost of starting any process here), and the fake `docker info` it runs."""
    box = harness.Sandbox("bench-startup")
    try:
        own, floor, info = [], [], []
        for _ in range(runs):
            run = drive([binary], box.work, box.env, "", FIRST_PROMPT, final="")
            own.append(run.seen[FIRST_PROMPT])
            run = drive([shutil.which("printf"), FIRST_PROMPT], box.work, box.env, "",
                        FIRST_PROMPT, final="")
            floor.append(run.seen[FIRST_PROMPT])
            info.append(reaped_cost([os.path.join(box.bin, "docker"), "info"], box.work,
                                    box.env)[0])
        return own, floor, info
    finally:
        box.cleanup()


def binary_sizes(binary):
    """Bytes of `binary` as built and of a stripped copy."""
    directory = tempfile.mkdtemp(prefix="kelvane-bench-strip-")
    try:
        copy = os.path.join(directory, os.path.basename(binary))
        shutil.copy(binary, copy)
        subprocess.run(["strip", copy], check=True)
        return os.path.getsize(binary), os.path.getsize(copy)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# glibc returns large freed blocks to the system and maps them afresh on the next call (a page
# fault per 4 KiB touched) while its thresholds adapt; fixed thresholds show the editor alone.
FIXED_MALLOC = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728"


def env_editor(bench_binary, repetitions, tmpdir, tunables=None):
    """Medians of env_file_bench: {(name, lines): (real µs, cpu µs, bytes)}."""
    env = dict(os.environ)
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    if tmpdir:
        env["TMPDIR"] = tmpdir
    argv = [bench_binary, "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions]
    # Google Benchmark 1.7 drops the last size of a family when asked for aggregates of a
    # single repetition.
    if repetitions > 1:
        argv.append("--benchmark_report_aggregates_only=true")
    out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    found = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or "/" not in b["run_name"]:
            continue
        name, lines = b["run_name"].split("/")[:2]
        unit = scale[b["time_unit"]]
        found[(name, int(lines))] = (b["real_time"] * unit, b["cpu_time"] * unit,
                                     int(b.get("file_bytes", 0)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"),
                        help="a Release build with -DKELVANE_BENCH=ON (default build/bench)")
    parser.add_argument("--runs", type=int, default=5, help="complete installs per kind")
    parser.add_argument("--startup-runs", type=int, default=20)
    parser.add_argument("--repetitions", type=int, default=5,
                        help="repetitions of each .env editor benchmark")
    parser.add_argument("--http-requests", type=int, default=20,
                        help="HTTPS requests per client in the HTTP client benchmark")
    parser.add_argument("--tmpdir", help="where sandboxes and .env files go (default: TMPDIR)")
    args = parser.parse_args()

    if args.tmpdir:
        tempfile.tempdir = os.path.abspath(args.tmpdir)
    build = os.path.abspath(args.build_dir)
    installer = os.path.join(build, "kelvane-installer")
    e2e = os.path.join(build, "tests", "kelvane-installer-e2e")
    editor = os.path.join(build, "bench", "env_file_bench")
    http_bench = os.path.join(build, "bench", "http_bench")
    missing = [p for p in (installer, e2e, editor, http_bench) if not os.access(p, os.X_OK)]
    if missing:
        sys.exit("missing %s; build them first (see the top of %s)"
                 % (", ".join(missing), os.path.relpath(__file__, ROOT)))

    answer_without_delay()
    print("Command: %s\n" % " ".join([os.path.relpath(sys.argv[0], ROOT)] + sys.argv[1:]))
    print("Machine: %s, %d CPUs, load average %.2f; temporary files in %s\n"
          % (os.uname().machine, os.cpu_count(), os.getloadavg()[0], tempfile.gettempdir()))
    local = local_installs(e2e, args.runs)
    private, complete, wrapper = run_private(e2e, args.runs)
    print_installs(local, private, complete, wrapper, args.runs, hosts_namespace.unavailable())
    print_startup(*startup(installer, args.startup_runs), binary_sizes(installer))
    print_http(http_requests(http_bench, args.http_requests, args.runs), args.http_requests)
    print_timeline("local install", local)
    if complete:
        for label, rs in private:
            print_timeline("private-network install, %s" % label, rs)
    print_editor(env_editor(editor, args.repetitions, args.tmpdir),
                 env_editor(editor, args.repetitions, args.tmpdir, FIXED_MALLOC), FIXED_MALLOC)


if __name__ == "__main__":
    main()
