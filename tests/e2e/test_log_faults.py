# SPDX-License-Identifier: MIT
"""Faults of the log: a disk that fills while lines arrive and frees again (a small tmpfs of its own), and
writes that the system would answer with a signal that ends the process."""
import errno
import fcntl
import os
import re
import resource
import shutil
import subprocess
import threading
import time
import unittest

from harness import BoxCloser, Receiver, XServerCase, wait_for

PAGE = os.sysconf("SC_PAGE_SIZE")
APP = "QZR Signal Receiver"
DISK_FULL = "I/O error 112."
SEPARATOR = b"=" * 45


def mount_small_disk(path, size):
    os.makedirs(path, exist_ok=True)
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "qzr-log-faults", path],
                       capture_output=True, text=True)
    return p.returncode == 0


class SmallDisk:
    """Log.txt lives on a tmpfs of its own (Log.txt beside the program is a link to it), so the test
    can fill the disk to the last block and free it again while the receiver writes."""

    def __init__(self, receiver, size=256 * 1024):
        self.path = os.path.join(receiver.dir, "disk")
        if not mount_small_disk(self.path, size):
            shutil.rmtree(self.path, ignore_errors=True)
            raise unittest.SkipTest("cannot mount a tmpfs here (needs root)")
        os.symlink(os.path.join(self.path, "Log.txt"), receiver.log_path)
        self.filler = os.path.join(self.path, "filler")

    def fill(self):
        with open(self.filler, "ab", buffering=0) as f:
            for size in (65536, PAGE, 512, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
        assert os.statvfs(self.path).f_bfree == 0

    def free(self):
        os.unlink(self.filler)

    def unmount(self):
        subprocess.run(["umount", "-l", self.path], capture_output=True)


class DiskFull(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(shutil.rmtree, self.r.dir, True)
        self.disk = SmallDisk(self.r)
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.r.cleanup)
        self.r.start()
        wait_for(self.r.window_ids, what="the main window")

    def last_shown(self):
        rows = [row for row in self.r.display() if row]
        return rows[-1] if rows else None

    def shown(self, line):
        return wait_for(lambda: self.last_shown() == line, what=f"{line!r} on the display")

    def test_a_failed_write_loses_its_bytes_and_the_log_of_the_rest_of_its_chunk_only(self):
        r = self.r
        r.send(b"before\n")
        r.wait_log_endswith(b"before\r\n")
        # Fill the log to a whole page, so that on a full disk its next write fails whole.
        pad = b"p" * (PAGE - len(b"before\r\n") - 2)
        r.send(pad + b"\n")
        r.wait_log(lambda b: len(b) == PAGE, what="the log padded to a page")
        self.disk.fill()

        # Its flush fails: the bytes are gone, and the failure is only recorded.
        r.send(b"lost in its write\n")
        # Shown only once its write and flush are done, and a failed flush raises nothing later.
        self.shown("lost in its write")
        self.assertEqual(len(r.log()), PAGE)
        self.assertEqual(r.boxes(), ([], 0))

        # The next line's check reports it: the box, and the rest of that chunk is shown, not logged.
        r.send(b"reports the failure\nrest one\nrest two\n")
        r.wait_boxes(1)
        self.assertEqual(r.boxes(), ([(APP, DISK_FULL)], 1))
        self.shown("rest two")
        self.assertEqual([row for row in r.display() if row][-3:], ["reports the failure", "rest one", "rest two"])

        # Space again: logging resumes, with the line that reported the failure still buffered.
        self.disk.free()
        r.send(b"after\n")
        r.wait_log_endswith(b"after\r\n")
        closer = BoxCloser(self.x, r)
        self.addCleanup(closer.close)
        closer.close_all()
        r.send(b"last\n")
        r.wait_log_endswith(b"last\r\n")

        self.assertEqual(r.log(), b"before\r\n" + pad + b"\r\nreports the failure\r\nafter\r\nlast\r\n")
        self.assertEqual(r.boxes()[0], [(APP, DISK_FULL)])
        self.assertIsNone(r.proc.poll())

    def test_a_line_cut_short_by_the_full_disk_is_removed_not_glued_to_the_next(self):
        r = self.r
        r.send(b"before\n")
        r.wait_log_endswith(b"before\r\n")
        # Twenty bytes of room are left in the log's last page once the disk is full.
        pad = b"p" * (PAGE - len(b"before\r\n") - 2 - 20)
        r.send(pad + b"\n")
        r.wait_log(lambda b: len(b) == PAGE - 20, what="the log padded to 20 bytes short of a page")
        self.disk.fill()

        # Its flush fits 20 of its bytes, then fails: nothing is reported yet.
        r.send(b"L82-" + b"x" * 40 + b"\n")
        self.shown("L82-" + "x" * 40)
        r.send(b"L83-" + b"y" * 40 + b"\n")
        r.wait_boxes(1)
        self.assertEqual(r.boxes(), ([(APP, DISK_FULL)], 1))

        self.disk.free()
        closer = BoxCloser(self.x, r)
        self.addCleanup(closer.close)
        closer.close_all()
        r.send(b"L95-" + b"z" * 40 + b"\n")
        r.wait_log_endswith(b"z\r\n")
        self.assertEqual(r.log(), b"before\r\n" + pad + b"\r\n" + b"L83-" + b"y" * 40 + b"\r\n" +
                         b"L95-" + b"z" * 40 + b"\r\n")

    def test_a_burst_that_fills_the_disk_ends_as_its_lines_would_one_by_one(self):
        # The burst goes to the log in one write, which the full disk cuts short after three lines and
        # ten bytes. That write is taken back, and the lines go one by one: three are logged, the fourth
        # is cut off, the fifth reports it, and the rest of the burst is shown but not logged.
        r = self.r
        r.send(b"before\n")
        r.wait_log_endswith(b"before\r\n")
        burst = [b"burst line %02d......" % i for i in range(1, 11)]  # 20 bytes, 22 with CR LF
        pad = b"p" * (PAGE - len(b"before\r\n") - 2 - (3 * 22 + 10))
        r.send(pad + b"\n")
        r.wait_log(lambda b: len(b) == PAGE - 3 * 22 - 10, what="the log padded to three lines and ten bytes short")
        self.disk.fill()

        r.send(b"".join(line + b"\n" for line in burst))
        r.wait_boxes(1)
        self.assertEqual(r.boxes(), ([(APP, DISK_FULL)], 1))
        self.shown(burst[9].decode())
        rows = [row for row in r.display() if row]
        self.assertEqual(rows, [line.decode() for line in burst][-len(rows):])
        self.assertEqual(r.log(), b"before\r\n" + pad + b"\r\n" + b"".join(line + b"\r\n" for line in burst[:3]))

        self.disk.free()
        closer = BoxCloser(self.x, r)
        self.addCleanup(closer.close)
        closer.close_all()
        r.send(b"after\n")
        r.wait_log_endswith(b"after\r\n")
        self.assertEqual(r.log(), b"before\r\n" + pad + b"\r\n" +
                         b"".join(line + b"\r\n" for line in burst[:3] + [burst[4]]) + b"after\r\n")
        self.assertIsNone(r.proc.poll())

    def test_lines_pouring_onto_a_full_disk_open_one_box_and_logging_resumes(self):
        r = self.r
        r.send(b"before\n")
        r.wait_log_endswith(b"before\r\n")
        self.disk.fill()

        stop = threading.Event()
        written = [0] * 4  # lines each sender has written

        def pour(n):
            with r.connect() as s:
                k = 0
                while not stop.is_set():
                    s.sendall(b"".join(b"sender %d line %d\n" % (n, k + i) for i in range(5)))
                    k += 5
                    written[n] = k
                    time.sleep(0.005)  # the input: lines that keep pouring in, in many small reads

        senders = [threading.Thread(target=pour, args=(n,), daemon=True) for n in range(4)]
        for t in senders:
            t.start()
        closer = BoxCloser(self.x, r)
        self.addCleanup(closer.close)
        probe = closer.probe
        wait_for(lambda: probe.update().open_now >= 1, what="the error box")
        # Lines keep coming, and fail the same way: still one box once every sender's lines written
        # after the box came are shown (the display takes them even while the log fails).
        after_box = list(written)
        shown_since = set()

        def every_sender_shown_since_the_box():
            for row in r.display():
                m = re.fullmatch(r"sender (\d) line (\d+)", row)
                if m and int(m.group(2)) >= after_box[int(m.group(1))]:
                    shown_since.add(int(m.group(1)))
            return len(shown_since) == len(senders)

        wait_for(every_sender_shown_since_the_box, timeout=30, what="lines written after the box on the display")
        self.assertEqual(probe.update().open_now, 1)
        self.assertEqual(len(probe.opened), 1)

        self.disk.free()
        stop.set()
        closer.close_all(lambda p: not any(t.is_alive() for t in senders), timeout=60)
        self.assertEqual(probe.most_open, 1)
        self.assertEqual({box for box in probe.opened}, {(APP, DISK_FULL)})

        r.wait_senders_gone(timeout=30)  # every queued line handled
        # The last failed flush may still be reported once; after that every line is logged.
        for n in range(20):
            r.send(b"resume %d\n" % n)
            try:
                r.wait_log_endswith(b"resume %d\r\n" % n, timeout=2)
                break
            except AssertionError:
                closer.close_all()
        else:
            self.fail("logging did not resume")
        boxes = len(probe.update().opened)
        with r.connect() as s:
            s.sendall(b"".join(b"final %d\n" % i for i in range(100)))
        r.wait_log_endswith(b"final 99\r\n")
        tail = r.log().split(b"resume")[-1].split(b"\r\n")[1:-1]
        self.assertEqual(tail, [b"final %d" % i for i in range(100)])
        # Lines were lost while the disk was full, but none was cut: every line is one that was sent.
        sent = re.compile(rb"before|sender \d line \d+|resume \d+|final \d+")
        torn = [line for line in r.log().split(b"\r\n")[:-1] if not sent.fullmatch(line)]
        self.assertEqual(torn, [])
        self.assertEqual(len(probe.update().opened), boxes, "a box after logging resumed")
        self.assertIsNone(r.proc.poll())
        print(f"\n{len(probe.opened)} error boxes, at most {probe.most_open} open", flush=True)


class LogTakenAway(XServerCase):
    """Log.txt removed or renamed while the receiver runs (log rotation, a tidy-up): the next line goes
    into a new Log.txt at the same place, locked against other writers like the first; a renamed log
    keeps what it had and is let go."""

    def locked(self, path):
        with open(path, "ab") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return True
            fcntl.flock(f, fcntl.LOCK_UN)
            return False

    def test_rm_and_mv_between_two_lines(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.start()
        old = lambda n: os.path.join(r.dir, f"Log.txt.{n}")
        header = SEPARATOR + b"\r\nZapis z "

        r.send(b"<start=1>\nfirst\n")
        r.wait_log_endswith(b"first\r\n")
        os.rename(r.log_path, old(1))
        r.send(b"second\n")
        r.wait_log_endswith(b"second\r\n", timeout=5)

        os.remove(r.log_path)
        # The record header waits in the buffer until its first line, and goes where that line goes.
        r.send(b"<start=1>\nthird\n")
        r.wait_log_endswith(b"third\r\n", timeout=5)
        self.assertTrue(self.locked(r.log_path), "the new log is not locked")

        os.rename(r.log_path, old(2))
        r.send(b"fourth\n")
        r.wait_log_endswith(b"fourth\r\n", timeout=5)

        self.assertEqual(r.log(), b"fourth\r\n")
        with open(old(1), "rb") as f:
            first = f.read()
        self.assertTrue(first.startswith(header) and first.endswith(b"\r\nfirst\r\n"), first)
        with open(old(2), "rb") as f:
            third = f.read()
        self.assertTrue(third.startswith(header) and third.endswith(b"\r\nthird\r\n"), third)
        self.assertEqual(third.count(b"Zapis z "), 1, "a header repeated")
        self.assertFalse(self.locked(old(1)) or self.locked(old(2)), "a renamed log is still held")
        self.assertTrue(self.locked(r.log_path))
        self.assertEqual(r.boxes(), ([], 0))
        self.assertEqual(r.terminate(), 0)
        self.assertEqual(r.log(), b"fourth\r\n")


class WritesThatRaiseSignals(XServerCase):
    """A log FIFO whose reader went away, or a log at the file-size limit: the system raises SIGPIPE
    or SIGXFSZ on the write. The write fails like any other, is reported, and the run goes on."""

    def fifo_whose_reader_goes(self, r):
        os.mkfifo(r.log_path)
        reader = os.open(r.log_path, os.O_RDONLY | os.O_NONBLOCK)
        r.start()
        r.send(b"before\n")
        got = bytearray()

        def read_some():
            try:
                got.extend(os.read(reader, 100))
            except BlockingIOError:
                pass
            return bytes(got) == b"before\r\n"

        wait_for(read_some, what="the first line through the FIFO")
        os.close(reader)

    def log_at_the_size_limit(self, r):
        r.start()
        # The limit binds every file of the process: the log grows first, past the test probe's files.
        r.send(b"p" * 60000 + b"\n")
        r.wait_log_endswith(b"p\r\n")
        size = len(r.log())
        resource.prlimit(r.proc.pid, resource.RLIMIT_FSIZE, (size, size))

    def test_the_failed_write_is_reported_and_the_run_goes_on(self):
        rows = [
            (self.fifo_whose_reader_goes, "I/O error 109."),
            (self.log_at_the_size_limit, "I/O error 223."),
        ]
        for prepare, text in rows:
            with self.subTest(prepare.__name__):
                r = Receiver(self.x)
                self.addCleanup(r.cleanup)
                prepare(r)
                # The first line's write fails and is recorded; the second line reports it.
                r.send(b"lost\nreports\n")
                r.wait_boxes(1, timeout=10)
                self.assertEqual(r.boxes(), ([(APP, text)], 1))
                self.assertIsNone(r.proc.poll(), "the receiver ended")
                self.assertEqual(r.terminate(), 0)


if __name__ == "__main__":
    unittest.main()
