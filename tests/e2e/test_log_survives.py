# SPDX-License-Identifier: MIT
"""The log against what an earlier run or the machine left it: a torn last line from a killed run, a
folder put where the log was, and a log write that blocks (a FIFO nobody reads) when the run is asked
to end."""
import ctypes
import os
import re
import signal
import time
import unittest

from harness import Flood, Receiver, XServerCase, wait_for

APP = "QZR Signal Receiver"
SEPARATOR = b"=" * 45
HEADER = rb"Zapis z \d{1,2}\.\d{1,2}\.\d{4} godz\. \d{1,2}:\d{1,2}:\d{1,2}\r\n"
RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange(a, b):
    """Swaps two names at once, so that the receiver never sees the path empty in between."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return b""


class TornLineOfAKilledRun(XServerCase):
    def test_the_torn_line_is_ended_and_the_next_run_starts_a_line_of_its_own(self):
        rows = [
            ("torn", b"before\r\nS2-117814-" + b"x" * 40, b"\r\n"),
            ("lone_cr", b"before\r\nS2-117814\r", b"\n"),
            ("whole", b"before\r\n", b""),
        ]
        for name, existing, end in rows:
            with self.subTest(name):
                r = Receiver(self.x)
                self.addCleanup(r.cleanup)
                with open(r.log_path, "wb") as f:
                    f.write(existing)
                r.start()
                r.send(b"<start=1>\nnext line\n")
                r.wait_log_endswith(b"next line\r\n")
                expected = re.escape(existing + end + SEPARATOR + b"\r\n") + HEADER + rb"next line\r\n"
                self.assertRegex(r.log(), b"^" + expected + b"$")


class FolderWhereTheLogWas(XServerCase):
    def test_no_line_is_lost_and_one_box_names_the_folder(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.start()
        moved = os.path.join(r.dir, "Log.old")
        flood = Flood(r)
        self.addCleanup(flood.finish)
        r.wait_log(lambda b: b.count(b"\r\n") > 2000, what="flood lines in the log")

        os.mkdir(moved)
        exchange(r.log_path, moved)  # Log.txt is the folder now, the log is Log.old
        r.wait_boxes(1)
        grown = read(moved).count(b"\r\n") + 5000
        wait_for(lambda: read(moved).count(b"\r\n") > grown, timeout=30, what="lines going on into Log.old")
        os.rmdir(r.log_path)
        wait_for(lambda: read(r.log_path).count(b"\r\n") > 2000, timeout=30, what="lines in a new Log.txt")
        flood.finish()
        last = b"flood %06d\r\n" % (flood.sent - 1)
        r.wait_log_endswith(last, timeout=60)

        lines = (read(moved) + read(r.log_path)).split(b"\r\n")
        self.assertEqual(lines.pop(), b"")
        self.assertEqual(len(lines), flood.sent, "lines lost")
        self.assertEqual(lines, [b"flood %06d" % i for i in range(flood.sent)])
        text = f"{r.log_path} is a folder; the log goes on in the file that was there."
        self.assertEqual(r.boxes()[0], [(APP, text)])
        self.assertIsNone(r.proc.poll())
        kept, new = read(moved).count(b"\r\n"), read(r.log_path).count(b"\r\n")
        print(f"\n{flood.sent} lines: {kept} in the moved file, {new} in the new one; one box", flush=True)


def blocked_in_pipe_write(pid):
    with open(f"/proc/{pid}/wchan") as f:
        return f.read().endswith("pipe_write")  # anon_pipe_write on newer kernels


class BlockedLogWrite(XServerCase):
    """Log.txt is a FIFO whose reader reads nothing: a flood fills it and the log's write blocks."""

    def test_signals_end_the_run_within_a_second_and_name_what_was_not_written(self):
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signo.name):
                r = Receiver(self.x)
                self.addCleanup(r.cleanup)
                os.mkfifo(r.log_path)
                reader = os.open(r.log_path, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, reader)
                r.start()
                flood = Flood(r)
                self.addCleanup(flood.finish)
                wait_for(lambda: blocked_in_pipe_write(r.proc.pid), timeout=20, what="the log write to block")

                began = time.monotonic()
                r.proc.send_signal(signo)
                code = r.wait(20)
                took = time.monotonic() - began
                self.assertEqual(code, 0)
                self.assertLess(took, 1.0)
                found = re.search(r"^qzr-signal-receiver: " + re.escape(r.log_path) +
                                  r" could not take all of the log before the run ended "
                                  r"\((\d+) bytes in (\d+) lines not written\)$", r.read_stderr(), re.M)
                self.assertIsNotNone(found, r.read_stderr())
                self.assertGreater(int(found[1]), 0)
                self.assertGreater(int(found[2]), 0)
                print(f"\n{signo.name}: ended after {took * 1000:.0f} ms; {found[0]}", flush=True)


if __name__ == "__main__":
    unittest.main()
