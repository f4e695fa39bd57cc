# SPDX-License-Identifier: MIT
"""The road of a signal through the real program: senders over TCP, the log byte for byte, the
display through the test probe, the invalid-data box, and the listener's failures."""
import fcntl
import random
import socket
import struct
import re
import subprocess
import threading
import time
import unittest

from harness import Receiver, XServerCase, free_port, wait_for

CAPTION = "QZR Signal Receiver"
INVALID = "Nieprawidłowe dane"
SEPARATOR = b"=" * 45 + b"\r\n"


def header(t):
    return b"Zapis z %d.%d.%d godz. %d:%d:%d\r\n" % (t.tm_mday, t.tm_mon, t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)


def headers_between(start, end):
    """Every record header the clock could have given between two moments."""
    return {header(time.localtime(s)) for s in range(int(start), int(end) + 2)}


def log_ending(receiver, tail, timeout=10):
    """The whole log once it ends with tail."""
    receiver.wait_log_endswith(tail, timeout)
    return receiver.log()


def accept_queue(port):
    """Connections waiting in the kernel for the receiver to accept them on its port."""
    with open("/proc/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    return 0


def connect_many(receiver, count):
    """Connects a few at a time, each step accepted before the next."""
    senders = []
    while len(senders) < count:
        senders += [receiver.connect() for _ in range(min(5, count - len(senders)))]
        wait_for(lambda: accept_queue(receiver.port) == 0, step=0.001, what="the receiver accepting")
    return senders


def press_ok(receiver, caption):
    """Closes the open boxes: the probe reports a box just before it is mapped, so wait for it on
    screen, and press again should the key arrive before the box takes it."""
    x = receiver.xserver
    wait_for(lambda: x.run("xdotool", "search", "--onlyvisible", "--name", caption).split(), timeout=30,
             what="the box on screen")

    def closed():
        if receiver.boxes()[1]:
            receiver.dismiss_boxes(caption)
        return receiver.boxes()[1] == 0

    wait_for(closed, timeout=30, step=0.3, what="the box to close")


def shown(receiver):
    """The display's rows, without the empty row after the last line break."""
    rows = receiver.display()
    return rows[:-1] if rows and rows[-1] == "" else rows


class Road(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()

    def test_worked_example_one(self):
        start = time.time()
        self.r.send(b"<start=1>\nOrder 17 paid\n<dzwiek=880>\nTotal 250.00\n")
        log = log_ending(self.r, b"Total 250.00\r\n")
        self.assertIn(log, {SEPARATOR + h + b"Order 17 paid\r\nTotal 250.00\r\n"
                            for h in headers_between(start, time.time())})
        wait_for(lambda: shown(self.r) == ["Order 17 paid", "Total 250.00"], what="the display")
        self.assertEqual(self.r.boxes(), ([], 0))

    def test_worked_example_two(self):
        self.r.send(b"<dzwiek=440>\r\nReady\r\n")
        self.assertEqual(self.r.wait_boxes(1), [(INVALID, INVALID + ": <dzwiek=440>")])
        # A line held behind its box gives no sign of being held, and nothing else the program does
        # would follow it without changing the log under test: so a while with nothing logged.
        time.sleep(0.2)
        self.assertFalse(self.r.log(), "the line after the tone line waits for the box")
        press_ok(self.r, INVALID)
        self.assertEqual(log_ending(self.r, b"Ready\r\r\n"), b"Ready\r\r\n")
        wait_for(lambda: shown(self.r) == ["Ready"], what="the display")
        self.assertEqual(self.r.boxes()[1], 0)

    def test_bytes_reach_the_log_unchanged_and_the_display_readable(self):
        lines = [b"x" * 300, b"Zap\xb3acono 250 z\xb3", "Zapłacono 250 zł".encode(), b"a\x00b\tc\x7f", b""]
        self.r.send(b"".join(line + b"\n" for line in lines))
        self.assertEqual(log_ending(self.r, b"\x7f\r\n\r\n"), b"".join(line + b"\r\n" for line in lines))
        # Windows-1250 and UTF-8 senders read alike; control bytes stay visible.
        expected = ["Zapłacono 250 zł", "Zapłacono 250 zł", "a\u2400b c\u2421", ""]
        wait_for(lambda: shown(self.r)[-len(expected):] == expected, what=f"the display showing {expected}")

    def test_start_marker_clears_the_display(self):
        self.r.send(b"before\n")
        wait_for(lambda: shown(self.r) == ["before"], what="the first line")
        self.r.send(b"Order paid <start=1> now\nafter\n")
        wait_for(lambda: shown(self.r) == ["after"], what="the display cleared by the marker")
        self.assertTrue(log_ending(self.r, b"after\r\n").startswith(b"before\r\n" + SEPARATOR + b"Zapis z "))

    def test_line_in_three_pieces_twenty_ms_apart_is_one_line(self):
        s = self.r.connect()
        for piece in (b"Three pieces, ", b"one ", b"line\n"):
            s.sendall(piece)
            time.sleep(0.02)  # the input: pieces 20 ms apart, well inside the silence that ends a line
        self.assertEqual(log_ending(self.r, b"line\r\n"), b"Three pieces, one line\r\n")
        s.close()

    def test_unended_line_is_taken_whole_on_close_and_after_silence(self):
        self.r.send(b"closed without LF")
        log_ending(self.r, b"closed without LF\r\n")
        s = self.r.connect()
        s.sendall(b"silent sender")
        self.assertEqual(log_ending(self.r, b"silent sender\r\n"), b"closed without LF\r\nsilent sender\r\n")
        s.close()

    def test_a_line_whose_rest_is_retransmitted_twice_stays_whole(self):
        # The pause is what two lost segments in a row cost on a 100 ms link (about 0.3 + 0.6 s).
        s = self.r.connect()
        self.addCleanup(s.close)
        s.sendall(b"Order 17: first half, ")
        time.sleep(1.0)  # the input: the retransmissions' delay between the halves
        s.sendall(b"second half\n")
        self.assertEqual(log_ending(self.r, b"second half\r\n"), b"Order 17: first half, second half\r\n")

    def test_late_line_end_after_silence_adds_no_empty_line(self):
        expected = b""
        for end in (b"\n", b"\r\n"):
            with self.subTest(end=end):
                s = self.r.connect()
                self.addCleanup(s.close)
                s.sendall(b"tail")
                expected += b"tail\r\n"
                # The sender stays silent until the silence has taken the line whole.
                self.assertEqual(log_ending(self.r, b"tail\r\n"), expected, "taken whole by the silence")
                s.sendall(end)
                self.r.wait_read(s)  # the next line comes in a read of its own
                s.sendall(b"next\n")
                expected += b"next\r\n"
                self.assertEqual(log_ending(self.r, b"next\r\n"), expected)

    def test_two_hundred_senders_fifty_lines_each(self):
        rng = random.Random(3356)
        senders = connect_many(self.r, 200)
        streams = [b"".join(b"c%03d l%02d\n" % (i, j) for j in range(50)) for i in range(200)]
        pieces = []
        for stream in streams:
            cuts = sorted(rng.sample(range(1, len(stream)), 40))
            pieces.append([stream[a:b] for a, b in zip([0] + cuts, cuts + [len(stream)])])
        # Round after round every sender writes its next piece, so lines are split across reads
        # and interleave between connections, yet no sender stays silent in mid-line for long.
        for round_ in range(41):
            order = list(range(200))
            rng.shuffle(order)
            for i in order:
                senders[i].sendall(pieces[i][round_])
        for s in senders:
            s.close()
        self.r.wait_log(lambda b: b.count(b"\r\n") >= 10000, timeout=60, what="10,000 lines")
        log = self.r.log()
        lines = log.split(b"\r\n")[:-1]
        self.assertEqual(len(lines), 10000)
        self.assertEqual(sorted(lines), sorted(b"c%03d l%02d" % (i, j) for i in range(200) for j in range(50)))
        for i in range(200):
            own = [line for line in lines if line.startswith(b"c%03d " % i)]
            self.assertEqual(own, sorted(own), f"connection {i} out of order")

    def test_other_senders_go_on_while_an_invalid_data_box_is_open(self):
        first = self.r.send(b"<dzwiek=oops>\nrest of the first chunk\n", close=False)
        self.r.wait_boxes(1)
        self.r.send(b"second sender\n")
        self.assertEqual(log_ending(self.r, b"second sender\r\n"), b"second sender\r\n")
        # The sender whose box is open waits, its later bytes too, in their order; the others do not.
        first.sendall(b"first sender, later chunk\n")
        self.r.send(b"third sender\n")
        log_ending(self.r, b"third sender\r\n")
        self.assertNotIn(b"first sender", self.r.log())
        press_ok(self.r, INVALID)
        self.assertEqual(log_ending(self.r, b"first sender, later chunk\r\n"),
                         b"second sender\r\nthird sender\r\nrest of the first chunk\r\nfirst sender, later chunk\r\n")
        first.close()

    def test_user_tools_as_senders(self):
        port = self.r.port
        subprocess.run(["bash", "-c", f'exec 3<>/dev/tcp/127.0.0.1/{port}; printf "<start=1>\\nvia bash\\n" >&3'],
                       check=True, timeout=10)
        log_ending(self.r, b"via bash\r\n")
        subprocess.run(["socat", "-u", "-", f"TCP:127.0.0.1:{port}"], input=b"via socat\r\n", check=True, timeout=10)
        log = log_ending(self.r, b"via socat\r\r\n")
        self.assertTrue(log.startswith(SEPARATOR + b"Zapis z "))
        self.assertTrue(log.endswith(b"\r\nvia bash\r\nvia socat\r\r\n"))
        wait_for(lambda: shown(self.r) == ["via bash", "via socat"], what="the display")


class Closing(XServerCase):
    def test_close_button_while_a_sender_streams_lines(self):
        r = Receiver(self.x)
        self.addCleanup(r.cleanup)
        r.start()
        wid = wait_for(lambda: self.x.run("xdotool", "search", "--onlyvisible", "--name", "Orvik").split(),
                       what="the window")[0]
        geometry = self.x.run("xdotool", "getwindowgeometry", wid)
        left, top = (int(v) for v in re.search(r"Position: (\d+),(\d+)", geometry).groups())
        sender = r.connect()
        stop = threading.Event()

        def stream():
            n = 0
            try:
                while not stop.is_set():
                    sender.sendall(b"line %d\n" % n)
                    n += 1
                    time.sleep(0.002)  # the input: a steady stream of lines, not one burst
            except OSError:
                pass  # the receiver closed the connection

        writer = threading.Thread(target=stream)
        writer.start()
        self.addCleanup(writer.join)
        self.addCleanup(stop.set)
        r.wait_log(lambda b: b.count(b"\r\n") >= 50, what="lines streaming in")
        self.x.run("xdotool", "mousemove", str(left + 367), str(top + 8), "click", "1")
        self.assertEqual(r.wait(), 0, f"{r.boxes()}\n{r.read_stderr()[-4000:]}")
        stop.set()
        log = r.log()
        lines = log.split(b"\r\n")
        self.assertEqual(lines[-1], b"", "the log ends with a whole line")
        self.assertEqual(lines[:-1], [b"line %d" % n for n in range(len(lines) - 1)])
        self.assertEqual(r.boxes(), ([], 0), "no line met a closed log")
        sender.close()


class ListenerFailures(XServerCase):
    def receiver(self, **kwargs):
        r = Receiver(self.x, **kwargs)
        self.addCleanup(r.cleanup)
        return r

    def test_port_held_by_another_program(self):
        port = free_port()
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", port))
        holder.listen(5)
        r = self.receiver(port=port)
        r.start(wait_listening=False)
        self.assertEqual(r.wait_boxes(1),
                         [(CAPTION, "Windows socket error: Address already in use (98), on API 'bind'")])
        self.assertFalse(self.visible(r), "the box comes before the window")
        press_ok(r, CAPTION)
        wait_for(lambda: self.visible(r), timeout=30, what="the main window after OK")
        with open(r.log_path, "rb") as f:
            with self.assertRaises(BlockingIOError, msg="the log is open (and locked) by the receiver"):
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        holder.close()
        with self.assertRaises(ConnectionRefusedError, msg="nothing of the receiver listens"):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        # A second box would come of nothing the test can see coming: so a while without one.
        time.sleep(0.3)
        self.assertEqual(len(r.boxes()[0]), 1)
        self.assertIsNone(r.proc.poll())

    def visible(self, r):
        return bool(self.x.run("xdotool", "search", "--onlyvisible", "--name", "Orvik Zarbelkinoth").split())

    def test_sender_that_resets_is_reported_once_and_others_go_on(self):
        r = self.receiver()
        r.start()
        steady = r.connect()
        steady.sendall(b"steady one\n")
        log_ending(r, b"steady one\r\n")
        rude = r.connect()
        rude.sendall(b"half a line")
        r.wait_read(rude)  # a reset drops what the receiver has not read yet
        rude.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        rude.close()
        self.assertEqual(r.wait_boxes(1),
                         [(CAPTION, "Windows socket error: Connection reset by peer (104), on API 'recv'")])
        steady.sendall(b"steady two\n")
        r.wait_log(lambda b: b"steady two\r\n" in b and b"half a line\r\n" in b, what="both lines")
        press_ok(r, CAPTION)
        steady.sendall(b"steady three\n")
        log_ending(r, b"steady three\r\n")
        self.assertEqual(len(r.boxes()[0]), 1, "reported once")
        steady.close()

    def test_ipv6_client_cannot_connect(self):
        r = self.receiver()
        r.start()
        v6 = socket.socket(socket.AF_INET6)
        self.addCleanup(v6.close)
        with self.assertRaises(OSError):
            v6.connect(("::1", r.port))
        r.send(b"IPv4 still fine\n")
        log_ending(r, b"IPv4 still fine\r\n")


if __name__ == "__main__":
    unittest.main()
