# SPDX-License-Identifier: MIT
"""Hostile senders: the process keeps running, its memory stays bounded, other senders are served."""
import os
import random
import socket
import struct
import threading
import unittest

from harness import Receiver, XServer, wait_for


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.r = Receiver(cls.x).start()
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.r.cleanup()
        cls.x.stop()

    def assert_still_serving(self):
        """A well-behaved sender's line reaches the log while the hostile one does its worst."""
        Hostile.serial += 1
        line = b"good sender %d" % Hostile.serial
        self.r.send(line + b"\n")
        self.r.wait_log(lambda b: line + b"\r\n" in b, timeout=30, what=line.decode())
        self.assertIsNone(self.r.proc.poll(), "the receiver is still running")

    def test_sender_that_never_sends_lf_stays_bounded(self):
        before = rss_kib(self.r.proc.pid)
        s = self.r.connect()
        chunk = b"x" * 65536
        for _ in range(320):  # 20 MiB without a single LF
            s.sendall(chunk)
        self.assert_still_serving()
        # Pieces of 65,535 bytes are logged as they fill; nothing piles up in memory.
        self.assertLess(rss_kib(self.r.proc.pid) - before, 8 * 1024)
        s.close()
        self.r.wait_log(lambda b: b.count(b"x" * 65535 + b"\r\n") >= 320, timeout=30, what="the pieces")

    def test_random_bytes_and_every_byte_value(self):
        before = rss_kib(self.r.proc.pid)
        rnd = random.Random(7)
        s = self.r.connect()
        data = bytearray()
        for _ in range(100):  # 100 MB of random bytes (tags cannot appear by chance in practice)
            block = bytearray(rnd.randbytes(1 << 20))
            data = block
            s.sendall(block)
        all_bytes = bytes(range(256)).replace(b"\n", b"") + b"\n"
        s.sendall(b"\n" + all_bytes)
        s.close()
        self.r.wait_log(lambda b: b.endswith(all_bytes[:-1] + b"\r\n"), timeout=120, what="every byte value")
        self.assertLess(rss_kib(self.r.proc.pid) - before, 16 * 1024)
        self.assert_still_serving()
        del data

    def test_idle_and_reset_connections(self):
        idle = [self.r.connect() for _ in range(50)]
        s = self.r.connect()
        s.sendall(b"half a line without its end")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()  # RST mid-line
        # The reset is reported once; the unfinished line is not lost.
        self.r.wait_log(lambda b: b"half a line without its end\r\n" in b, timeout=15, what="the reset's line")
        wait_for(lambda: any("recv" in text for _, text in self.r.boxes()[0]), timeout=15, what="the reset box")
        self.r.dismiss_boxes("QZR Signal Receiver")
        wait_for(lambda: self.r.boxes()[1] == 0, timeout=15, what="the box dismissed")
        self.assert_still_serving()
        for c in idle:
            c.close()

    def test_connections_opened_and_dropped_in_a_loop(self):
        before = rss_kib(self.r.proc.pid)
        errors = []

        def churn(n):
            for _ in range(n):
                try:
                    socket.create_connection(("127.0.0.1", self.r.port), timeout=10).close()
                except OSError as e:
                    errors.append(e)

        threads = [threading.Thread(target=churn, args=(500,))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assert_still_serving()
        self.assertLess(rss_kib(self.r.proc.pid) - before, 8 * 1024)


if __name__ == "__main__":
    unittest.main()
