# SPDX-License-Identifier: MIT
"""Ends of the run: signals and a lost display close the log, so buffered record headers survive; a close
request logs the unfinished line already read."""
import re
import signal
import socket
import subprocess
import threading
import unittest

from harness import Flood, Receiver, XServer, XServerCase, free_port, wait_for
from test_tones import frames

SEPARATOR = b"=" * 45 + b"\r\n"
HEADER = re.compile(rb"Zapis z \d{1,2}\.\d{1,2}\.\d{4} godz\. \d{1,2}:\d{1,2}:\d{1,2}\r\n")


def start_record_after(receiver, first):
    """Sends a text line, then a start marker, and returns once the marker has been handled."""
    receiver.send(first + b"\n")
    receiver.wait_log_endswith(first + b"\r\n")
    wait_for(lambda: receiver.display() == [first.decode(), ""], what="the first line on the display")
    receiver.send(b"<start=1>\n")
    # The start marker empties the display: only then is its header known to sit in the buffer.
    wait_for(lambda: receiver.display() == [], what="display cleared by the start marker")


def check_flood_log(test, log, prefix):
    """The log is the prefix, a separator and header, then flood lines 0..n-1 whole and in order, and
    maybe the start of line n: received without its LF yet, it is logged as the run ends."""
    test.assertTrue(log.startswith(prefix), log[:200])
    rest = log[len(prefix):]
    test.assertTrue(rest.startswith(SEPARATOR), rest[:200])
    rest = rest[len(SEPARATOR):]
    header = HEADER.match(rest)
    test.assertIsNotNone(header, rest[:200])
    lines = rest[header.end():].split(b"\r\n")
    test.assertEqual(lines.pop(), b"", "the log ends with a line end")
    if lines and lines[-1] != b"flood %06d" % (len(lines) - 1):
        unfinished = lines.pop()
        test.assertTrue((b"flood %06d" % len(lines)).startswith(unfinished), unfinished)
    test.assertEqual(lines, [b"flood %06d" % i for i in range(len(lines))])
    return len(lines)


class Trickle:
    """A sender that writes `head`, then one `byte` every 50 ms: it never falls silent for 200 ms, so
    its line stays unfinished for as long as the receiver runs."""

    def __init__(self, receiver, head, byte):
        self.sock = receiver.connect()
        self.sock.sendall(head)
        self.sent = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(byte,), daemon=True)
        self.thread.start()

    def run(self, byte):
        try:
            while not self.stop.wait(0.05):
                self.sock.sendall(byte)
                self.sent += 1
        except OSError:
            pass  # the receiver has gone

    def finish(self):
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


def unfinished_lines(test, receiver):
    """Starts an unfinished text line and two unfinished tone lines, one of them invalid; returns the
    senders once each has sent a few bytes."""
    receiver.send(b"first\n")
    receiver.wait_log_endswith(b"first\r\n")
    senders = [Trickle(receiver, b"unfinished ", b"x"), Trickle(receiver, b"<dzwiek=", b"0"),
               Trickle(receiver, b"<dzwiek=", b"z")]
    for s in senders:
        test.addCleanup(s.finish)
    wait_for(lambda: all(s.sent >= 4 for s in senders), what="some bytes of each unfinished line")
    return senders


def check_unfinished_lines(test, receiver):
    """The text line was logged as far as it had come; the tone lines left no trace."""
    test.assertRegex(receiver.log(), rb"^first\r\nunfinished x{3,}\r\n$")
    test.assertEqual(len(frames(receiver.tone_file)), 0, "a tone sounded on the way out")
    test.assertEqual(receiver.boxes()[0], [], "a box came up on the way out")


class Signals(XServerCase):
    def test_signals_close_the_log_with_its_buffered_header(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signo.name):
                r = Receiver(self.x)
                try:
                    r.start()
                    start_record_after(r, b"before")
                    self.assertEqual(r.log(), b"before\r\n", "the header waits in the buffer")
                    self.assertEqual(r.terminate(signo), 0)
                    log = r.log()
                    self.assertTrue(log.startswith(b"before\r\n" + SEPARATOR), log)
                    self.assertIsNotNone(HEADER.fullmatch(log[len(b"before\r\n" + SEPARATOR):]), log)
                    self.assertEqual(r.boxes()[0], [], "no box on the way out")
                finally:
                    r.cleanup()

    def test_sigterm_during_a_flood_keeps_every_handled_line_whole(self):
        r = Receiver(self.x)
        try:
            r.start()
            start_record_after(r, b"first")
            flood = Flood(r)
            r.wait_log(lambda b: b.count(b"\r\n") > 2000, what="flood lines in the log")
            self.assertEqual(r.terminate(signal.SIGTERM), 0)
            flood.finish()
            handled = check_flood_log(self, r.log(), b"first\r\n")
            self.assertGreater(handled, 2000)
        finally:
            r.cleanup()


    def test_signals_log_an_unfinished_text_line_and_drop_unfinished_tone_lines(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signo.name):
                r = Receiver(self.x)
                try:
                    r.start()
                    unfinished_lines(self, r)
                    self.assertEqual(r.terminate(signo), 0)
                    check_unfinished_lines(self, r)
                finally:
                    r.cleanup()

    def test_signals_while_a_start_up_box_is_open(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signo.name):
                port = free_port()
                holder = socket.socket()
                self.addCleanup(holder.close)
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind(("0.0.0.0", port))
                holder.listen()
                r = Receiver(self.x, port=port)
                try:
                    r.start(wait_listening=False)
                    self.assertEqual(len(r.wait_boxes(1)), 1)
                    wait_for(lambda: self.x.run("xdotool", "search", "--onlyvisible", "--name",
                                                "QZR Signal Receiver").split(), what="the box on screen")
                    self.assertEqual(r.terminate(signo), 0)
                    self.assertEqual(r.log(), b"", "the log was opened before the listener failed")
                finally:
                    r.cleanup()


class InheritedIgnore(XServerCase):
    def test_started_with_nohup_a_sighup_leaves_it_running(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.stderr = open(r.stderr_path, "ab")
        self.addCleanup(r.stderr.close)
        r.proc = subprocess.Popen(["nohup", r.exe], cwd=r.dir, env=r.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=r.stderr)
        r.wait_listening()
        start_record_after(r, b"before")
        r.proc.send_signal(signal.SIGHUP)
        r.wait_signal_taken(signal.SIGHUP)  # had it a handler, the end would be under way now
        self.assertIsNone(r.proc.poll(), "a hangup ended a run started with nohup")
        r.send(b"after the hangup\n")
        r.wait_log_endswith(b"after the hangup\r\n")
        self.assertEqual(r.terminate(signal.SIGTERM), 0)
        self.assertRegex(r.log(), rb"^before\r\n" + SEPARATOR + HEADER.pattern + rb"after the hangup\r\n$")


class CloseRequest(XServerCase):
    def test_an_unfinished_line_already_read_is_logged_before_the_log_closes(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.start()
        wid = wait_for(lambda: next(iter(r.window_ids()), None), what="the main window")
        sock = r.connect()
        self.addCleanup(sock.close)
        sock.sendall(b"first\n")
        r.wait_log_endswith(b"first\r\n")
        # A byte every 50 ms: the sender never falls silent for 200 ms, so the line stays unfinished.
        stop = threading.Event()
        sent = []

        def trickle():
            try:
                while not stop.wait(0.05):
                    sock.sendall(b"x")
                    sent.append(b"x")
            except OSError:
                pass  # the receiver has gone

        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        wait_for(lambda: len(sent) >= 4, what="some bytes of the unfinished line")
        self.x.run("wmctrl", "-i", "-c", hex(wid), check=True)
        code = r.wait(20)
        stop.set()
        t.join(5)
        self.assertEqual(code, 0)
        log = r.log()
        self.assertRegex(log, rb"^first\r\nx+\r\n$")
        self.assertGreaterEqual(log.count(b"x"), 3, "the bytes read before the close request")

    def test_a_close_request_while_a_box_blocks_the_window_ends_the_run(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.start()
        wid = wait_for(lambda: next(iter(r.window_ids()), None), what="the main window")
        start_record_after(r, b"before")
        # The rest of this chunk waits behind the invalid-data box, and the sender's later lines.
        sender = r.send(b"<dzwiek=x>\nwaits\n", close=False)
        r.wait_boxes(1)
        wait_for(lambda: r.xserver.run("xdotool", "search", "--onlyvisible", "--name", "Nieprawidłowe dane").split(),
                 what="the box on screen")
        sender.sendall(b"<dzwiek=440>\n<dzwiek=y>\nlater\nunended")
        self.x.run("wmctrl", "-i", "-c", hex(wid), check=True)
        self.assertEqual(r.wait(20), 0)
        sender.close()
        log = r.log()
        # Nobody answers the box now: the lines behind it are logged, with no tone or box on the way.
        self.assertTrue(log.startswith(b"before\r\n" + SEPARATOR), log)
        header, _, rest = log[len(b"before\r\n" + SEPARATOR):].partition(b"\r\n")
        self.assertIsNotNone(HEADER.fullmatch(header + b"\r\n"), log)
        self.assertEqual(rest, b"waits\r\nlater\r\nunended\r\n")
        self.assertEqual(len(r.boxes()[0]), 1, "no box on the way out")


class DisplayLost(unittest.TestCase):
    def test_killed_x_server_during_a_flood_ends_with_zero_and_a_whole_log(self):
        x = XServer(window_manager=False)
        r = Receiver(x)
        try:
            r.start()
            start_record_after(r, b"first")
            flood = Flood(r)
            r.wait_log(lambda b: b.count(b"\r\n") > 1000, what="flood lines in the log")
            x.proc.kill()
            self.assertEqual(r.wait(20), 0, r.read_stderr())
            flood.finish()
            check_flood_log(self, r.log(), b"first\r\n")
        finally:
            r.cleanup()
            x.stop()

    def test_killed_x_server_logs_an_unfinished_text_line_and_drops_unfinished_tone_lines(self):
        x = XServer(window_manager=False)
        r = Receiver(x)
        try:
            r.start()
            unfinished_lines(self, r)
            x.proc.kill()
            self.assertEqual(r.wait(20), 0, r.read_stderr())
            check_unfinished_lines(self, r)
        finally:
            r.cleanup()
            x.stop()


if __name__ == "__main__":
    unittest.main()
