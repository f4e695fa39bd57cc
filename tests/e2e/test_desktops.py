# SPDX-License-Identifier: MIT
"""The window on the desktops people run, through XWayland: KDE's KWin and GNOME Shell, each
headless, one compositor per class for all its checks. GNOME offers no layer shell, so the program
chooses XWayland there; on KWin a build with the layer shell takes it instead (test_layer_shell),
and these checks are of XWayland as a user gets it by asking for X11."""
import os
import subprocess
import unittest

import harness
from desktop_rigs import Gnome, KWin

TITLE = "Orvik Zarbelkinoth"
BOX = "Nieprawidłowe dane"
PATIENCE = 30


LAYER_SHELL_BUILD = os.environ.get("QZR_LAYER_SHELL") == "1"


class OnADesktop(unittest.TestCase):
    RIG = None
    CHOSEN = {}  # what the user chose, when the program would choose otherwise

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.RIG()
        cls.receivers = []
        try:
            cls.receiver, cls.window = cls.start_receiver()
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
        # As a program of the session: its displays, found from its own runtime folder.
        r.start(env=dict(cls.desktop.session, XDG_SESSION_TYPE="wayland",
                         WAYLAND_DISPLAY=cls.desktop.wayland_socket(), **cls.CHOSEN))
        window = harness.wait_for(lambda: cls.receiver_windows(r), timeout=PATIENCE, what="the window")[0]
        harness.wait_for(lambda: window in cls.desktop.stacking(), timeout=PATIENCE, what="the window managed")
        return r, window

    @classmethod
    def receiver_windows(cls, receiver, name=TITLE):
        out = cls.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(receiver.proc.pid), "--name", name)
        return [int(w) for w in out.split()]

    def stays_on_another_workspace(self):
        """The window and a box it shows, on workspace 1, are drawn where they were on workspace 2,
        as the compositor shows them: the X side may call a hidden window viewable. A receiver of
        its own, whose box stays open."""
        receiver, window = self.start_receiver()
        receiver.send(b"<dzwiek=?>\n")
        box = harness.wait_for(lambda: self.receiver_windows(receiver, BOX), timeout=PATIENCE, what="the box")[0]
        harness.wait_for(lambda: box in self.desktop.stacking(), timeout=PATIENCE, what="the box managed")
        # A window of no special kind away from both, which the switch hides: the sign it is done.
        plain = subprocess.Popen(["xmessage", "-name", "qzr-plain", "-geometry", "+0+0", "plain window"],
                                 env=self.desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            plain_window = harness.wait_for(
                lambda: [w for w in self.desktop.stacking()
                         if w in map(int, self.desktop.run("xdotool", "search", "--name", "qzr-plain").split())],
                timeout=PATIENCE, what="the plain window managed")[-1]
            rects = [self.desktop.geometry(w) for w in (plain_window, window, box)]
            shots = []
            # Drawn and still: two screenshots alike.
            def still():
                shots.append([self.desktop.pixels(rect) for rect in rects])
                return len(shots) > 1 and shots[-1] == shots[-2]
            harness.wait_for(still, timeout=PATIENCE, step=0.2, what="the screen still")
            before = shots[-1]
            self.desktop.switch_workspace(1)
            try:
                def switched():
                    after = [self.desktop.pixels(rect) for rect in rects]
                    return after if after[0] != before[0] else None
                after = harness.wait_for(switched, timeout=PATIENCE, step=0.2, what="the plain window hidden")
                # Compared as a whole: a failure would print two screens of bytes.
                self.assertTrue(after[1] == before[1], "the window drawn alike on workspace 2")
                self.assertTrue(after[2] == before[2], "the box drawn alike on workspace 2")
            finally:
                self.desktop.switch_workspace(0)
        finally:
            plain.kill()
            plain.wait()
        self.assertEqual(receiver.terminate(timeout=PATIENCE), 0)

    def close_ends_with_0(self, receiver, close):
        close()
        self.assertEqual(receiver.wait(PATIENCE), 0)


class OnKWin(OnADesktop):
    RIG = KWin
    CHOSEN = {"QT_QPA_PLATFORM": "xcb"} if LAYER_SHELL_BUILD else {}

    @classmethod
    def setUpClass(cls):
        harness.require_major_version("kwin-wayland", KWin.SCRIPTED_MAJORS, "The KWin rig (its scripts)")
        super().setUpClass()

    def kwin_window(self, pid, caption=TITLE):
        found = [w for w in self.desktop.windows() if w["pid"] == pid and w["caption"].startswith(caption)]
        return found[0] if found else None

    def test_1_placed_fixed_above_others_and_off_the_task_bar(self):
        w = self.kwin_window(self.receiver.proc.pid)
        print("KWin reports:", w)
        self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (649, 652, 375, 86))
        self.assertFalse(w["moveable"], w)
        self.assertFalse(w["resizeable"], w)
        self.assertTrue(w["closeable"], w)
        self.assertTrue(w["keepAbove"], w)
        self.assertTrue(w["skipTaskbar"], w)
        self.assertTrue(w["skipPager"], w)

    def test_2_a_minimise_request_leaves_it_on_screen(self):
        # KWin offers minimising to every window that takes the focus; with no task-bar entry to
        # bring it back from, the window comes straight back.
        spy = harness.PropertySpy(self.desktop.env(), self.window, "WM_STATE")
        self.addCleanup(spy.stop)
        self.desktop.run("xdotool", "windowminimize", str(self.window), check=True)
        # Minimised, then back: WM_STATE changes to Iconic and then to Normal again. xprop reads the
        # value as each change is told, so a quick return may show as Normal twice: two changes
        # seen, the last one Normal, is the sign.
        def states(lines):
            return [line for line in lines if line.startswith("window state:")]
        spy.wait(lambda lines: len(states(lines)) >= 3 and states(lines)[-1] == "window state: Normal",
                 timeout=PATIENCE, what="the window minimised and back")
        w = self.kwin_window(self.receiver.proc.pid)
        self.assertFalse(w["minimized"], w)
        self.assertEqual(self.desktop.position(self.window), (649, 652, True))

    def test_3_the_invalid_data_box_is_off_the_task_bar_and_answered_by_return(self):
        self.receiver.send(b"<dzwiek=abc>\n")
        box = harness.wait_for(lambda: self.kwin_window(self.receiver.proc.pid, "Nieprawidłowe dane"),
                               timeout=PATIENCE, what="the box")
        print("KWin reports:", box)
        self.assertTrue(box["skipTaskbar"], box)
        self.assertTrue(box["active"], box)
        self.desktop.run("xdotool", "key", "Return", check=True)
        harness.wait_for(lambda: not self.kwin_window(self.receiver.proc.pid, "Nieprawidłowe dane"),
                         timeout=PATIENCE, what="the box to close")

    def test_4_a_focused_fullscreen_window_is_put_above_it(self):
        # What docs/desktops.md says of KWin: a focused fullscreen window goes into KWin's active layer,
        # above the windows kept above others; only types that KWin refuses to close rank higher.
        player, window = self.desktop.fullscreen_window()
        try:
            fullscreen = harness.wait_for(
                lambda: [w for w in self.desktop.windows() if w["fullScreen"] and w["active"]], timeout=PATIENCE,
                what="a focused fullscreen window")[0]
            ours = self.kwin_window(self.receiver.proc.pid)
            print("KWin reports:", fullscreen, ours)
            self.assertGreater(fullscreen["layer"], ours["layer"])
            self.assertTrue(ours["keepAbove"])
        finally:
            player.kill()
            player.wait()

    @unittest.skipIf(LAYER_SHELL_BUILD, "this build serves a KWin without XWayland by the layer shell")
    def test_5_without_xwayland_it_says_so_and_ends_with_1(self):
        r = harness.Receiver(None)
        self.receivers.append(r)
        env = dict(r.env(), WAYLAND_DISPLAY=self.desktop.wayland_socket(), XDG_SESSION_TYPE="wayland")
        p = subprocess.run([r.exe], cwd="/", env=env, capture_output=True, timeout=PATIENCE)
        self.assertEqual(p.returncode, 1, p.stderr)
        lines = p.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("no X display (DISPLAY is not set: this Wayland session has no XWayland)", lines[0])
        self.assertIn("QT_QPA_PLATFORM=wayland", lines[0])

    def test_6_it_and_its_box_stay_on_another_workspace(self):
        if self.desktop.can_screenshot():
            self.stays_on_another_workspace()
            return
        # KWin 6 headless draws without OpenGL here, and takes no screenshots then: its own view.
        receiver, _ = self.start_receiver()
        receiver.send(b"<dzwiek=?>\n")
        harness.wait_for(lambda: self.kwin_window(receiver.proc.pid, BOX), timeout=PATIENCE, what="the box")
        plain = subprocess.Popen(["xmessage", "-name", "qzr-plain", "plain window"], env=self.desktop.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            plain_window = harness.wait_for(
                lambda: [w for w in self.desktop.windows() if w["caption"].startswith("qzr-plain")], timeout=PATIENCE,
                what="the plain window")[0]
            self.desktop.switch_workspace(1)
            try:
                seen = [self.kwin_window(receiver.proc.pid), self.kwin_window(receiver.proc.pid, BOX)]
                print("KWin reports:", seen, plain_window)
                for w in seen:
                    self.assertTrue(w["onAllDesktops"] and not w["minimized"], w)
                self.assertFalse(plain_window["onAllDesktops"], "a window of no special kind is on one only")
            finally:
                self.desktop.switch_workspace(0)
        finally:
            plain.kill()
            plain.wait()
        self.assertEqual(receiver.terminate(timeout=PATIENCE), 0)

    def test_8_kwins_own_close_ends_it_with_0(self):
        receiver, _ = self.start_receiver()
        self.close_ends_with_0(receiver, lambda: self.desktop.close_by_kwin(receiver.proc.pid))

    def test_9_wmctrl_close_ends_it_with_0(self):
        self.close_ends_with_0(self.receiver,
                               lambda: self.desktop.run("wmctrl", "-i", "-c", str(self.window), check=True))


class OnGnome(OnADesktop):
    RIG = Gnome

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # GNOME opens the overview at session start, and the window is under it until it closes.
        cls.desktop.overview(False)

    def test_1_placed_above_others_off_the_task_bar_and_fixed(self):
        self.assertEqual(self.desktop.position(self.window), (649, 652, True))
        states = self.desktop.atoms(self.window, "_NET_WM_STATE")
        allowed = self.desktop.atoms(self.window, "_NET_WM_ALLOWED_ACTIONS")
        print("GNOME sets:", sorted(states), sorted(allowed))
        self.assertLessEqual({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}, states)
        self.assertFalse(allowed & {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE"},
                         allowed)

    def test_2_stays_above_a_focused_fullscreen_window(self):
        player, window = self.desktop.fullscreen_window()
        try:
            harness.wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in self.desktop.atoms(window, "_NET_WM_STATE"),
                             timeout=PATIENCE, what="the window fullscreen")
            # Restacked once the fullscreen window holds the focus.
            harness.wait_for(lambda: self.desktop.active_window() == window, timeout=PATIENCE,
                             what="the fullscreen window focused")
            stacking = self.desktop.stacking()
            self.assertGreater(stacking.index(self.window), stacking.index(window), stacking)
        finally:
            player.kill()
            player.wait()

    def test_6_it_and_its_box_stay_on_another_workspace(self):
        self.stays_on_another_workspace()

    def test_9_wmctrl_close_ends_it_with_0(self):
        self.close_ends_with_0(self.receiver,
                               lambda: self.desktop.run("wmctrl", "-i", "-c", str(self.window), check=True))


if __name__ == "__main__":
    unittest.main()
