# SPDX-License-Identifier: MIT
"""Sway and labwc through XWayland, as a build without the layer shell (Debian 12's) or a user who
asks for X11 gets them: with the rules that docs/desktops.md gives the user for each, the window is
where it belongs and stays above and on every workspace, as their screenshots show it; without
them, it is not (what makes the rules needed)."""
import shutil
import unittest

import harness
from desktop_rigs import Labwc, Sway

SIZE = (375, 86)
PATIENCE = 30

SWAY_RULE = 'for_window [instance="qzr-signal-receiver"] sticky enable, move position 649 652\n'
LABWC_RULE = """  <windowRules>
    <windowRule identifier="qzr-signal-receiver">
      <action name="ToggleAlwaysOnTop"/>
      <skipTaskbar>yes</skipTaskbar>
      <fixedPosition>yes</fixedPosition>
    </windowRule>
  </windowRules>
"""


class ThroughXWayland:
    """A compositor with XWayland and the rules (or none) per test case, and a receiver asking for X11."""

    RIG = None
    RULES = ""

    @classmethod
    def setUpClass(cls):
        for program in (cls.RIG.__name__.lower(), "Xwayland", "grim", "swaybg", "wlrctl", "foot", "xhost"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh rigs)")
        cls.desktop = cls.RIG(xwayland=True, rules=cls.RULES)
        try:
            cls.receiver = harness.Receiver(None)
            cls.receiver.start(env=dict(cls.desktop.session, XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="xcb",
                                        WAYLAND_DISPLAY=cls.desktop.wayland_socket()))
            seen = []
            def still():
                seen.append(cls.desktop.drawn_rect())
                return seen[-1] is not None and len(seen) > 1 and seen[-1] == seen[-2] and seen[-1]
            cls.rect = harness.wait_for(still, timeout=PATIENCE, step=0.2, what="the window drawn and still")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "receiver", None):
            cls.receiver.cleanup()
        cls.desktop.stop()

    def corner(self):
        width, height = self.desktop.screen_size()
        return (width - SIZE[0], height - SIZE[1] - 30, *SIZE)


class SwayWithTheRule(ThroughXWayland, unittest.TestCase):
    RIG = Sway
    RULES = SWAY_RULE

    def test_placed_in_the_corner_and_drawn_on_another_workspace(self):
        self.assertEqual(self.rect, self.corner())
        before = self.desktop.pixels(self.rect)
        self.desktop.workspace("2")
        try:
            self.assertTrue(self.desktop.pixels(self.rect) == before, "the window drawn alike on workspace 2")
        finally:
            self.desktop.workspace("1")

    def test_z_sways_kill_ends_it_with_0(self):
        self.receiver.send(b"the last line\n")
        self.receiver.wait_log_endswith(b"the last line\r\n", timeout=PATIENCE)
        self.desktop.run("swaymsg", '[instance="qzr-signal-receiver"] kill', check=True)
        self.assertEqual(self.receiver.wait(PATIENCE), 0)


class SwayWithoutIt(ThroughXWayland, unittest.TestCase):
    RIG = Sway

    def test_put_in_the_middle_and_left_behind_on_its_workspace(self):
        self.assertNotEqual(self.rect, self.corner())
        self.desktop.workspace("2")
        try:
            self.assertIsNone(self.desktop.drawn_rect())
        finally:
            self.desktop.workspace("1")


class LabwcWithTheRule(ThroughXWayland, unittest.TestCase):
    RIG = Labwc
    RULES = LABWC_RULE
    COVERED = False

    def test_in_the_corner_and_whether_listed_and_covered_by_a_focused_maximised_window(self):
        self.assertEqual(self.rect, self.corner())
        self.assertEqual(self.desktop.toplevel_listed("app_id:qzr-signal-receiver"), self.COVERED)
        before = self.desktop.pixels(self.rect)
        terminal = self.desktop.maximised_terminal(beside=(self.rect[0] - 1, self.rect[1] + 20))
        try:
            self.assertEqual(self.desktop.pixels(self.rect) != before, self.COVERED)
        finally:
            terminal.kill()
            terminal.wait()


class LabwcWithoutIt(LabwcWithTheRule):
    RULES = ""
    COVERED = True  # and listed in the task bar


if __name__ == "__main__":
    unittest.main()
