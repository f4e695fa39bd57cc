# SPDX-License-Identifier: MIT
"""The session ends (a signal, or the display goes away) while boxes are open in nested handlers."""
import re
import signal
import unittest

from harness import BoxProbe, Receiver, XServer, XServerCase, free_port, wait_for

# With the CR LF and a record header line of 30 to 35 bytes, a record start takes 129 to 134 bytes:
# the bytes it leaves in the 128-byte buffer never add up to a whole block, so the last header
# handled is always still (partly) in the buffer when the run ends.
SEPARATOR = b"-" * 97
HEADER = re.compile(rb"Zapis z \d{1,2}\.\d{1,2}\.\d{4} godz\. \d{1,2}:\d{1,2}:\d{1,2}")
BOUND = 8
FLOOD = 3000


def receiver(xserver):
    port = free_port()
    settings = f"[WinSock]\r\nport={port}\r\n[Ogolne]\r\nrozdzielnik={SEPARATOR.decode()}\r\n"
    return Receiver(xserver, settings=settings, port=port)


def records_and_flood(test, log):
    """Splits the log into its complete record starts and its flood lines; fails on anything else."""
    test.assertTrue(log.endswith(b"\r\n"), f"the log ends mid-line: {log[-80:]!r}")
    lines = log.split(b"\r\n")[:-1]
    records, flood = 0, []
    i = 0
    while i < len(lines):
        if lines[i] == SEPARATOR:
            test.assertTrue(i + 1 < len(lines) and HEADER.fullmatch(lines[i + 1]),
                            f"a separator without its header: {lines[i:i + 2]!r}")
            records += 1
            i += 2
            continue
        flood.append(lines[i])
        i += 1
    return records, flood


class EndsWithBoxesOpen(XServerCase):
    """Senders whose start marker is handled just before their invalid line opens a box, as many as
    the bound on boxes lets open: the last record header waits in the buffer."""

    def fill_with_boxes(self, r):
        with r.connect() as flood:
            flood.sendall(b"".join(b"flood %05d\n" % i for i in range(FLOOD)))
        boxers = [r.connect() for _ in range(BOUND)]
        for n, s in enumerate(boxers):
            self.addCleanup(s.close)
            s.sendall(b"<start=1>\n<dzwiek=bad%d>\nafter %d\n" % (n, n))
        probe = BoxProbe(r)
        wait_for(lambda: probe.update().open_now == BOUND, what=f"{BOUND} boxes")
        on_disk = r.log()
        whole_headers = len(re.findall(HEADER.pattern + rb"\r\n", on_disk))
        self.assertLess(whole_headers, BOUND, "every header already reached the file: nothing to test")
        return probe, on_disk

    def check_closed_log(self, r, probe, on_disk):
        log = r.log()
        self.assertTrue(log.startswith(on_disk))
        records, flood = records_and_flood(self, log)
        self.assertEqual(records, len(probe.update().opened), "a handled start marker lost its header")
        self.assertEqual(flood, [b"flood %05d" % i for i in range(len(flood))])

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
