# SPDX-License-Identifier: MIT
"""Tone lines through the real program into a real ALSA PCM: the harness points the "default" PCM at
a file plugin with a null slave, so every sample played lands in a raw file (S16_LE, mono, 48 kHz)."""
import array
import os
import sys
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
        # Each tone returns only once it has sounded, so the text line waits for all three.
        self.assertGreaterEqual(elapsed, 0.150)
        self.assertLess(elapsed, 1.5)


if __name__ == "__main__":
    unittest.main()
