# SPDX-License-Identifier: MIT
"""Tone lines through the real program into a real ALSA PCM: the harness points the "default" PCM at
a file plugin with a null slave, so every sample played lands in a raw file (S16_LE, mono, 48 kHz)."""
import array
import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

from harness import Receiver, XServerCase, wait_for

RATE = 48000
TONE_FRAMES = RATE * 50 // 1000


def frames(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return array.array("h")
    samples = array.array("h", data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def frequency(samples):
    """From the first and last rising zero crossings, interpolated between samples."""
    crossings = [i - 1 + -samples[i - 1] / (samples[i] - samples[i - 1])
                 for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


class Tones(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()

    def played(self, tones):
        """The samples once `tones` tones of 50 ms have been played, and no more come."""
        wait_for(lambda: len(frames(self.r.tone_file)) >= tones * TONE_FRAMES, what=f"{tones} tones")
        # A tone too many would follow with no sign before it (the player idles as it does between
        # tones): so two tones' time without one.
        time.sleep(0.1)
        return frames(self.r.tone_file)

    def test_value_forms_sound_440_hz_for_50_ms(self):
        lines = [b"<dzwiek=440>\n", b"<dzwiek=65976>\n", b"<dzwiek=$1B8>\n"]
        for count, line in enumerate(lines, 1):
            with self.subTest(line=line):
                self.r.send(line)
                samples = self.played(count)
                self.assertEqual(len(samples), count * TONE_FRAMES, "50 ms per tone")
                tone = samples[(count - 1) * TONE_FRAMES:]
                self.assertAlmostEqual(frequency(tone), 440, delta=440 * 0.01)
                self.assertGreater(max(tone), 8000, "audible, not silence")
        self.r.send(b"no log for tone lines\n")
        self.r.wait_log_endswith(b"no log for tone lines\r\n")
        self.assertEqual(self.r.log(), b"no log for tone lines\r\n")

    def test_consecutive_tones_follow_one_another(self):
        sent = time.monotonic()
        self.r.send(b"<dzwiek=440>\n<dzwiek=880>\n<dzwiek=1320>\nafter the tones\n")
        self.r.wait_log_endswith(b"after the tones\r\n")
        elapsed = time.monotonic() - sent
        samples = self.played(3)
        self.assertEqual(len(samples), 3 * TONE_FRAMES)
        measured = [frequency(samples[i * TONE_FRAMES:(i + 1) * TONE_FRAMES]) for i in range(3)]
        for got, want in zip(measured, (440, 880, 1320)):
            self.assertAlmostEqual(got, want, delta=want * 0.01)
        self.assertLess(elapsed, 1.5)


class ToneSearch:
    """Called, says whether a 50 ms tone of `hz` is in the file yet; looks at each tone once."""

    def __init__(self, path, hz):
        self.path, self.hz, self.looked = path, hz, 0

    def __call__(self):
        samples = frames(self.path)
        while (self.looked + 1) * TONE_FRAMES <= len(samples):
            tone = samples[self.looked * TONE_FRAMES:(self.looked + 1) * TONE_FRAMES]
            self.looked += 1
            if abs(frequency(tone) - self.hz) <= self.hz * 0.01:
                return True
        return False


def senders_at_once(port, lines):
    """One sender per line, all connecting at the same moment; returns the errors they met."""
    errors = []
    gate = threading.Barrier(len(lines))

    def send(line):
        try:
            gate.wait(30)
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(line)
        except (OSError, threading.BrokenBarrierError) as e:
            errors.append(f"{line!r}: {e}")

    threads = [threading.Thread(target=send, args=(line,), daemon=True) for line in lines]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    return errors


class WhileTonesSound(XServerCase):
    """Tones take their time on the sound device, never on the senders."""

    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)

    def test_three_hundred_senders_at_once_are_each_logged_once(self):
        self.r.start()
        self.r.send(b"<dzwiek=440>\n" * 100)
        wait_for(lambda: len(frames(self.r.tone_file)) > 0, what="the tones to begin")
        lines = [b"sender %03d\n" % i for i in range(300)]
        errors = senders_at_once(self.r.port, lines)
        self.assertEqual(errors, [])
        try:
            self.r.wait_log(lambda b: b.count(b"\r\n") >= 300, timeout=30, what="300 lines")
        except AssertionError:
            pass  # the count below says how many were lost
        self.r.wait_senders_gone()  # every sender's end taken: no line of theirs comes later
        logged = self.r.log().split(b"\r\n")[:-1]
        self.assertEqual(len(logged), 300, "lines logged of 300 sent, no sender told of a failure")
        self.assertEqual(sorted(logged), sorted(line[:-1] for line in lines))

    def test_two_hundred_tone_lines_hold_up_neither_other_senders_nor_the_end(self):
        self.r.start()
        self.r.send(b"<dzwiek=440>\n" * 200)  # ten seconds of tones, 2.6 KB
        wait_for(lambda: len(frames(self.r.tone_file)) > 0, what="the tones to begin")
        self.r.send(b"another sender\n")
        # Bounds a person feels, with room for a loaded machine: sounded one by one on the window's
        # thread, the tones held this line back for ten seconds.
        self.r.wait_log_endswith(b"another sender\r\n", timeout=2)
        self.assertEqual(self.r.terminate(signal.SIGTERM, timeout=3), 0)
        self.assertEqual(self.r.log(), b"another sender\r\n")
        dropped = [l for l in self.r.read_stderr().splitlines() if "tones are dropped" in l]
        self.assertEqual(len(dropped), 1, self.r.read_stderr())

    def test_a_flood_of_tones_from_one_sender_keeps_another_senders_tone(self):
        self.r.start()
        flooder = self.r.send(b"<dzwiek=440>\n" * 1000 + b"the flood is read\n", close=False)
        self.addCleanup(flooder.close)
        self.r.wait_log_endswith(b"the flood is read\r\n")
        heard = ToneSearch(self.r.tone_file, 1000)
        self.r.send(b"<dzwiek=1000>\n")
        # Behind one queue shared by all, the flood filled it and this tone was dropped.
        wait_for(heard, timeout=2, what="the other sender's tone, sounded in its turn")
        dropped = [l for l in self.r.read_stderr().splitlines() if "tones are dropped" in l]
        self.assertEqual(len(dropped), 1, self.r.read_stderr())

    def test_a_sound_device_that_blocks_freezes_nothing(self):
        # The PCM writes into a FIFO that is open for reading but never read: once the pipe is full,
        # every write to the device blocks for good.
        os.mkfifo(self.r.tone_file)
        reader = os.open(self.r.tone_file, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        for ending in (b"close request", b"SIGTERM"):
            with self.subTest(ending=ending):
                drain(reader)
                self.r.start()
                self.r.send(b"<dzwiek=440>\n" * 50)
                wait_for(lambda: pipe_fill(reader) >= 48000, what="the device to block")
                self.r.send(b"after the tones, %s\n" % ending)
                self.r.wait_log_endswith(b"after the tones, %s\r\n" % ending, timeout=2)
                if ending == b"SIGTERM":
                    self.assertEqual(self.r.terminate(signal.SIGTERM, timeout=3), 0)
                else:
                    wid = wait_for(lambda: next(iter(self.r.window_ids()), None), what="the main window")
                    self.x.run("wmctrl", "-i", "-c", hex(wid), check=True)
                    self.assertEqual(self.r.wait(3), 0)


class FullSoundFile(XServerCase):
    """The PCM writes its samples into a file on a small filesystem that fills up mid-run."""

    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.mount = os.path.join(self.r.dir, "small")
        os.mkdir(self.mount)
        # 64 KiB hold 13 tones of 50 ms; mounting needs root, which CI has.
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.mount],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], capture_output=True)
        self.r.tone_file = os.path.join(self.mount, "tones.raw")
        with open(self.r.alsa_conf, "w") as f:
            f.write("pcm.!default {\n type file\n file \"%s\"\n format \"raw\"\n"
                    " slave { pcm { type null } }\n}\n" % self.r.tone_file)

    def failures(self):
        return [l for l in self.r.read_stderr().splitlines() if "failed" in l]

    def test_a_device_file_that_fills_up_ends_nothing_and_the_next_tone_reopens_it(self):
        self.r.start()
        self.r.send(b"<dzwiek=440>\n" * 20)
        wait_for(lambda: self.failures(), timeout=10, what="the device to fail")
        # Opened afresh, the device starts its file anew: the tones after the failure are in it.
        before = len(frames(self.r.tone_file))
        samples = wait_for(lambda: TONE_FRAMES <= len(frames(self.r.tone_file)) < before and frames(self.r.tone_file),
                           timeout=10, what="a tone in the file started anew")
        self.assertAlmostEqual(frequency(samples[:TONE_FRAMES]), 440, delta=440 * 0.01)
        self.r.send(b"after a full device\n")
        self.r.wait_log_endswith(b"after a full device\r\n")
        self.assertIsNone(self.r.proc.poll(), "the receiver ended")
        self.assertEqual(len(self.failures()), 1, self.r.read_stderr())
        self.assertEqual(self.r.terminate(signal.SIGTERM), 0)


def pipe_fill(fd):
    """Bytes waiting in the pipe whose read end is `fd`."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except BlockingIOError:
        pass


if __name__ == "__main__":
    unittest.main()
