#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""TLS against plain TCP, in the same run on the same receiver: line throughput with 1 and 8
connections (goal: TLS at least half of plain), handshakes a second (and per second of the
receiver's CPU), and memory per open connection. The receiver runs in the background (no window):
what is compared is the road from the socket to the log.

  python3 bench/tls_bench.py BUILD_DIR [--quick]
"""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

LINE_BYTES = 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Receiver:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="qzr-tls-bench-")
        self.exe = os.path.join(self.dir, "qzr-signal-receiver")
        shutil.copy2(binary, self.exe)
        self.port, self.tls_port = free_port(), free_port()
        with open(os.path.join(self.dir, "ustawienia.ini"), "w") as f:
            f.write(f"[WinSock]\nport={self.port}\n[TLS]\nport={self.tls_port}\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.dir, HOME=self.dir,
                   DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.proc = subprocess.Popen([self.exe, "background"], env=env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.tls_port)).close()
                socket.create_connection(("127.0.0.1", self.port)).close()
                break
            except OSError:
                time.sleep(0.05)
        self.log = os.path.join(self.dir, "Log.txt")
        self.context = ssl.create_default_context(cafile=os.path.join(self.dir, "certyfikat.pem"))

    def connect(self, tls):
        raw = socket.create_connection(("127.0.0.1", self.tls_port if tls else self.port))
        return self.context.wrap_socket(raw, server_hostname="localhost") if tls else raw

    def log_size(self):
        try:
            return os.path.getsize(self.log)
        except FileNotFoundError:
            return 0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(60)
        shutil.rmtree(self.dir, ignore_errors=True)


def throughput(r, tls, connections, lines):
    """Lines a second from the first byte sent to the last line in the log."""
    per = lines // connections
    payload = b"".join(b"%07d " % i + b"x" * (LINE_BYTES - 8) + b"\n" for i in range(per))
    socks = [r.connect(tls) for _ in range(connections)]
    start_size = r.log_size()
    expected = start_size + per * connections * (LINE_BYTES + 2)  # each logged with CR LF
    started = time.monotonic()
    threads = [threading.Thread(target=s.sendall, args=(payload,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    while r.log_size() < expected:
        time.sleep(0.002)
    elapsed = time.monotonic() - started
    for s in socks:
        s.close()
    return per * connections / elapsed


def handshakes(r, count):
    cpu = cpu_seconds(r.proc.pid)
    started = time.monotonic()
    for _ in range(count):
        s = r.connect(True)
        s.sendall(b"h\n")
        s.close()
    elapsed = time.monotonic() - started
    return count / elapsed, count / max(cpu_seconds(r.proc.pid) - cpu, 1e-6)


def memory_per_connection(r, tls, count):
    time.sleep(0.5)
    before = rss_kib(r.proc.pid)
    socks = [r.connect(tls) for _ in range(count)]
    socks[-1].sendall(b"last\n")
    size = r.log_size()
    deadline = time.monotonic() + 60
    while r.log_size() <= size and time.monotonic() < deadline:
        time.sleep(0.01)
    per = (rss_kib(r.proc.pid) - before) / count
    for s in socks:
        s.close()
    return per


def main():
    build = sys.argv[1]
    quick = "--quick" in sys.argv
    lines = 20000 if quick else 200000
    r = Receiver(os.path.join(build, "qzr-signal-receiver"))
    try:
        rows = []
        for connections in (1, 8):
            plain = throughput(r, False, connections, lines)
            tls = throughput(r, True, connections, lines)
            ratio = tls / plain
            rows.append((f"throughput, {connections} connection{'s' if connections > 1 else ''} (lines/s)",
                         f"{plain:,.0f}", f"{tls:,.0f}", f"{ratio:.2f}", "TLS >= 0.5 x plain",
                         "met" if ratio >= 0.5 else "NOT MET"))
        wall, per_cpu = handshakes(r, 200 if quick else 1000)
        rows.append(("TLS handshakes a second (a Python client, one at a time)", "", f"{wall:,.0f}", "", "", ""))
        rows.append(("TLS handshakes per second of the receiver's CPU", "", f"{per_cpu:,.0f}", "", "", ""))
        count = 500 if quick else 2000
        plain_kib = memory_per_connection(r, False, count)
        tls_kib = memory_per_connection(r, True, count)
        rows.append((f"memory per open connection, {count:,} idle (KiB)", f"{plain_kib:.1f}", f"{tls_kib:.1f}",
                     f"{tls_kib / max(plain_kib, 0.1):.1f}", "10,000 TLS within 150 MB",
                     "met" if tls_kib * 10000 / 1024 < 120 else "NOT MET"))
    finally:
        r.stop()
    widths = [max(len(row[i]) for row in rows + [("measure", "plain", "TLS", "TLS/plain", "goal", "")])
              for i in range(6)]
    for row in [("measure", "plain", "TLS", "TLS/plain", "goal", "")] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
