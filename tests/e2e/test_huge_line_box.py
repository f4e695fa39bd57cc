# SPDX-License-Identifier: MIT
"""An invalid tone line far longer than a screen can show: its box stays on screen and its OK button
takes a real click."""
import os
import unittest

from harness import Receiver, XServerCase, wait_for
from test_shell import PATIENCE, click, finish, launch, visible_windows, wait_window

CAPTION = "Nieprawidłowe dane"
SCREEN = (1024, 768)


def ok_button(receiver):
    """Where the open box's OK button lies within the box, as the probe saw it once shown."""
    try:
        with open(os.path.join(receiver.probe, "boxes"), encoding="utf-8") as f:
            rows = [line.split("\t")[1] for line in f.read().split("\n") if line.startswith("button\t")]
    except FileNotFoundError:
        return None
    return tuple(int(v) for v in rows[-1].split()) if rows else None


class HugeInvalidLine(XServerCase):
    def test_the_box_fits_the_screen_and_ok_takes_a_click(self):
        rows = [
            # Each comes in one read (a line is never joined across reads) and is still hundreds of
            # screens tall when wrapped at a box's width.
            ("words", b"<dzwiek=" + b"9 " * 15000 + b">"),
            ("one_unbroken_run", b"<dzwiek=" + b"9" * 30000 + b"?>"),
        ]
        for name, line in rows:
            with self.subTest(name):
                r = Receiver(self.x)
                try:
                    launch(r)
                    wait_window(r)
                    r.send(line + b"\nafter\n")
                    wid = wait_for(lambda: next(iter(visible_windows(self.x, CAPTION)), None), timeout=PATIENCE,
                                   what="the box on screen")
                    seen = []
                    wait_for(lambda: seen.append(self.x.geometry(wid)) or seen[-2:] == seen[-1:] * 2,
                             timeout=PATIENCE, step=0.2, what="the box laid out")
                    left, top, width, height = seen[-1]
                    self.assertGreaterEqual(left, 0)
                    self.assertGreaterEqual(top, 0)
                    self.assertLessEqual(left + width, SCREEN[0])
                    self.assertLessEqual(top + height, SCREEN[1])

                    text = r.wait_boxes(1, timeout=PATIENCE)[0][1]
                    self.assertTrue(text.replace("\u200b", "").startswith(CAPTION + ": " + line[:100].decode()),
                                    text[:120])
                    self.assertTrue(text.endswith("…"), text[-20:])
                    self.assertLess(len(text), len(line) // 10)

                    bx, by, bw, bh = wait_for(lambda: ok_button(r), timeout=PATIENCE, what="the OK button")
                    centre = (left + bx + bw // 2, top + by + bh // 2)
                    self.assertTrue(0 <= centre[0] < SCREEN[0] and 0 <= centre[1] < SCREEN[1], centre)
                    click(self.x, centre)
                    wait_for(lambda: r.boxes()[1] == 0, timeout=PATIENCE, what="the click to close the box")
                    r.wait_log_endswith(b"after\r\n", timeout=PATIENCE)
                    self.assertEqual(r.log(), b"after\r\n")
                    self.assertEqual(r.terminate(timeout=PATIENCE), 0)
                finally:
                    finish(r)


if __name__ == "__main__":
    unittest.main()
