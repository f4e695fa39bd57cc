#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every benchmark against the real receiver (window shown under Xvfb), the baseline receiver, socat,
a bare window and a minimal Qt receiver, in one run on one machine, and prints the tables.
Beside them, an innocent sender's latency while other connections flood the receiver.
Usage: run_bench.py BUILD_DIR [--quick] [--senders N] [--before BINARY] [--parts LIST]"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402  (the end-to-end tests' way of starting the receiver)
from test_accessibility import SessionBus  # noqa: E402  (a session bus with the accessibility bus)

LINE_BYTES = 40
LATENCY_GAP_US = 2000
# Against the bare window: what the receiver may add to its memory, and to its start-up as a factor.
MEMORY_OVER_WINDOW_KIB = 2048
STARTUP_OVER_WINDOW = 1.2
# A window just shown still settles (first paints, the window manager's properties): read its memory after.
SETTLE_S = 1.0


class Plan:
    """How much work each part does: the full run, or a quick look with fewer lines."""

    def __init__(self, quick):
        self.quick = quick
        self.lines = 100_000 if quick else 1_000_000
        self.rounds = 3  # alternating rounds: the machine's speed drifts
        self.memory_small, self.memory_large = 10_000, (100_000 if quick else 1_000_000)
        # Latency runs are short, so many rounds: a burst of other load then spoils only one of them.
        self.latency_rounds = 7
        self.latency_samples = 500 if quick else 1500  # back to back, per round
        self.many_connections = 10_000
        self.idle_connections, self.idle_seconds = 100, (3 if quick else 10)
        self.startup_rounds = 3  # alternating, as for throughput
        self.startup_runs = 5 if quick else 10  # per program and round
        self.micro_min_time = 0.05 if quick else 0.5
        # Send-to-pixel: a line every 20 ms (a person's pace) and every 5 ms (faster than a screen
        # refreshes), interleaved rounds of each program. A p99 is a run's few worst lines, which the
        # virtual machine's scheduling decides as often as the program: with three rounds of 300 lines
        # the same two programs came out between 1.05 and 2.3 apart, so five rounds of 600.
        self.pixel_rounds = 1 if quick else 5
        self.pixel_lines = {20_000: 150 if quick else 600, 5_000: 300 if quick else 600}
        # Long lines: about the same bytes for each length.
        self.long_lines = {1024: 10_000 if quick else 50_000, 65_535: 200 if quick else 1_000}
        # An innocent sender's lines while N connections flood: a few seconds of flood per case. A line
        # held back longer than the patience counts as lost (a receiver 15 s behind needs that much).
        self.flood_kinds = ("start", "text", "tone", "long", "mixed")
        self.flood_counts = (8, 32, 64)
        self.flood_rounds = 1 if quick else 2
        self.flood_seconds = 1.5 if quick else 4
        self.flood_patience_s = 30


def cpu_seconds(pid):
    """utime + stime of a process, all its threads, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """VmRSS, VmHWM and RssAnon (the part not backed by files, such as libraries) of a process, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return {key: int(fields[name].split()[0]) for key, name in (("rss", "VmRSS"), ("peak", "VmHWM"),
                                                                   ("anon", "RssAnon"))}


def shown_memory(xserver, pid):
    """Memory of a program once a window of it is on screen and has settled."""
    harness.wait_for(lambda: xserver.run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split(),
                     what=f"a window of process {pid}")
    time.sleep(SETTLE_S)
    return memory_kib(pid)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Target:
    """A receiver under test: where it listens, where it logs, how its log ends lines."""
    eol = "crlf"
    pid = None

    def __init__(self, name):
        self.name = name
        self.faults = []

    def loadgen(self, bin_dir, mode, **opts):
        args = [os.path.join(bin_dir, "qzr-loadgen"), mode, "--port", str(self.port), "--log", self.log_path,
                "--eol", self.eol]
        for key, value in opts.items():
            args += ["--" + key.replace("_", "-"), str(value)]
        p = subprocess.run(args, capture_output=True, text=True, timeout=600)
        if not p.stdout.strip():
            raise RuntimeError(f"{self.name}: {' '.join(args)} failed: {p.stderr.strip()}")
        result = json.loads(p.stdout)
        if not result["ok"]:
            self.faults.append(f"{mode} {opts}: {result['fault']}")
        return result


def senders_list(count):
    """A nadawcy value of count entries, 127.0.0.1 (where the load generator sends from) last."""
    ranges = [f"10.{i // 256}.{i % 256}.0/24" for i in range(count - 1)]
    return ", ".join(ranges + ["127.0.0.1"])


class RealReceiver(Target):
    senders = 0  # entries of the nadawcy setting; 0 leaves it out

    def __init__(self, xserver, binary, probe=False, name="receiver", env=None):
        super().__init__(name)
        harness.BINARY = binary
        self.xserver = xserver
        port = harness.free_port()
        settings = f"[WinSock]\r\nport={port}\r\n"
        if self.senders:
            settings += f"nadawcy={senders_list(self.senders)}\r\n"
        self.r = harness.Receiver(xserver, settings=settings, port=port)
        # Without the test probe unless asked: it writes the display's rows to a file at every turn.
        self.r.start(env=dict(env or {}, **({} if probe else {"QZR_TEST_PROBE": ""})))
        self.port, self.log_path, self.pid = self.r.port, self.r.log_path, self.r.proc.pid

    def stop(self):
        self.r.terminate()
        self.r.cleanup()


class Baseline(Target):
    def __init__(self, bin_dir):
        super().__init__("baseline")
        self.dir = tempfile.mkdtemp(prefix="qzr-bench-base-")
        self.port, self.log_path = harness.free_port(), os.path.join(self.dir, "Log.txt")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "qzr-baseline"), str(self.port), self.log_path])
        self.pid = self.proc.pid
        harness.wait_for(lambda: os.path.exists(self.log_path) and listening(self.port), what="baseline")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class BareWindow:
    """The floor for start-up and memory: a frameless, always-on-top window of the receiver's size and
    nothing else, run the way the receiver is (its own HOME and runtime folder, the same display). With
    text, it paints one line of text: what the toolkit's fonts and text shaping add."""

    def __init__(self, xserver, bin_dir, binary, text=False):
        harness.BINARY = binary
        self.place = harness.Receiver(xserver)  # for its folders and environment only
        self.proc = subprocess.Popen([os.path.join(bin_dir, "qzr-bare-window")] + (["text"] if text else []),
                                     cwd="/", env=self.place.env({"QZR_TEST_PROBE": ""}))
        self.pid = self.proc.pid

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.place.cleanup()


class MinimalQt(Target):
    """The floor for send-to-pixel: a socket notifier and a window that paints the last line at once."""

    def __init__(self, xserver, bin_dir):
        super().__init__("minimal Qt")
        self.xserver = xserver
        self.port, self.log_path = harness.free_port(), None
        self.proc = subprocess.Popen([os.path.join(bin_dir, "qzr-minimal-qt"), str(self.port)], env=xserver.env(),
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        harness.wait_for(lambda: listening(self.port) and xserver.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(self.pid)).split(), what="minimal Qt")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Socat(Target):
    """The raw ceiling: bytes copied to the file as they come, no lines cut, no CR added. One process per
    connection (fork mode), all appending to the one file, so with several connections their lines
    interleave mid-line and only the byte count is checked."""
    eol = "lf"

    def __init__(self):
        super().__init__("socat")
        self.dir = tempfile.mkdtemp(prefix="qzr-bench-socat-")
        self.port, self.log_path = harness.free_port(), os.path.join(self.dir, "Log.txt")
        open(self.log_path, "wb").close()
        self.proc = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{self.port},reuseaddr,fork,backlog=5",
                                      f"OPEN:{self.log_path},creat,append"])
        self.pid = self.proc.pid  # the copying is done by its children
        harness.wait_for(lambda: listening(self.port), what="socat")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def listening(port):
    """True once the port is bound for listening (read from the kernel's table, no connection made)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[1].endswith(f":{port:04X}"):
                return True
    return False


def median(values):
    return statistics.median(values) if values else float("nan")


def line_text(conn, seq):
    """The text of the load generator's line `seq` on connection `conn` (see bench/line_pattern.cpp)."""
    head = f"{conn % 100000:05d}:{seq % 10 ** 10:010d}:"
    return head + "".join(chr(ord("a") + (conn + seq + i) % 26) for i in range(len(head), LINE_BYTES))


def measure_memory(targets, xserver, bin_dir, binary, plan, out):
    for name, text in (("bare window", False), ("bare window with text", True)):
        window = BareWindow(xserver, bin_dir, binary, text)
        try:
            out[name] = shown_memory(xserver, window.pid)
        finally:
            window.stop()
        print(f"  {name}: RSS {out[name]['rss']:,} KiB", flush=True)
    for t in targets:
        if isinstance(t, RealReceiver):
            out["receiver shown"] = shown_memory(xserver, t.pid)
            print(f"  receiver, window shown: RSS {out['receiver shown']['rss']:,} KiB", flush=True)
        small = t.loadgen(bin_dir, "throughput", lines=plan.memory_small, connections=1, pid=t.pid)
        large_lines = plan.memory_large - plan.memory_small
        large = t.loadgen(bin_dir, "throughput", lines=large_lines, connections=1, pid=t.pid)
        out[t.name] = {"rss_small": small["rss_kib"], "peak_large": large["peak_kib"],
                       "rss_large": large["rss_kib"], "growth": large["peak_kib"] - small["rss_kib"]}
        if isinstance(t, RealReceiver):
            # What the window shows after all of it: the last five lines above the empty bottom row.
            want = [line_text(0, seq) for seq in range(large_lines - 5, large_lines)] + [""]
            try:
                harness.wait_for(lambda: t.r.display() == want, timeout=10, what="the last lines on the display")
                out["display"] = "last 5 lines + empty row"
            except AssertionError:
                out["display"] = "DIFFERENT"
                t.faults.append(f"display after the memory run: {t.r.display()!r}, expected {want!r}")


def measure_throughput(targets, bin_dir, plan, xserver_pid, out):
    for rnd in range(plan.rounds):
        for conns in (1, 8):
            for t in targets:
                check = "bytes" if isinstance(t, Socat) and conns > 1 else "lines"
                # The X server the target's window is on: each receiver beside the first has its own.
                x_pid = t.xserver.proc.pid if isinstance(t, RealReceiver) else xserver_pid
                cpu0 = cpu_seconds(t.pid)
                x0 = cpu_seconds(x_pid)
                r = t.loadgen(bin_dir, "throughput", lines=plan.lines, connections=conns, check=check)
                r["cpu_us_per_line"] = (cpu_seconds(t.pid) - cpu0) / r["lines"] * 1e6
                r["x_us_per_line"] = (cpu_seconds(x_pid) - x0) / r["lines"] * 1e6
                out.setdefault((t.name, conns), []).append(r)
                print(f"  round {rnd + 1} {t.name:8} {conns} conn: {r['lines_per_s']:>10.0f} lines/s", flush=True)


def measure_latency(targets, bin_dir, plan, out):
    """Back to back (the next line leaves as soon as the last is logged), and with a pause that lets the
    receiver finish what a line started, such as a repaint."""
    for rnd in range(plan.latency_rounds):
        for gap in (0, LATENCY_GAP_US):
            for t in targets:
                samples = plan.latency_samples // (1 if gap == 0 else 5)
                r = t.loadgen(bin_dir, "latency", samples=samples, gap_us=gap)
                out.setdefault((t.name, gap), []).append(r)
                print(f"  round {rnd + 1} {t.name:8} {'back to back' if gap == 0 else f'{gap} us apart':>12}: "
                      f"p50 {r['p50_us']:>7.0f} us, p99 {r['p99_us']:>7.0f} us", flush=True)


def measure_many(targets, bin_dir, plan, out):
    for t in targets:
        out[t.name] = t.loadgen(bin_dir, "throughput", lines=2 * plan.many_connections,
                                connections=plan.many_connections, pid=t.pid)


def measure_idle(targets, bin_dir, plan, out):
    """Both receivers at once: idleness is no contest for the processor."""
    procs = []
    for t in targets:
        args = [os.path.join(bin_dir, "qzr-loadgen"), "idle", "--port", str(t.port), "--log", t.log_path,
                "--eol", t.eol, "--pid", str(t.pid), "--connections", str(plan.idle_connections),
                "--seconds", str(plan.idle_seconds)]
        procs.append((t, subprocess.Popen(args, stdout=subprocess.PIPE, text=True)))
    for t, p in procs:
        result = json.loads(p.communicate()[0])
        if not result["ok"]:
            t.faults.append("idle: " + result["fault"])
        out[t.name] = result


def measure_startup(xserver, binary, bin_dir, plan, before=None, bus=None):
    """By hyperfine, over the probe that launches a program, waits until it is ready and leaves it running
    (hyperfine's prepare step ends the previous one). Every program finds a session bus, as on a desktop:
    without one, the toolkit's first accessibility question forks to start one. Ready is: for the receiver, its port accepts and its
    window is on screen; for the bare window, its window is on screen; for the receiver again and the
    baseline, their port accepts. The rounds alternate the order of the programs."""
    harness.BINARY = binary
    rx = harness.Receiver(xserver)
    base_dir = tempfile.mkdtemp(prefix="qzr-bench-start-")
    base_port = harness.free_port()
    probe = os.path.join(bin_dir, "qzr-startup-probe")
    pid_file = os.path.join(base_dir, "launched.pid")
    report = os.path.join(base_dir, "startup.json")
    stop = f"{probe} stop {pid_file}"
    launch = f"{probe} launch"
    commands = [("receiver", f"{launch} --port {rx.port} --window {pid_file} -- {rx.exe}"),
                ("bare window", f"{launch} --window {pid_file} -- {bin_dir}/qzr-bare-window"),
                ("receiver, port", f"{launch} --port {rx.port} {pid_file} -- {rx.exe}"),
                ("baseline", f"{launch} --port {base_port} {pid_file} -- {bin_dir}/qzr-baseline {base_port} "
                             f"{base_dir}/Log.txt")]
    if before:
        # A copy beside the other's folder: the same settings, and one instance guard for both.
        rx_before = os.path.join(rx.dir, "before", "qzr-signal-receiver")
        os.makedirs(os.path.dirname(rx_before))
        shutil.copy2(before, rx_before)
        shutil.copy2(os.path.join(rx.dir, "ustawienia.ini"), os.path.dirname(rx_before))
        commands.append(("receiver before", f"{launch} --port {rx.port} --window {pid_file} -- {rx_before}"))
    rounds = {}
    try:
        for rnd in range(plan.startup_rounds):
            order = commands if rnd % 2 == 0 else commands[::-1]
            cmd = ["hyperfine", "-N", "--style", "none", "--warmup", "2", "--runs", str(plan.startup_runs),
                   "--export-json", report, "--prepare", stop, "--cleanup", stop]
            for name, command in order:
                cmd += ["-n", name, command]
            env = rx.env({"QZR_TEST_PROBE": ""})
            if bus:
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
            if p.returncode != 0:
                raise RuntimeError("hyperfine failed: " + p.stderr)
            with open(report) as f:
                for r in json.load(f)["results"]:
                    rounds.setdefault(r["command"], []).append(r["median"] * 1e3)
            print(f"  round {rnd + 1}: " + ", ".join(f"{name} {rounds[name][-1]:.1f} ms" for name, _ in commands),
                  flush=True)
        return rounds
    finally:
        subprocess.run(stop.split())
        rx.cleanup()
        shutil.rmtree(base_dir, ignore_errors=True)


def pixel_run(t, bin_dir, lines, pace_us, kind):
    """One run of the send-to-log ("log") or send-to-pixel ("pixel") probe against a target. One at a
    time: a probe woken by the log would take a core from the receiver just as it paints."""
    args = [os.path.join(bin_dir, "qzr-pixel-latency"), "--port", str(t.port), "--lines", str(lines),
            "--pace-us", str(pace_us)]
    args += ["--log", t.log_path] if kind == "log" else ["--pid", str(t.pid)]
    env = t.xserver.env() if hasattr(t, "xserver") else None
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=600)
    if p.returncode != 0 or not p.stdout.strip():
        t.faults.append(f"send -> {kind}, {pace_us} us apart: {p.stderr.strip()}")
        return None
    return json.loads(p.stdout)


def measure_pixels(targets, bin_dir, plan, out):
    """Interleaved: each round runs every program at each pace, in alternating order."""
    for rnd in range(plan.pixel_rounds):
        for pace, lines in plan.pixel_lines.items():
            for t in (targets if rnd % 2 == 0 else targets[::-1]):
                kinds = ["log"] if isinstance(t, Baseline) else ["pixel"] if isinstance(t, MinimalQt) else [
                    "log", "pixel"]
                for kind in kinds:
                    r = pixel_run(t, bin_dir, lines, pace, kind)
                    if r is None:
                        continue
                    out.setdefault((t.name, pace, kind), []).append(r)
                    print(f"  round {rnd + 1} {t.name:26} every {pace // 1000:2} ms, send -> {kind:5}: "
                          f"p50 {r[kind]['p50_us'] / 1e3:6.2f} p99 {r[kind]['p99_us'] / 1e3:6.2f} "
                          f"max {r[kind]['max_us'] / 1e3:6.2f} ms"
                          + (f", skipped {r['skipped']}" if kind == "pixel" else ""), flush=True)


def measure_long(targets, bin_dir, plan, out):
    """Throughput of long lines over one connection, window shown, rounds alternating the order."""
    for rnd in range(plan.rounds):
        for size, lines in plan.long_lines.items():
            for t in (targets if rnd % 2 == 0 else targets[::-1]):
                r = t.loadgen(bin_dir, "throughput", lines=lines, connections=1, bytes=size)
                out.setdefault((t.name, size), []).append(r)
                print(f"  round {rnd + 1} {t.name:26} {size:>6} B: {1e6 / r['lines_per_s']:8.2f} us per line", flush=True)


def flood_receivers(xserver, own_screen, binary, before, bus):
    """Receivers of their own for the floods, their folders on tmpfs where there is one: a text flood
    writes gigabytes, and on a disk its writeback held the receivers up for seconds."""
    saved = tempfile.tempdir
    if os.path.isdir("/dev/shm"):
        tempfile.tempdir = "/dev/shm"
    try:
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
        flooded = [RealReceiver(own_screen(), binary, name="receiver", env=env)]
        if before:
            flooded.append(RealReceiver(own_screen(), os.path.abspath(before), name="receiver before", env=env))
        return flooded
    finally:
        tempfile.tempdir = saved


def settle(t, step=0.5, busy=0.05, patience=60):
    """Waits until the receiver and its X server are nearly idle: after a flood its log has caught up,
    but its window may still be working through what the flood left."""
    pids = [t.pid, t.xserver.proc.pid]
    until = time.monotonic() + patience
    while time.monotonic() < until:
        before = sum(cpu_seconds(pid) for pid in pids)
        time.sleep(step)
        if sum(cpu_seconds(pid) for pid in pids) - before < busy * step:
            return


def measure_floods(targets, bin_dir, plan, out):
    """Each case on each receiver in turn, rounds alternating the order. The log is emptied before each
    case: a text flood writes hundreds of megabytes a second, and only the innocent's lines are read."""
    for rnd in range(plan.flood_rounds):
        for kind in plan.flood_kinds:
            for floods in plan.flood_counts:
                for t in (targets if rnd % 2 == 0 else targets[::-1]):
                    os.truncate(t.log_path, 0)
                    settle(t)
                    args = [os.path.join(bin_dir, "qzr-floodgen"), "--port", str(t.port), "--log", t.log_path,
                            "--kind", kind, "--floods", str(floods), "--seconds", str(plan.flood_seconds),
                            "--patience-s", str(plan.flood_patience_s)]
                    p = subprocess.run(args, capture_output=True, text=True, timeout=3600)
                    os.truncate(t.log_path, 0)
                    if not p.stdout.strip():
                        t.faults.append(f"flood {kind} x{floods}: {p.stderr.strip()}")
                        continue
                    r = json.loads(p.stdout)
                    if not r["ok"]:
                        t.faults.append(f"flood {kind} x{floods}: {r['fault']}")
                    out.setdefault((t.name, kind, floods), []).append(r)
                    print(f"  round {rnd + 1} {t.name:16} {kind:5} x{floods:<2}: {r['samples']:3} lines, "
                          f"p50 {r['p50_us'] / 1e3:8.1f} p99 {r['p99_us'] / 1e3:8.1f} max {r['max_us'] / 1e3:8.1f} ms"
                          f", lost {r['lost']}, {r['flood_mib']:.0f} MiB flooded, drained in {r['settle_s']:.1f} s",
                          flush=True)


def print_flood_table(plan, floods, receivers):
    """Per kind and number of floods, each receiver's innocent-line latency: medians over the rounds of
    p50 and p99, the worst of the rounds' max; beside the first receiver, its p99 over each other's."""
    head = ["flood", "floods", "program", "lines (lost)", "p50 (ms)", "p99 (ms)", "max (ms)", "drained (s)",
            "first p99 / this"]
    rows = []
    for kind in plan.flood_kinds:
        for count in plan.flood_counts:
            first = floods.get((receivers[0], kind, count), [])
            for name in receivers:
                runs = floods.get((name, kind, count), [])
                if not runs:
                    continue
                p99 = median([r["p99_us"] for r in runs])
                ratio = ""
                if name != receivers[0] and first and p99 > 0:
                    ratio = f"{median([r['p99_us'] for r in first]) / p99:.2f}"
                rows.append([kind, count, name, f"{sum(r['samples'] for r in runs)} ({sum(r['lost'] for r in runs)})",
                             f"{median([r['p50_us'] for r in runs]) / 1e3:.1f}", f"{p99 / 1e3:.1f}",
                             f"{max(r['max_us'] for r in runs) / 1e3:.1f}",
                             f"{median([r['settle_s'] for r in runs]):.1f}", ratio])
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"  # noqa: E731
    print(f"innocent sender, connect -> its line in the log, while N connections flood "
          f"({plan.flood_seconds} s of flood per case, {plan.flood_rounds} round(s))")
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def measure_micro(bin_dir, plan):
    p = subprocess.run([os.path.join(bin_dir, "qzr-bench-micro"), "--benchmark_format=json",
                        f"--benchmark_min_time={plan.micro_min_time}"], capture_output=True, text=True,
                       check=True)
    return {b["name"]: b for b in json.loads(p.stdout)["benchmarks"]}


class Table:
    def __init__(self):
        self.rows = []

    def add(self, measure, receiver="", baseline="", socat="", ratio="", target="", verdict="", window=""):
        self.rows.append([measure, receiver, baseline, socat, window, ratio, target, verdict])

    def print(self):
        head = ["measure", "receiver", "baseline", "socat", "bare window", "receiver/reference", "target",
                "verdict"]
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"  # noqa: E731
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def verdict(ok):
    return "met" if ok else "MISSED"


def build_table(plan, mem, thr, lat, many, idle, start, micro):
    t = Table()
    n = f"{plan.lines:,}"
    for conns in (1, 8):
        runs = {name: thr.get((name, conns), []) for name in ("receiver", "baseline", "socat")}
        rates = {name: median([r["lines_per_s"] for r in rs]) for name, rs in runs.items()}
        pair = [a["lines_per_s"] / b["lines_per_s"] for a, b in zip(runs["receiver"], runs["baseline"])]
        ratio = median(pair)
        spread = f" ({min(pair):.2f}-{max(pair):.2f})" if len(pair) > 1 else ""
        t.add(f"throughput, {conns} conn, {n} x {LINE_BYTES} B (lines/s)", f"{rates['receiver']:,.0f}",
              f"{rates['baseline']:,.0f}", f"{rates['socat']:,.0f}" + (" [bytes]" if conns > 1 else ""),
              f"{ratio:.2f}{spread}", ">= 0.80", verdict(ratio >= 0.8))
        cpu = {name: median([r["cpu_us_per_line"] for r in rs]) for name, rs in runs.items()
               if name != "socat"}
        xcpu = median([r["x_us_per_line"] for r in runs["receiver"]])
        t.add(f"  CPU per line, {conns} conn (us; receiver + Xvfb)", f"{cpu['receiver']:.2f} + {xcpu:.2f}",
              f"{cpu['baseline']:.2f}", "", f"{cpu['receiver'] / cpu['baseline']:.2f}")
    # Other tenants' load only ever adds latency, in bursts that spoil whole rounds: the best round is the
    # cleanest view of a program's own tail, the median shows what this run's machine did to it.
    for gap in (0, LATENCY_GAP_US):
        for key, label in (("p50_us", "p50"), ("p99_us", "p99")):
            runs = {name: [r[key] for r in rs] for (name, g), rs in lat.items() if g == gap}
            med = {name: median(v) for name, v in runs.items()}
            best = {name: min(v) for name, v in runs.items()}
            ratio, best_ratio = med["receiver"] / med["baseline"], best["receiver"] / best["baseline"]
            target = "<= 2.0 (best round)" if label == "p99" and gap == 0 else ""
            how = "back to back" if gap == 0 else f"{gap // 1000} ms apart"
            cell = lambda name: f"{med[name]:.0f} (best {best[name]:.0f})"  # noqa: E731
            t.add(f"latency send -> in log, {how}, {label} (us)", cell("receiver"), cell("baseline"), cell("socat"),
                  f"{ratio:.2f} (best {best_ratio:.2f})", target, verdict(best_ratio <= 2.0) if target else "")
    served = lambda r: (f"all served, {r['connect_s']:.1f} s to open + {r['seconds']:.2f} s"  # noqa: E731
                        if r["ok"] else "FAULT")
    t.add(f"{plan.many_connections:,} connections at once, 2 lines each", served(many["receiver"]),
          served(many["baseline"]), "", "", "all served", verdict(many["receiver"]["ok"]))
    t.add(f"  RSS with {plan.many_connections:,} connections open (KiB)", f"{many['receiver']['rss_kib']:,}",
          f"{many['baseline']['rss_kib']:,}")
    cpu = idle["receiver"]["cpu_percent"]
    t.add(f"idle CPU, {plan.idle_connections} idle connections, {plan.idle_seconds} s (% of a core)",
          f"{cpu:.2f}", f"{idle['baseline']['cpu_percent']:.2f}", "", "", "< 0.5", verdict(cpu < 0.5))
    t.add("  wake-ups per second while idle", f"{idle['receiver']['wakeups_per_s']:.1f}",
          f"{idle['baseline']['wakeups_per_s']:.1f}")
    small, large = f"{plan.memory_small:,}", f"{plan.memory_large:,}"
    window = mem["bare window"]
    shown = mem["receiver shown"]["rss"]
    limit = f"<= +{MEMORY_OVER_WINDOW_KIB:,} (bare window)"
    t.add("RSS with the window shown, before any line (KiB)", f"{shown:,}", "", "", f"+{shown - window['rss']:,}",
          limit, verdict(shown - window["rss"] <= MEMORY_OVER_WINDOW_KIB), window=f"{window['rss']:,}")
    anon, window_anon = mem["receiver shown"]["anon"], window["anon"]
    t.add("  of it not backed by files (RssAnon, KiB)", f"{anon:,}", "", "", f"+{anon - window_anon:,}",
          window=f"{window_anon:,}")
    text = mem["bare window with text"]["rss"]
    t.add("  the bare window painting a line of text (KiB)", "", "", "", f"+{shown - text:,}", "report",
          window=f"{text:,}")
    t.add(f"RSS after {small} lines (KiB)", f"{mem['receiver']['rss_small']:,}", f"{mem['baseline']['rss_small']:,}")
    peak = mem["receiver"]["peak_large"]
    t.add(f"peak RSS after {large} lines (KiB; bare window: its peak)", f"{peak:,}",
          f"{mem['baseline']['peak_large']:,}", "", f"+{peak - window['peak']:,}", limit,
          verdict(peak - window["peak"] <= MEMORY_OVER_WINDOW_KIB), window=f"{window['peak']:,}")
    growth = mem["receiver"]["growth"]
    t.add("  peak minus RSS after the first lines (KiB)", f"{growth:,}", f"{mem['baseline']['growth']:,}", "", "",
          "<= 4,096", verdict(growth <= 4096))
    t.add("  the window afterwards", mem["display"], "", "", "", "last 5 lines + empty row",
          verdict(mem["display"] != "DIFFERENT"))
    # One ratio per round, between figures taken seconds apart: the machine's drift from round to round
    # cancels out, and the spread of the ratios shows how noisy the run was.
    ratios = lambda a, b: [x / y for x, y in zip(start[a], start[b])]  # noqa: E731
    ms = lambda name, digits=1: f"{median(start[name]):.{digits}f}"  # noqa: E731
    spread = lambda r: f" ({min(r):.2f}-{max(r):.2f})" if len(r) > 1 else ""  # noqa: E731
    r = ratios("receiver", "bare window")
    t.add("start-up, exec -> window on screen (and port accepting) (ms)", ms("receiver"), "", "",
          f"{median(r):.2f}{spread(r)}", f"<= {STARTUP_OVER_WINDOW} (bare window)",
          verdict(median(r) <= STARTUP_OVER_WINDOW), window=ms("bare window"))
    r = ratios("receiver, port", "baseline")
    t.add("start-up, exec -> port accepting (ms)", ms("receiver, port"), ms("baseline", 2), "", f"{median(r):.0f}",
          "report")
    gb = lambda name: micro[name]["bytes_per_second"] / 1e9  # noqa: E731
    ns = lambda name: micro[name]["cpu_time"]  # noqa: E731
    t.add("micro: cutLines, 40-byte lines (GB/s)", f"{gb('BM_CutLines'):.2f}", "", "", "", ">= 1", verdict(gb("BM_CutLines") >= 1))
    t.add("micro: LineAssembler, 64 KiB reads (GB/s)", f"{gb('BM_LineAssembler/65536'):.2f}", "", "", "", ">= 1",
          verdict(gb("BM_LineAssembler/65536") >= 1))
    t.add("micro: cut + classify + dispatch, 64 KiB (GB/s)", f"{gb('BM_InterpretChunk'):.2f}")
    per_line = lambda name: micro[name]["cpu_time"] / 1024  # noqa: E731
    t.add("micro: classifyLine text / start / tone (ns per line)",
          " / ".join(f"{per_line(f'BM_ClassifyLine/{i}'):.1f}" for i in range(3)))
    t.add("micro: LogFile::writeTextLine vs write(2), tmpfs (ns per line)", f"{ns('BM_LogFileWriteTextLine'):.0f}",
          f"{ns('BM_RawWritePerLine'):.0f}", "", f"{ns('BM_LogFileWriteTextLine') / ns('BM_RawWritePerLine'):.2f}")
    ahead_ns = 1e9 / micro["BM_LogFileWriteAhead"]["items_per_second"]
    t.add("micro: LogFile::writeAhead, 256 lines a write, vs write(2) per line, tmpfs (ns per line)",
          f"{ahead_ns:.0f}", f"{ns('BM_RawWritePerLine'):.0f}", "", f"{ahead_ns / ns('BM_RawWritePerLine'):.2f}")
    return t


def build_screen_table(plan, thr, pix, long_lines, receivers):
    """The figures of the way to the screen, for each receiver of this run (the build's, the one built before
    a change, the build's with a screen reader on) against the floors of the same run."""
    head = ["measure", "program", "median", "reference", "program/reference", "target", "verdict"]
    rows = []
    ms = lambda us: f"{us / 1e3:.2f}"  # noqa: E731
    for conns in (1, 8):
        for name in receivers:
            runs = list(zip(thr.get((name, conns), []), thr.get(("baseline", conns), [])))
            if not runs:
                continue
            pair = [a["lines_per_s"] / b["lines_per_s"] for a, b in runs]
            ok = median(pair) >= 0.9 if name == "receiver" else None
            rows.append([f"throughput, {conns} conn, {LINE_BYTES} B lines (lines/s; ref: baseline)", name,
                         f"{median([a['lines_per_s'] for a, _ in runs]):,.0f}",
                         f"{median([b['lines_per_s'] for _, b in runs]):,.0f}",
                         f"{median(pair):.2f} ({min(pair):.2f}-{max(pair):.2f})", ">= 0.9" if ok is not None else "",
                         verdict(ok) if ok is not None else ""])
            # Processor time, unlike lines per second, hardly moves with what else the machine runs.
            cpu = [a["cpu_us_per_line"] / b["cpu_us_per_line"] for a, b in runs]
            rows.append([f"  CPU per line, {conns} conn (us; receiver + Xvfb; ref: baseline)", name,
                         f"{median([a['cpu_us_per_line'] for a, _ in runs]):.2f} + "
                         f"{median([a['x_us_per_line'] for a, _ in runs]):.2f}",
                         f"{median([b['cpu_us_per_line'] for _, b in runs]):.2f}",
                         f"{median(cpu):.2f} ({min(cpu):.2f}-{max(cpu):.2f})", "", ""])
    frame_ms = 1000 / 60
    for pace in plan.pixel_lines:
        every = f"a line every {pace // 1000} ms"
        for kind, ref_name in (("pixel", "minimal Qt"), ("log", "baseline")):
            ref = pix.get((ref_name, pace, kind), [])
            for name in receivers:
                runs = pix.get((name, pace, kind), [])
                if not runs or not ref:
                    continue
                for q in ("p50_us", "p99_us", "max_us"):
                    mine, theirs = median([r[kind][q] for r in runs]), median([r[kind][q] for r in ref])
                    target, ok = "", None
                    if name == "receiver" and kind == "pixel" and q == "p99_us":
                        if pace == 20_000:
                            target, ok = "<= 5 ms and <= 1.5x", mine <= 5000 and mine <= 1.5 * theirs
                        else:
                            target, ok = f"<= {frame_ms + 2:.1f} ms", mine <= (frame_ms + 2) * 1000
                    rows.append([f"send -> {'pixels' if kind == 'pixel' else 'log'}, {every}, {q[:-3]} (ms; ref: "
                                 f"{ref_name})", name, ms(mine), ms(theirs), f"{mine / theirs:.2f}", target,
                                 verdict(ok) if ok is not None else ""])
                if kind == "pixel":
                    skipped = sum(r["skipped"] for r in runs)
                    unknown = sum(r["unknown_pictures"] for r in runs)
                    lines = sum(r["lines"] for r in runs)
                    rows.append([f"  lines never painted on their own, {every}", name, f"{skipped} of {lines}",
                                 f"{sum(r['skipped'] for r in ref)}", "", f"pictures read mid-paint: {unknown}", ""])
    for size in plan.long_lines:
        for name in receivers:
            runs = list(zip(long_lines.get((name, size), []), long_lines.get(("baseline", size), [])))
            if not runs:
                continue
            pair = [b["lines_per_s"] / a["lines_per_s"] for a, b in runs]
            ok = median(pair) <= 2.0 if name == "receiver" else None
            rows.append([f"{size:,}-byte lines, 1 conn, window shown (us per line; ref: baseline)", name,
                         f"{median([1e6 / a['lines_per_s'] for a, _ in runs]):.2f}",
                         f"{median([1e6 / b['lines_per_s'] for _, b in runs]):.2f}",
                         f"{median(pair):.2f} ({min(pair):.2f}-{max(pair):.2f})", "<= 2.0" if ok is not None else "",
                         verdict(ok) if ok is not None else ""])
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"  # noqa: E731
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


ALL_PARTS = ("memory", "throughput", "latency", "many", "idle", "startup", "micro", "pixels", "long", "floods")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--quick", action="store_true", help="fewer lines, shorter waits")
    ap.add_argument("--senders", type=int, default=0, metavar="N",
                    help="give the receiver a nadawcy list of N entries, the senders' 127.0.0.1 among them")
    ap.add_argument("--before", metavar="BINARY",
                    help="also run this receiver (built before a change) beside the build's, in the same rounds")
    ap.add_argument("--lines", type=int, metavar="N", help="lines per throughput run (default 1,000,000)")
    ap.add_argument("--rounds", type=int, metavar="N",
                    help="alternating rounds of throughput, long lines, pixels, floods and start-up (default 3; "
                         "pixels and floods 1 when quick, floods 2 otherwise): on a busy machine more rounds tell "
                         "a change from the noise")
    ap.add_argument("--flood-kinds", metavar="LIST",
                    help="which floods, comma-separated (default start,text,tone,long,mixed)")
    ap.add_argument("--parts", default=",".join(ALL_PARTS),
                    help="which measurements, comma-separated, of: " + ", ".join(ALL_PARTS))
    args = ap.parse_args()
    parts = set(args.parts.split(","))
    if parts - set(ALL_PARTS):
        ap.error(f"unknown parts: {', '.join(sorted(parts - set(ALL_PARTS)))}")
    RealReceiver.senders = args.senders
    plan = Plan(args.quick)
    if args.lines:
        plan.lines = args.lines
    if args.flood_kinds:
        plan.flood_kinds = tuple(args.flood_kinds.split(","))
    if args.rounds:
        plan.rounds = plan.startup_rounds = plan.pixel_rounds = plan.flood_rounds = args.rounds
    build_dir = os.path.abspath(args.build_dir)  # the programs run from another folder
    binary = os.path.join(build_dir, "qzr-signal-receiver")
    bin_dir = os.path.join(build_dir, "bench")
    load_before = loadavg()
    started = time.monotonic()

    xserver = harness.XServer()
    # The windows stand in one corner and above everything: each further one gets a screen of its own,
    # or it would hide the others (and a hidden window is not painted).
    screens = []

    def own_screen():
        screens.append(harness.XServer())
        return screens[-1]

    targets, everyone, buses = [], [], []
    mem, thr, lat, many, idle, pix, long_lines, start, micro, floods = {}, {}, {}, {}, {}, {}, {}, {}, {}, {}
    try:
        baseline = Baseline(bin_dir)
        targets = everyone = [baseline]
        if "memory" in parts:
            print(f"== memory: {plan.memory_small:,} lines, then up to {plan.memory_large:,}", flush=True)
            watched = RealReceiver(xserver, binary, probe=True)
            targets = everyone = [watched, baseline]
            measure_memory([watched, baseline], xserver, bin_dir, binary, plan, mem)
            watched.stop()
            targets = [baseline]
        # Every receiver gets a session bus with the accessibility bus, as on a desktop; on one of them a
        # screen reader is said to run (its setting on, nobody listening).
        quiet_bus, reader_bus = SessionBus(xserver), SessionBus(xserver)
        buses = [quiet_bus, reader_bus]
        reader_bus.enable_accessibility()
        receiver = RealReceiver(xserver, binary, env={"DBUS_SESSION_BUS_ADDRESS": quiet_bus.address})
        receivers = [receiver]
        if args.before:
            receivers.append(RealReceiver(own_screen(), os.path.abspath(args.before), name="receiver before",
                                          env={"DBUS_SESSION_BUS_ADDRESS": quiet_bus.address}))
        receivers.append(RealReceiver(own_screen(), binary, name="receiver, screen reader on",
                                      env={"DBUS_SESSION_BUS_ADDRESS": reader_bus.address}))
        targets += receivers
        everyone += receivers
        if "throughput" in parts or "latency" in parts:
            socat = Socat()
            targets.append(socat)
            everyone.append(socat)
        if "throughput" in parts:
            print(f"== throughput: {plan.lines:,} lines of {LINE_BYTES} bytes, {plan.rounds} round(s)", flush=True)
            measure_throughput(receivers + [baseline, socat], bin_dir, plan, xserver.proc.pid, thr)
        if "latency" in parts:
            print("== latency", flush=True)
            measure_latency([receiver, baseline, socat], bin_dir, plan, lat)
        if "pixels" in parts:
            print(f"== send -> log and send -> pixels, {plan.pixel_rounds} round(s)", flush=True)
            minimal = MinimalQt(own_screen(), bin_dir)
            targets.append(minimal)
            everyone.append(minimal)
            measure_pixels(receivers + [baseline, minimal], bin_dir, plan, pix)
        if "long" in parts:
            print(f"== long lines, {plan.rounds} round(s)", flush=True)
            measure_long(receivers + [baseline], bin_dir, plan, long_lines)
        if "many" in parts:
            print(f"== {plan.many_connections:,} connections", flush=True)
            measure_many([receiver, baseline], bin_dir, plan, many)
        if "idle" in parts:
            print(f"== idle: {plan.idle_connections} connections for {plan.idle_seconds} s", flush=True)
            measure_idle([receiver, baseline], bin_dir, plan, idle)
        if "floods" in parts:
            print(f"== floods: {', '.join(plan.flood_kinds)} from {', '.join(map(str, plan.flood_counts))} "
                  f"connections, {plan.flood_rounds} round(s)", flush=True)
            flooded = flood_receivers(xserver, own_screen, binary, args.before, quiet_bus)
            targets += flooded
            everyone += flooded
            measure_floods(flooded, bin_dir, plan, floods)
        for t in targets:
            t.stop()
        targets = []
        if "startup" in parts:
            print(f"== start-up (hyperfine), {plan.startup_rounds} round(s)", flush=True)
            start = measure_startup(xserver, binary, bin_dir, plan,
                                    os.path.abspath(args.before) if args.before else None, quiet_bus)
    finally:
        for t in targets:
            t.stop()
        for bus in buses:
            bus.stop()
        for screen in screens + [xserver]:
            screen.stop()
    if "micro" in parts:
        print("== micro benchmarks", flush=True)
        micro = measure_micro(bin_dir, plan)

    print()
    print(f"{'quick' if plan.quick else 'full'} run, {time.monotonic() - started:.0f} s; load average "
          f"before {load_before}, after {loadavg()}; {os.cpu_count()} cores")
    if parts >= {"memory", "throughput", "latency", "many", "idle", "startup", "micro"}:
        build_table(plan, mem, thr, lat, many, idle, start, micro).print()
        print()
    if start:
        for name, values in start.items():
            r = [a / b for a, b in zip(values, start["bare window"])]
            print(f"start-up, {name}: median {median(values):.1f} ms, {median(r):.2f} ({min(r):.2f}-{max(r):.2f}) "
                  "of the bare window's")
        print()
    if parts & {"throughput", "pixels", "long"}:
        build_screen_table(plan, thr, pix, long_lines, [r.name for r in receivers])
    if floods:
        print()
        print_flood_table(plan, floods, ["receiver", "receiver before"])
    faults = [f"{t.name}: {f}" for t in everyone for f in t.faults]
    for f in faults:
        print("FAULT", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
