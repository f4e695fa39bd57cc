# SPDX-License-Identifier: MIT
"""The session ends (a signal, or the display goes away) while senders wait behind their boxes."""
import re
import signal
import unittest

from harness import BoxProbe, Receiver, XServer, XServerCase, free_port, wait_for

SEPARATOR = b"-" * 97
HEADER = re.compile(rb"Zapis z \d{1,2}\.\d{1,2}\.\d{4} godz\. \d{1,2}:\d{1,2}:\d{1,2}")
SENDERS = 8
FLOOD = 3000


def receiver(xserver):
    port = free_port()
    settings = f"[WinSock]\r\nport={port}\r\n[Ogolne]\r\nrozdzielnik={SEPARATOR.decode()}\r\n"
    return Receiver(xserver, settings=settings, port=port)


def records_and_flood(test, log):
    """Splits the log into its complete record starts and its flood lines; fails on anything else."""
    test.assertTrue(log.endswith(b"\r\n"), f"the log ends mid-line: {log[-80:]!r}")
    lines = log.split(b"\r\n")[:-1]
    records, flood, after = 0, [], []
    i = 0
    while i < len(lines):
        if lines[i] == SEPARATOR:
            test.assertTrue(i + 1 < len(lines) and HEADER.fullmatch(lines[i + 1]),
                            f"a separator without its header: {lines[i:i + 2]!r}")
            records += 1
            i += 2
            continue
        (after if lines[i].startswith(b"after ") else flood).append(lines[i])
        i += 1
    return records, flood, after


class EndsWithBoxesOpen(XServerCase):
    """Senders whose start marker is handled just before their invalid line asks for a box: one box
    is open, the other senders wait behind theirs, each with a line after its tone line."""

    def fill_with_boxes(self, r):
        with r.connect() as flood:
            flood.sendall(b"".join(b"flood %05d\n" % i for i in range(FLOOD)))
        boxers = [r.connect() for _ in range(SENDERS)]
        for n, s in enumerate(boxers):
            self.addCleanup(s.close)
            s.sendall(b"<start=1>\n<dzwiek=bad%d>\nafter %d\n" % (n, n))
        probe = BoxProbe(r)
        wait_for(lambda: probe.update().open_now == 1, what="the first box")
        # Read after the senders: their readiness came first, and epoll keeps that order.
        r.send(b"flood %05d\n" % FLOOD)
        r.wait_log(lambda b: b"flood %05d\r\n" % FLOOD in b, what="a line after every sender's")
        on_disk = r.log()
        self.assertNotIn(b"after", on_disk, "a line was logged before its sender's box was answered")
        return probe, on_disk

    def check_closed_log(self, r, probe, on_disk):
        log = r.log()
        self.assertTrue(log.startswith(on_disk))
        records, flood, after = records_and_flood(self, log)
        self.assertEqual(records, SENDERS, "a handled start marker lost its header")
        self.assertEqual(flood, [b"flood %05d" % i for i in range(FLOOD + 1)])
        self.assertEqual(sorted(after), sorted(b"after %d" % n for n in range(SENDERS)),
                         "every line waiting behind a box is logged at the end")
        self.assertEqual(len(probe.update().opened), 1, "no box on the way out")

    def test_signals(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signo.name):
                r = receiver(self.x)
                try:
                    r.start()
                    probe, on_disk = self.fill_with_boxes(r)
                    self.assertEqual(r.terminate(signo), 0, r.read_stderr())
                    self.check_closed_log(r, probe, on_disk)
                finally:
                    r.cleanup()

    def test_display_connection_lost(self):
        x = XServer()
        r = receiver(x)
        try:
            r.start()
            probe, on_disk = self.fill_with_boxes(r)
            x.proc.kill()
            self.assertEqual(r.wait(20), 0, r.read_stderr())
            self.check_closed_log(r, probe, on_disk)
        finally:
            r.cleanup()
            x.stop()


if __name__ == "__main__":
    unittest.main()
