# SPDX-License-Identifier: MIT
"""The window as a layer surface, where the compositor offers the layer shell and the build has Qt
6's layer-shell library: on Sway and labwc, run headless as a user, seen in their screenshots and
through the window list that task bars read, clicked with their virtual pointer; and on KWin,
through its own view of its windows (its screenshots need OpenGL, which a headless KWin 6 lacks)."""
import os
import shutil
import subprocess
import unittest

import harness
from desktop_rigs import KWin, Labwc, Sway

TITLE = "Orvik Zarbelkinoth"
BOX = "Nieprawidłowe dane"
SIZE = (375, 86)
PATIENCE = 30


def require_layer_shell_build():
    if os.environ.get("QZR_LAYER_SHELL") != "1":
        raise unittest.SkipTest("this build has no layer shell (Qt 6's layer-shell-qt was not found)")


class OnAWlrootsCompositor:
    """The checks on every wlroots compositor; each subclass is a test case for one."""

    RIG = None
    PROGRAM = None

    @classmethod
    def setUpClass(cls):
        require_layer_shell_build()
        for program in (cls.PROGRAM, "grim", "swaybg", "wlrctl", "wtype", "foot"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh rigs)")
        cls.desktop = cls.RIG()
        cls.receivers = []
        try:
            cls.receiver, cls.rect = cls.start_receiver()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for r in cls.receivers:
            r.cleanup()
        cls.desktop.stop()

    @classmethod
    def start_receiver(cls):
        r = harness.Receiver(None)
        cls.receivers.append(r)
        # As a program of the session: its socket, no X display, no platform chosen by hand.
        r.start(env=dict(XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY=cls.desktop.wayland_socket()))
        return r, cls.drawn_still()

    @classmethod
    def drawn_still(cls):
        seen = []
        def still():
            seen.append(cls.desktop.drawn_rect())
            return seen[-1] is not None and len(seen) > 1 and seen[-1] == seen[-2] and seen[-1]
        return harness.wait_for(still, timeout=PATIENCE, step=0.2, what="the window drawn and still")

    def answer_box(self, gone):
        """Return, pressed again if the box had not taken the new keyboard by then."""
        def answered():
            self.desktop.press("Return")
            return harness.wait_for(gone, timeout=3, step=0.2, what="the box gone", fail=False)
        harness.wait_for(answered, timeout=PATIENCE, step=0, what="the box answered by Return")

    def corner(self):
        width, height = self.desktop.screen_size()
        return (width - SIZE[0], height - SIZE[1] - 30, *SIZE)

    def test_1_drawn_in_the_corner_30_above_the_bottom_edge(self):
        self.assertEqual(self.rect, self.corner())

    def test_2_in_no_window_list_where_its_box_is(self):
        self.assertFalse(self.desktop.toplevel_listed("title:" + TITLE))
        self.receiver.send(b"<dzwiek=abc>\n")
        # The list is read: the box, an ordinary window, is in it.
        harness.wait_for(lambda: self.desktop.toplevel_listed("title:" + BOX, "state:active"), timeout=PATIENCE,
                         step=0.2, what="the box listed and focused")
        self.assertFalse(self.desktop.toplevel_listed("title:" + TITLE))
        self.answer_box(lambda: not self.desktop.toplevel_listed("title:" + BOX))
        self.receiver.send(b"after the box\n")
        self.receiver.wait_log_endswith(b"after the box\r\n", timeout=PATIENCE)

    def test_3_drawn_above_a_focused_fullscreen_window(self):
        before = self.desktop.pixels(self.rect)
        terminal = self.desktop.fullscreen_terminal()
        try:
            x, y, w, h = self.rect
            # The terminal covers the background everywhere else, and the window is drawn as it was.
            harness.wait_for(lambda: self.desktop.pixels((0, y, 1, 1)) != bytes(self.desktop.BACKGROUND) + b"\xff",
                             timeout=PATIENCE, step=0.2, what="the terminal drawn")
            self.assertTrue(self.desktop.pixels(self.rect) == before, "the window drawn alike above it")
        finally:
            terminal.kill()
            terminal.wait()

    def test_9_its_x_clicked_ends_it_with_0_and_the_log_complete(self):
        self.receiver.send(b"the last line\n")
        self.receiver.wait_log_endswith(b"the last line\r\n", timeout=PATIENCE)
        x, y, _, _ = self.drawn_still()
        # Again if the window had not taken the new pointer by the time of the press.
        def clicked():
            self.desktop.click(x + 366, y + 8)
            return harness.wait_for(lambda: self.receiver.proc.poll() is not None, timeout=3, what="the end",
                                    fail=False)
        harness.wait_for(clicked, timeout=PATIENCE, step=0, what="the window closed by its x")
        self.assertEqual(self.receiver.wait(PATIENCE), 0)
        self.assertTrue(self.receiver.log().endswith(b"the last line\r\n"))


class OnSway(OnAWlrootsCompositor, unittest.TestCase):
    RIG = Sway
    PROGRAM = "sway"

    def test_4_drawn_on_another_workspace(self):
        before = self.desktop.pixels(self.rect)
        self.desktop.workspace("2")
        try:
            self.assertTrue(self.desktop.pixels(self.rect) == before, "the window drawn alike on workspace 2")
        finally:
            self.desktop.workspace("1")

    def test_5_not_in_sways_tree_where_its_box_is(self):
        def nodes(node):
            yield node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                yield from nodes(child)
        def names():
            return [n.get("name") or "" for n in nodes(self.desktop.tree()) if n.get("pid") == self.receiver.proc.pid]
        self.assertEqual(names(), [])
        self.receiver.send(b"<dzwiek=abc>\n")
        harness.wait_for(lambda: names() == [BOX], timeout=PATIENCE, step=0.2, what="the box in the tree")
        self.answer_box(lambda: names() == [])


    def test_8_drawn_in_the_corner_of_the_output_left_when_its_own_goes(self):
        # For good: a headless output of Sway enabled again draws no more frames.
        self.desktop.output("create_output")
        harness.wait_for(lambda: self.desktop.active_outputs() == ["HEADLESS-1", "HEADLESS-2"], timeout=PATIENCE,
                         step=0.2, what="a second output")
        self.desktop.output("output", "HEADLESS-1", "unplug")
        harness.wait_for(lambda: self.desktop.active_outputs() == ["HEADLESS-2"], timeout=PATIENCE, step=0.2,
                         what="the first output gone")
        # Alone now, the new output is the screenshot's whole.
        self.assertNotEqual(self.desktop.screen_size(), (1024, 768))
        harness.wait_for(lambda: self.drawn_still() == self.corner(), timeout=PATIENCE, step=0.2,
                         what="the window in the corner of the output left")


class UnderSwaysBar(unittest.TestCase):
    """A panel at the bottom that keeps its room clear (Sway's own bar, grey here): the window sits
    above it, not under it."""

    GREY = bytes((0x80, 0x80, 0x80, 0xff))
    BLACK = bytes((0, 0, 0, 0xff))

    @classmethod
    def setUpClass(cls):
        require_layer_shell_build()
        for program in ("sway", "swaybar", "grim", "swaybg"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh rigs)")
        cls.desktop = Sway(rules="bar {\n position bottom\n colors {\n background #808080\n }\n}\n")
        cls.receiver = None
        try:
            cls.receiver = harness.Receiver(None)
            cls.receiver.start(env=dict(XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY=cls.desktop.wayland_socket()))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.receiver:
            cls.receiver.cleanup()
        cls.desktop.stop()

    def test_drawn_30_above_the_bar(self):
        width, height = self.desktop.screen_size()
        column = width - 200  # through the window and the bar, away from the "x"
        def rows():
            pixels = self.desktop.pixels((column, 0, 1, height))
            return [pixels[y * 4:y * 4 + 4] for y in range(height)]
        def drawn():
            seen = rows()
            bar = [y for y, p in enumerate(seen) if p == self.GREY]
            window = [y for y, p in enumerate(seen) if p == self.BLACK]
            return bar and window and (bar, window)
        bar, window = harness.wait_for(drawn, timeout=PATIENCE, step=0.2, what="the bar and the window drawn")
        self.assertEqual(bar[-1], height - 1, "the bar at the bottom")
        self.assertEqual(window[-1] + 1, bar[0] - 30, "the window's bottom 30 above the bar's top")


class OnLabwc(OnAWlrootsCompositor, unittest.TestCase):
    RIG = Labwc
    PROGRAM = "labwc"


class OnKWin(unittest.TestCase):
    """KWin 6 with XWayland there too: the layer shell is still the choice."""

    @classmethod
    def setUpClass(cls):
        require_layer_shell_build()
        harness.require_major_version("kwin-wayland", (6,), "KWin's layer shell as Qt 6's library speaks it")
        cls.desktop = KWin()
        cls.receivers = []
        try:
            cls.receiver = cls.start_receiver(cls.desktop.session)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for r in cls.receivers:
            r.cleanup()
        cls.desktop.stop()

    @classmethod
    def start_receiver(cls, session):
        r = harness.Receiver(None)
        cls.receivers.append(r)
        r.start(env=dict(session, XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY=cls.desktop.wayland_socket()))
        harness.wait_for(lambda: cls.kwin_window(r.proc.pid), timeout=PATIENCE, what="the window")
        return r

    @classmethod
    def kwin_window(cls, pid):
        found = [w for w in cls.desktop.windows() if w["pid"] == pid and not w["caption"].startswith(BOX)]
        return found[0] if found else None

    def test_1_a_layer_surface_in_the_corner_on_every_workspace_off_the_task_bar_and_fixed(self):
        w = self.kwin_window(self.receiver.proc.pid)
        print("KWin reports:", w)
        self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (649, 652, *SIZE))
        # A layer surface has no caption, and no X window: XWayland was not taken.
        self.assertEqual(w["caption"], "")
        self.assertEqual(self.desktop.run("xdotool", "search", "--pid", str(self.receiver.proc.pid)).split(), [])
        self.assertFalse(w["moveable"] or w["resizeable"] or w["minimizable"], w)
        self.assertTrue(w["skipTaskbar"] and w["skipPager"] and w["onAllDesktops"], w)

    def test_2_above_a_focused_fullscreen_window(self):
        player, _ = self.desktop.fullscreen_window()
        try:
            fullscreen = harness.wait_for(
                lambda: [w for w in self.desktop.windows() if w["fullScreen"] and w["active"]], timeout=PATIENCE,
                what="a focused fullscreen window")[0]
            ours = self.kwin_window(self.receiver.proc.pid)
            print("KWin reports:", fullscreen, ours)
            self.assertGreater(ours["layer"], fullscreen["layer"])
        finally:
            player.kill()
            player.wait()

    def test_3_without_xwayland_too(self):
        session = {k: v for k, v in self.desktop.session.items() if k not in ("DISPLAY", "XAUTHORITY")}
        r = self.start_receiver(session)
        self.assertEqual(self.kwin_window(r.proc.pid)["caption"], "")
        r.send(b"hello\n")
        r.wait_log_endswith(b"hello\r\n", timeout=PATIENCE)
        self.assertEqual(r.terminate(timeout=PATIENCE), 0)


if __name__ == "__main__":
    unittest.main()
