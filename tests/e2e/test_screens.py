# SPDX-License-Identifier: MIT
"""The window on screens of 96 and 192 dots per inch: its size, font and button scale together, and
the position rule places it by its real size (right edge on the screen's, bottom 30 pixels up)."""
import subprocess
import unittest

import harness

SCREEN = (1024, 768)
TEXT = "Zamówienie 17 opłacone — Ągy"


def grab(xserver, wid):
    """The window's pixels as grey levels: (width, height, bytes)."""
    pgm = subprocess.run(["import", "-window", str(wid), "pgm:-"], env=xserver.env(),
                         capture_output=True, check=True).stdout
    magic, width, height, _, pixels = pgm.split(maxsplit=4)
    assert magic == b"P5"
    return int(width), int(height), pixels


def bounding_box(image, columns, predicate):
    """(width, height) of the pixels in these columns that satisfy the predicate."""
    width, height, pixels = image
    hits = [(x, y) for y in range(height) for x in columns if predicate(pixels[y * width + x])]
    assert hits, "nothing drawn there"
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


class WindowOnScreens(unittest.TestCase):
    ROWS = [  # name, Xvfb -dpi (the monitor's size), Xft.dpi (the desktop's setting), expected scale
        ("96 dpi", 96, None, 1),
        ("192 dpi set by the desktop", 192, 192, 2),
        # Qt follows the desktop's setting, not the monitor's size, as the rest of the desktop does.
        ("192 dpi monitor, no desktop setting", 192, None, 1),
    ]

    def measure(self, monitor_dpi, desktop_dpi):
        """Starts the program on such a screen with one line shown; returns its geometry, the size
        of its button's face and the size of the drawn text."""
        xserver = harness.XServer(*SCREEN, dpi=monitor_dpi)
        self.addCleanup(xserver.stop)
        if desktop_dpi:
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {desktop_dpi}\n", text=True,
                           env=xserver.env(), check=True)
        receiver = harness.Receiver(xserver)
        self.addCleanup(receiver.cleanup)
        receiver.start()
        receiver.send((TEXT + "\n").encode())
        harness.wait_for(lambda: receiver.display() == [TEXT, ""], what="the line on the screen")
        wid = harness.wait_for(lambda: xserver.run("xdotool", "search", "--onlyvisible", "--name",
                                                   "Orvik Zarbelkinoth").split(), what="the window")[0]
        geometry = harness.wait_for(lambda: xserver.geometry(wid)[2] > 1 and xserver.geometry(wid),
                                    what="the window mapped")

        def drawn():
            # The display repaints a moment after it takes the line; until then the grab is black.
            image = grab(xserver, wid)
            width = image[0]
            try:
                # The close button's light face is in the window's right quarter; the grey text to
                # its left.
                return (bounding_box(image, range(width * 3 // 4, width), lambda v: v >= 220),
                        bounding_box(image, range(0, width * 3 // 4), lambda v: v >= 60))
            except AssertionError:
                return None

        button, text = harness.wait_for(drawn, what="the window and its line drawn")
        return geometry, button, text

    def test_window_font_and_button_scale_together_and_keep_the_position_rule(self):
        _, base_button, base_text = self.measure(96, None)
        for name, monitor_dpi, desktop_dpi, scale in self.ROWS:
            with self.subTest(name):
                (x, y, width, height), button, text = self.measure(monitor_dpi, desktop_dpi)
                self.assertEqual((width, height), (375 * scale, 86 * scale))
                self.assertEqual((x, y), (SCREEN[0] - width, SCREEN[1] - height - 30))
                for what, size, base in (("button", button, base_button), ("text", text, base_text)):
                    for got, want in zip(size, base):
                        self.assertAlmostEqual(got, want * scale, delta=2 * scale, msg=f"{what} {size}")


if __name__ == "__main__":
    unittest.main()
