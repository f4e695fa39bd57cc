# SPDX-License-Identifier: MIT
"""Hostile senders: the process keeps running, its memory stays bounded, other senders are served."""
import errno
import os
import random
import re
import resource
import socket
import struct
import subprocess
import threading
import time
import unittest

from harness import BoxCloser, BoxProbe, Receiver, XServer, XServerCase, open_accepted, socket_count, wait_for

MIB = 1024 * 1024
OWN_SOCKETS = 2  # the listening socket and the display connection


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field}")


class GoodSender:
    """A well-behaved sender writing a numbered line every 20 ms on its own connection."""

    def __init__(self, receiver, name):
        self.sock = open_accepted(receiver, 1)[0]
        self.name = name.encode()
        self.sent = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def line(self, n):
        return b"good %s %d" % (self.name, n)

    def run(self):
        while not self.stop.wait(0.02):
            self.sock.sendall(self.line(self.sent) + b"\n")
            self.sent += 1

    def finish(self):
        self.stop.set()
        self.thread.join(10)
        self.sock.close()
        return [self.line(n) for n in range(self.sent)]


class HostileSenders(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()
        self.r.send(b"ready\n")
        self.r.wait_log_endswith(b"ready\r\n")
        # The line is logged before the sender's close is read: counts start once it is released.
        wait_for(lambda: socket_count(self.r.proc.pid) == OWN_SOCKETS, what="the ready connection released")
        self.rss_before = status_kib(self.r.proc.pid, "VmRSS")
        with open(f"/proc/{self.r.proc.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak so far is start-up's: measure from here

    def peak_growth_mib(self):
        return (status_kib(self.r.proc.pid, "VmHWM") - self.rss_before) / 1024

    def serve_meanwhile(self, hostile, name):
        """Runs the hostile sender in a thread; a good sender's lines must reach the log while it is
        still at work, and all of them once it is done."""
        good = GoodSender(self.r, name)
        worker = threading.Thread(target=hostile, daemon=True)
        worker.start()
        wait_for(lambda: good.sent > 5, what="the good sender to start")
        mark = good.line(good.sent)
        self.r.wait_log(lambda b: mark + b"\r\n" in b, timeout=30, what="a good line during the attack")
        served_meanwhile = worker.is_alive()
        worker.join(300)
        self.assertFalse(worker.is_alive(), "the hostile sender never finished")
        lines = good.finish()
        self.r.wait_log(lambda b: lines[-1] + b"\r\n" in b, timeout=30, what="the good sender's last line")
        logged = [l for l in self.r.log().split(b"\r\n") if l.startswith(b"good %s " % name.encode())]
        self.assertEqual(logged, lines)
        self.assertIsNone(self.r.proc.poll(), "the receiver ended")
        return served_meanwhile

    def test_sender_that_never_sends_lf(self):
        total = 64 * MIB

        def hostile():
            with self.r.connect() as s:
                block = b"x" * MIB
                for _ in range(total // MIB):
                    s.sendall(block)

        self.assertTrue(self.serve_meanwhile(hostile, "nolf"))
        # Taken in pieces of 65,535 bytes as they fill, the rest when the sender closes.
        pieces, rest = divmod(total, 65535)
        self.r.wait_log(lambda b: b.count(b"x") >= total, timeout=60, what="the whole stream in the log")
        log = self.r.log()
        self.assertEqual(log.count(b"x" * 65535 + b"\r\n"), pieces)
        self.assertIn(b"\r\n" + b"x" * rest + b"\r\n", log)
        growth = self.peak_growth_mib()
        print(f"\nno LF, {total // MIB} MiB: peak memory +{growth:.1f} MiB", flush=True)
        self.assertLess(growth, 32)

    def test_hundred_megabytes_of_random_bytes(self):
        data = random.Random(7).randbytes(100 * 1000 * 1000)
        # Tags cannot turn up by chance in practice; making sure keeps the expected log exact.
        self.assertNotIn(b"<start=1>", data)
        self.assertNotIn(b"<dzwiek=", data)

        def hostile():
            with self.r.connect() as s:
                s.sendall(data)

        self.assertTrue(self.serve_meanwhile(hostile, "random"))
        expected = data.replace(b"\n", b"\r\n") + (b"" if data.endswith(b"\n") else b"\r\n")
        self.r.wait_log(lambda b: len(b) >= len(expected), timeout=120, what="all of it in the log")
        log = self.r.log()
        kept = bytearray()
        for line in log[len(b"ready\r\n"):].split(b"\r\n")[:-1]:
            if not line.startswith(b"good random "):
                kept += line + b"\r\n"
        self.assertEqual(bytes(kept), expected)
        growth = self.peak_growth_mib()
        print(f"\n100 MB of random bytes: peak memory +{growth:.1f} MiB", flush=True)
        self.assertLess(growth, 32)

    def test_every_byte_value_anywhere_in_lines(self):
        rnd = random.Random(3)
        values = bytes(b for b in range(256) if b != 10)
        lines = [values, values[::-1]] + [bytes(rnd.sample(values, len(values))) for _ in range(50)]
        lines += [b"\0", b"\r", b"\x7f\xff", b"\0<start=2>\0"]
        with self.r.connect() as s:
            s.sendall(b"".join(l + b"\n" for l in lines))
        expected = b"".join(l + b"\r\n" for l in lines)
        self.r.wait_log(lambda b: b.endswith(expected), what="every line byte for byte")
        wait_for(lambda: len(self.r.display()) > 1, what="rows on the display")
        self.assertIsNone(self.r.proc.poll())

    def test_idle_senders_and_resets_mid_line(self):
        idle = open_accepted(self.r, 100)
        for s in idle:
            self.addCleanup(s.close)
        resets = 6

        def hostile():
            for n in range(resets):
                s = self.r.connect()
                s.sendall(b"half a line %d" % n)
                time.sleep(0.2)  # the input: resets one by one, an attack that lasts while others send
                self.r.wait_read(s)  # a reset drops what the receiver has not read yet
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()

        self.assertTrue(self.serve_meanwhile(hostile, "reset"))
        # The first reset is reported in a box, the rest while it is open are counted, once, after
        # it; no line that a reset left unfinished is lost.
        for n in range(resets):
            self.r.wait_log(lambda b: b"\r\nhalf a line %d\r\n" % n in b, what=f"reset {n}'s line")
        closer = BoxCloser(self.x, self.r)
        self.addCleanup(closer.close)
        probe = closer.close_all(lambda p: len(p.opened) >= 1, timeout=30)
        self.assertEqual(probe.opened, [("QZR Signal Receiver",
                                         "Windows socket error: Connection reset by peer (104), on API 'recv'")])
        wait_for(lambda: f"the same again {resets - 1} more times" in self.r.read_stderr(), what="the count")
        self.assertEqual(socket_count(self.r.proc.pid), OWN_SOCKETS + len(idle), "idle senders dropped or resets kept")
        self.r.send(b"after the resets\n")
        self.r.wait_log_endswith(b"after the resets\r\n")

    def test_a_storm_of_resets_costs_one_box_and_no_descriptors(self):
        per_thread, threads = 1500, 3
        most_sockets = [0]

        def storm():
            def resets():
                for n in range(per_thread):
                    s = self.r.connect()
                    s.sendall(b"reset %d" % n)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.close()
                    if n % 100 == 0:
                        most_sockets[0] = max(most_sockets[0], socket_count(self.r.proc.pid))
            workers = [threading.Thread(target=resets, daemon=True) for _ in range(threads)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()

        self.serve_meanwhile(storm, "storm")
        probe = BoxProbe(self.r)
        self.assertEqual(probe.update().opened, [("QZR Signal Receiver",
                                                  "Windows socket error: Connection reset by peer (104), on API 'recv'")])
        # Each reset is closed and released as soon as it is read, with the box still open.
        wait_for(lambda: socket_count(self.r.proc.pid) == OWN_SOCKETS, what="every reset connection released")
        print(f"\nat most {most_sockets[0]} sockets held during {per_thread * threads} resets", flush=True)
        closer = BoxCloser(self.x, self.r)
        self.addCleanup(closer.close)
        closer.close_all(lambda p: len(p.opened) >= 1, timeout=30)
        counted = wait_for(lambda: re.search(r"the same again (\d+) more times", self.r.read_stderr()),
                           what="the resets counted after the box")
        self.assertLess(int(counted.group(1)), per_thread * threads)
        self.assertEqual(len(probe.update().opened), 1, "a box per reset")

    def test_ten_thousand_connections_opened_and_dropped(self):
        pid = self.r.proc.pid
        left = iter(range(10000))
        lock = threading.Lock()

        def churn():
            # Each waits for the receiver's end of the connection to close, so at most a handful
            # wait to be accepted at any time.
            while True:
                with lock:
                    if next(left, None) is None:
                        return
                with socket.create_connection(("127.0.0.1", self.r.port), timeout=10) as s:
                    s.shutdown(socket.SHUT_WR)
                    if s.recv(1) != b"":
                        raise AssertionError("the receiver sent something")

        def hostile():
            threads = [threading.Thread(target=churn, daemon=True) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        self.assertTrue(self.serve_meanwhile(hostile, "churn"))
        self.assertIsNone(next(left, None), "some connections were never made")
        wait_for(lambda: socket_count(pid) == OWN_SOCKETS, what="every dropped connection released")
        growth = self.peak_growth_mib()
        print(f"\n10,000 connections: peak memory +{growth:.1f} MiB", flush=True)
        self.assertLess(growth, 16)

    def test_ten_thousand_trickling_unfinished_lines_share_one_budget_and_their_memory_comes_back(self):
        pid = self.r.proc.pid
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        count = 10000
        if hard < count + 500:
            self.skipTest(f"the descriptor limit ({hard}) is below {count} connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        socks = open_accepted(self.r, count, batch=500)
        for s in socks:
            self.addCleanup(s.close)
        # Each connection gets a piece before its sender's silence would end the line, so every
        # line stays unfinished: 24 KB each, 240 MB in all, against a budget of 64 MiB.
        piece, pieces = b"x" * 1000, 24
        for _ in range(pieces):
            for s in socks:
                s.sendall(piece)
        peak = status_kib(pid, "VmHWM") / 1024
        for s in socks:
            s.close()
        wait_for(lambda: socket_count(pid) == OWN_SOCKETS, timeout=120, what="every connection released")
        back = lambda: status_kib(pid, "VmRSS") / 1024
        try:
            wait_for(lambda: back() - self.rss_before / 1024 < 10, timeout=10, what="memory given back")
        except AssertionError:
            pass  # the figures below say by how much
        self.r.wait_log(lambda b: b.count(b"x") >= count * len(piece) * pieces, timeout=120, what="every byte logged")
        print(f"\n{count:,} unfinished lines: peak RSS {peak:.1f} MiB, idle {self.rss_before / 1024:.1f} MiB, "
              f"after the close {back():.1f} MiB", flush=True)
        self.assertLess(peak, 150)
        self.assertLess(back() - self.rss_before / 1024, 10)
        self.assertEqual(self.r.log().count(b"x"), count * len(piece) * pieces, "bytes lost or doubled")

    def test_out_of_memory_while_running_closes_the_connections_that_needed_it_and_the_run_goes_on(self):
        pid = self.r.proc.pid
        before = self.r.connect()
        before.sendall(b"before the flood\n")
        self.r.wait_log_endswith(b"before the flood\r\n")
        # 30 MiB of address space to spare, and a thousand senders leaving 60 KB lines unfinished.
        subprocess.run(["prlimit", f"--pid={pid}", f"--as={(status_kib(pid, 'VmSize') + 30 * 1024) * 1024}"],
                       check=True)
        flood = [self.r.connect() for _ in range(1000)]
        for _ in range(30):
            for s in flood:
                try:
                    s.send(b"y" * 2000)
                except OSError:
                    pass  # closed by the receiver: it had no memory for this sender's bytes
        for s in flood:
            s.close()
        # Once the flood's connections are gone, their memory is free again for a new sender.
        wait_for(lambda: socket_count(pid) <= OWN_SOCKETS + 1, timeout=60, what="the flood's connections released")
        self.r.send(b"after the flood\n")
        self.r.wait_log_endswith(b"after the flood\r\n", timeout=30)
        self.assertIsNone(self.r.proc.poll(), "the receiver ended")
        told = self.r.read_stderr().splitlines()
        print(f"\nout of memory: {len(told)} of 1000 connections closed", flush=True)
        self.assertTrue(told, "memory never ran out: the test proves nothing")
        closed = "qzr-signal-receiver: out of memory; a connection's bytes were dropped and it was closed"
        # Any other event that found no memory (a paint, a timer) is dropped with its own line and
        # loses no sender's bytes: what matters is that connections were closed and nothing else.
        self.assertIn(closed, told)
        self.assertLessEqual(set(told), {closed, "qzr-signal-receiver: out of memory; an event was dropped"})
        self.assertLessEqual(len(told), 1000)
        before.close()

    def test_markup_is_shown_as_plain_text_and_nothing_it_names_is_opened(self):
        fifo = os.path.join(self.r.dir, "bait")
        os.mkfifo(fifo)
        markup = '<b>bold</b><img src="%s"><a href="file://%s">link</a>' % (fifo, fifo)
        # The markup leads the tone line, where rich-text detection would take it for HTML.
        self.r.send(markup.encode() + b"\n" + markup.encode() + b"<dzwiek=1>\n")
        box_text = "Nieprawidłowe dane: " + markup + "<dzwiek=1>"
        wait_for(lambda: self.r.boxes() == ([("Nieprawidłowe dane", box_text)], 1), what="the box, literally")
        # A long row wraps, at a blank where there is one.
        shown = lambda: "".join(self.r.display()).replace(" ", "")
        wait_for(lambda: markup.replace(" ", "") in shown(), what="the markup on the display, literally")
        # Rich text would load the image: opening the FIFO for reading, which a writer would see. Nothing
        # the program does marks that no load is coming, so the FIFO is watched for a second.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                self.fail("the receiver opened a path named in received bytes")
            except OSError as e:
                self.assertEqual(e.errno, errno.ENXIO)
            time.sleep(0.01)
        self.assertIsNone(self.r.proc.poll())


if __name__ == "__main__":
    unittest.main()


class OutOfMemoryAtStart(unittest.TestCase):
    def test_too_little_address_space_gives_one_line_and_exit_code_1_never_a_crash(self):
        x = XServer(window_manager=False)
        self.addCleanup(x.stop)
        outcomes = {}
        for mib in (85, 100, 115):
            r = Receiver(x)
            self.addCleanup(r.cleanup)
            p = subprocess.Popen(["prlimit", f"--as={mib * MIB}", r.exe], env=r.env(), cwd="/",
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                _, err = p.communicate(timeout=3)
            except subprocess.TimeoutExpired:
                p.terminate()
                _, err = p.communicate(timeout=5)
                outcomes[mib] = "runs"
                continue
            with self.subTest(limit_mib=mib):
                self.assertGreaterEqual(p.returncode, 0, f"ended by a signal: {err!r}")
                if b"out of memory" in err:
                    self.assertEqual((p.returncode, err), (1, b"qzr-signal-receiver: out of memory; the run ends\n"))
            outcomes[mib] = f"code {p.returncode}"
        print(f"\nstarted with too little address space: {outcomes}", flush=True)
        self.assertIn("code 1", outcomes.values(), "no limit ran out of memory: the test proves nothing")
