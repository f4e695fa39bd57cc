# SPDX-License-Identifier: MIT
"""Senders that try to stop or swamp the desk: with boxes, with descriptors, with refused
connections. Whoever else sends is still served."""
import os
import resource
import signal
import socket
import subprocess
import time

from harness import BoxCloser, BoxProbe, Receiver, XServerCase, open_accepted, wait_for
from test_senders_allowed import send_from

BAD_SENDERS = 10


class BoxesHoldOnlyTheirSender(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()

    def test_senders_whose_lines_ask_for_boxes_wait_alone_and_are_answered_in_order(self):
        probe = BoxProbe(self.r)
        for n in range(BAD_SENDERS):
            s = self.r.connect()
            self.addCleanup(s.close)
            s.sendall(b"<dzwiek=bad%d>\nafter bad%d\n" % (n, n))
            # Read before the next sender writes: its readiness came first, and epoll keeps that order.
            self.r.send(b"sync %d\n" % n)
            self.r.wait_log(lambda b: b"sync %d\r\n" % n in b, what=f"sync {n}")
        self.assertEqual(probe.update().open_now, 1, "one box at a time")
        # Another sender is not held up by the boxes of others.
        sent = time.monotonic()
        self.r.send(b"while boxes wait\n")
        self.r.wait_log(lambda b: b"while boxes wait\r\n" in b, timeout=5, what="another sender's line")
        print(f"\nanother sender's line with {BAD_SENDERS} boxes waiting: {time.monotonic() - sent:.2f} s", flush=True)
        # The waiting senders' next lines wait behind their boxes: none of them is logged.
        self.assertNotIn(b"after bad", self.r.log())
        closer = BoxCloser(self.x, self.r)
        self.addCleanup(closer.close)
        closer.close_all(lambda p: len(p.opened) == BAD_SENDERS, timeout=60)
        texts = [text for _, text in closer.probe.opened]
        self.assertEqual(texts, ["Nieprawidłowe dane: <dzwiek=bad%d>" % n for n in range(BAD_SENDERS)])
        self.assertEqual(closer.probe.most_open, 1)
        self.r.wait_log(lambda b: b"after bad%d\r\n" % (BAD_SENDERS - 1) in b, what="the last line after a box")
        after = [line for line in self.r.log().split(b"\r\n") if line.startswith(b"after bad")]
        self.assertEqual(after, [b"after bad%d" % n for n in range(BAD_SENDERS)], "answered in the order they came")
        self.assertIsNone(self.r.proc.poll())


class DescriptorReserve(XServerCase):
    LIMIT = 256
    RESERVE = 64  # the descriptors the listener keeps free, below which it stops accepting

    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 4 * self.LIMIT:
            self.skipTest("too few descriptors for the senders")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def limit_receiver(self):
        subprocess.run(["prlimit", f"--pid={self.r.proc.pid}", f"--nofile={self.LIMIT}:{self.LIMIT}"], check=True)

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.r.proc.pid}/fd"))

    def test_at_the_descriptor_limit_the_box_the_log_reopen_and_sigterm_still_work(self):
        sender = self.r.connect()
        self.addCleanup(sender.close)
        sender.sendall(b"first\n")
        self.r.wait_log_endswith(b"first\r\n")
        self.limit_receiver()
        idle = [self.r.connect() for _ in range(self.LIMIT + 50)]  # more than the receiver may take
        for s in idle:
            self.addCleanup(s.close)
        # It accepts while it has RESERVE descriptors to spare, the rest wait in the listen queue.
        wait_for(lambda: self.r.accept_queue() > 0 and self.LIMIT - self.open_descriptors() < self.RESERVE,
                 what="the receiver to stop accepting at its reserve")
        free = self.LIMIT - self.open_descriptors()
        print(f"\n{len(idle)} idle senders at a limit of {self.LIMIT}: {free} descriptors free", flush=True)
        self.assertGreaterEqual(free, 32, "too few descriptors kept for the program")
        # The box needs descriptors of its own (shared memory with the X server).
        sender.sendall(b"<dzwiek=bad>\n")
        wait_for(lambda: self.r.boxes()[1] == 1, what="the box at the limit")
        # So does the log that follows its file to a new Log.txt.
        os.rename(self.r.log_path, self.r.log_path + ".1")
        self.r.wait_file_events_taken()
        idle[0].sendall(b"after the rename\n")  # the sender of the box waits for it
        self.r.wait_log(lambda b: b == b"after the rename\r\n", what="the line in the new Log.txt")
        self.r.dismiss_boxes("Nieprawidłowe dane")
        # Senders waiting in the queue come in, in turn, as descriptors free up.
        late = idle[-1]
        late.sendall(b"from the listen queue\n")
        for s in idle[:-1]:
            s.close()
        self.r.wait_log(lambda b: b.endswith(b"from the listen queue\r\n"), timeout=10, what="a queued sender")
        self.assertEqual(self.r.terminate(signal.SIGTERM, timeout=5), 0)


class RefusalNotesCapped(XServerCase):
    def test_refusals_from_thousands_of_addresses_write_ten_lines_and_one_summary(self):
        r = Receiver(self.x, settings=False)
        self.addCleanup(r.cleanup)
        with open(os.path.join(r.dir, "ustawienia.ini"), "w", newline="") as f:
            f.write(f"[WinSock]\r\nport={r.port}\r\nnadawcy=127.0.0.1\r\n")
        r.start()
        started = time.monotonic()
        addresses = [f"127.1.{n // 250}.{n % 250 + 1}" for n in range(2000)]
        for a in addresses:
            send_from(a, r.port, b"refused\n").close()
        send_from("127.0.0.1", r.port, b"allowed\n").close()
        r.wait_log_endswith(b"allowed\r\n")
        notes = lambda: [l for l in r.read_stderr().splitlines() if "refused" in l]
        self.assertEqual(notes(), [f"Listener: refused a connection from {a}, which nadawcy does not list"
                                   for a in addresses[:10]])
        # The summary comes when the minute is over.
        wait_for(lambda: len(notes()) == 11, timeout=75 - (time.monotonic() - started), step=0.5,
                 what="the summary")
        self.assertEqual(notes()[10], "Listener: ... and 1,990 more refused connections from 1,990 addresses "
                                      "in the last minute")
        self.assertIsNone(r.proc.poll())
