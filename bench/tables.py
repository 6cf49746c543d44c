"""Markdown tables of the benchmark results of run_benchmarks.py: medians over the runs."""

import statistics

# What the installer prints that the measurements key on.
FIRST_PROMPT = "Install in current directory? (y/n): "
FINAL_PROMPT = "Press Enter to close the installer."
POLL_START = "Waiting for server to become available at: "
SERVER_UP = "Server is up!"
FLOOR_S = 1.0  # the first readiness request comes one second after the poll starts


def med(values):
    return statistics.median(values) if values else float("nan")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def ms(seconds):
    return "%.1f" % (seconds * 1e3)


def mib(kb):
    return "%.1f" % (kb / 1024)


def install_rows(runs, wrapper=(0.0, 0.0)):
    """One column of the install table: medians over `runs`."""
    wall = med([r.wall for r in runs])
    fakes_wall = med([r.fakes[0] for r in runs])
    fakes_cpu = med([r.fakes[1] for r in runs])
    cpu = med([r.cpu for r in runs])
    return [
        "%.3f" % wall,
        ms(wall - FLOOR_S),
        ms(med([r.seen[POLL_START] for r in runs])),
        ms(med([r.seen[SERVER_UP] - r.seen[POLL_START] for r in runs])),
        ms(med([r.first_request - r.t0 - r.seen[POLL_START] for r in runs]))
        if all(hasattr(r, "first_request") for r in runs) else "n/a",
        ms(med([r.wall - r.seen[SERVER_UP] for r in runs])),
        ms(fakes_wall + wrapper[0]),
        ms(wall - FLOOR_S - fakes_wall - wrapper[0]),
        ms(cpu),
        ms(fakes_cpu + wrapper[1]),
        ms(cpu - fakes_cpu - wrapper[1]),
        mib(max(r.maxrss_kb for r in runs)),
        mib(max(r.memory_kb["VmHWM"] for r in runs)),
        mib(med([r.memory_kb["RssAnon"] for r in runs])),
        mib(med([r.memory_kb["RssFile"] for r in runs])),
    ]


INSTALL_MEASURES = [
    "wall time, exec to exit (s)",
    "overhead above the 1 s floor (ms)",
    "  exec to start of the readiness poll (ms)",
    "  readiness poll, start to \"Server is up!\" (ms)",
    "    first readiness request after the start of the poll (ms)",
    "  \"Server is up!\" to exit (ms)",
    "  of which fake docker calls / namespace wrapper, wall (ms)",
    "installer overhead without the fakes (ms)",
    "CPU user+sys, installer and its children (ms)",
    "  of which fake docker calls / namespace wrapper (ms)",
    "installer's own CPU (ms)",
    "ru_maxrss, worst run (MiB; see note)",
    "peak RSS of the installer, VmHWM, worst run (MiB)",
    "  at the final prompt: anonymous memory, RssAnon (MiB)",
    "  at the final prompt: mapped files and libraries, RssFile (MiB)",
]

MAXRSS_NOTE = ("ru_maxrss from wait4 cannot go below the RSS of the Python parent: the child "
               "execs from the parent's (v)forked address space and the kernel keeps that "
               "address space's peak. VmHWM, read from /proc at the final prompt, is the "
               "installer's own peak.")


def print_installs(local, private, complete, wrapper, runs, why_incomplete):
    columns = [("local", install_rows(local))]
    for label, rs in private:
        columns.append(("private network, %s" % label,
                        install_rows(rs, wrapper) if complete else None))
    header = ["measure (median of %d)" % runs] + [c[0] for c in columns if c[1]]
    rows = [[m] + [c[1][i] for c in columns if c[1]] for i, m in enumerate(INSTALL_MEASURES)]
    print("## Complete installs\n")
    print(table(header, rows))
    print("\n" + MAXRSS_NOTE)
    if not complete:
        print("\nPrivate network: no hosts namespace here (%s); runs stop at a failing pull "
              "after the certificate:\n" % why_incomplete)
        header = ["private network", "exec to failed pull (ms)", "CPU (ms)", "peak RSS (MiB)"]
        print(table(header, [[label, ms(med([r.wall for r in rs])), ms(med([r.cpu for r in rs])),
                              "%.1f" % (max(r.maxrss_kb for r in rs) / 1024)]
                             for label, rs in private]))
    print()


def print_timeline(title, runs):
    """When each line of output appeared, as the median over `runs`; sandbox paths shortened."""
    print("### Timeline: %s\n" % title)
    count = min(len(r.lines) for r in runs)
    rows, before = [], 0.0
    for i in range(count):
        text = runs[0].lines[i][0].replace(runs[0].sandbox, "<sandbox>")
        at = med([r.lines[i][1] for r in runs])
        rows.append([text[:72].replace("|", "\\|"), ms(at), ms(at - before)])
        before = at
    print(table(["line of output", "ms after exec", "ms since previous line"], rows))
    print()


def editor_rows(found):
    rows, prev = [], None
    for lines in (1_000, 10_000, 100_000):
        upd_real, upd_cpu, size = found[("BM_UpdateEnvFile", lines)]
        now = (found[("BM_ApplyEnvSetting", lines)][0], upd_real, upd_cpu)
        row = ["{:,}".format(lines), "{:,}".format(size)]
        for i, value in enumerate(now):
            row += ["%.1f" % value, "%.1fx" % (value / prev[i]) if prev else "-"]
        rows.append(row)
        prev = now
    return rows


def print_editor(found, fixed, tunables):
    header = ["lines", "bytes", "applyEnvSetting (µs)", "x per 10x lines",
              "updateEnvFile wall (µs)", "x per 10x", "updateEnvFile CPU (µs)", "x per 10x"]
    print("## .env editor, time per call (median)\n")
    print(table(header, editor_rows(found)))
    print("\nThe same with fixed malloc thresholds (GLIBC_TUNABLES=%s), so that large "
          "blocks are not unmapped and faulted in again on every call:\n" % tunables)
    print(table(header, editor_rows(fixed)))
    print()


def print_startup(own, floor, info, sizes):
    print("## Start-up and size\n")
    rows = [
        ["exec to \"%s\" (ms)" % FIRST_PROMPT.strip(), ms(med(own))],
        ["  same for a program that only prints the prompt (ms)", ms(med(floor))],
        ["  fake `docker info`, run on its own (ms)", ms(med(info))],
        ["  installer's own start-up (ms)", ms(med(own) - med(floor) - med(info))],
        ["kelvane-installer as built, Release (bytes)", "{:,}".format(sizes[0])],
        ["kelvane-installer stripped (bytes)", "{:,}".format(sizes[1])],
    ]
    print(table(["measure (median of %d)" % len(own), "value"], rows))
    print()


HTTP_MEASURES = [
    ("first request of a client: trust store loaded, TLS handshake", "kept", "first"),
    ("later request, new connection (server closes after each answer)", "kept", "later"),
    ("later request, connection kept open by the server", "keepalive", "later"),
    ("a new client for every request (trust store loaded each time)", "fresh", "later"),
]


def print_http(found, requests):
    """`found`: {(trust label, mode): {"cpu_ms": [...], "wall_ms": [...]}}."""
    labels = list(dict.fromkeys(label for label, _ in found))
    header = ["HTTPS request to 127.0.0.1 (median of %d), CPU ms (wall ms)" % requests] + labels
    rows = []
    for text, mode, which in HTTP_MEASURES:
        row = [text]
        for label in labels:
            result = found[(label, mode)]
            pick = (lambda v: v[:1]) if which == "first" else (lambda v: v[1:])
            row.append("%.2f (%.2f)" % (med(pick(result["cpu_ms"])), med(pick(result["wall_ms"]))))
        rows.append(row)
    print("## HTTP client\n")
    print(table(header, rows))
    print("\nFirst requests: median over the runs of one client each. Trust from SSL_CERT_FILE, "
          "added to the system's CA directory.\n")
