# SPDX-License-Identifier: MIT
"""The window and its boxes on every workspace, under the X11 window managers of real desks, each on
an Xvfb of its own; and where the window managers that place it their own way put it."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import PropertySpy, Receiver, XServer, wait_for
from test_shell import PATIENCE, visible_windows

CORNER = (649, 652, 375, 86)  # bottom right, 30 px above the bottom edge of 1024 x 768
BOX = "Nieprawidłowe dane"
I3_CONFIG = "# i3 config file (v4)\nfont pango:monospace 8\n"


def viewable(x, wid):
    return "IsViewable" in x.run("xwininfo", "-id", str(wid))


def cardinals(x, wid, prop):
    return [int(v) for v in re.findall(r"\d+", x.run("xprop", "-id", str(wid), prop).split("=", 1)[-1])]


class WindowManagerRig:
    """An Xvfb with the named window manager, ready once it has switched workspaces and back."""

    def __init__(self, name):
        self.name = name
        self.bus = None
        self.dir = tempfile.mkdtemp(prefix=f"qzr-{name}-")
        self.x = XServer(window_manager=False)
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        with open(os.path.join(self.dir, "i3.config"), "w") as f:
            f.write(I3_CONFIG)
        command = {
            "openbox": ["openbox", "--sm-disable"],
            "xfwm4": ["xfwm4", "--compositor=off"],
            "i3": ["i3", "-c", os.path.join(self.dir, "i3.config")],
            "fluxbox": ["fluxbox"],
        }[self.name]
        # A HOME of its own, and no bus of the machine's: nothing read there, nothing started beside.
        env = dict(self.x.env(), HOME=self.dir, NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="disabled:")
        if self.name == "xfwm4":
            # Its settings come from xfconfd, over a session bus.
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.x.wm = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x.run("xprop", "-root"), timeout=PATIENCE,
                 what=self.name)
        if self.name == "i3":
            # i3 drops an empty workspace as it is left; it is ready once its loop answers.
            wait_for(lambda: subprocess.run(["i3-msg", "-t", "get_version"], env=self.x.env(),
                                            capture_output=True).returncode == 0,
                     timeout=PATIENCE, what="i3 answering")
            return
        # Like openbox in the harness, each is ready once it has done what it was asked.
        for workspace in (1, 0):
            self.switch_to(workspace)

    def _switched_to(self, workspace):
        if self.name == "i3":
            self.x.run("i3-msg", "workspace", str(workspace + 1))
        else:
            self.x.run("wmctrl", "-s", str(workspace))
        return self.x.run("xprop", "-root", "_NET_CURRENT_DESKTOP").strip().endswith(f"= {workspace}")

    def switch_to(self, workspace):
        wait_for(lambda: self._switched_to(workspace), timeout=PATIENCE, step=0.1,
                 what=f"{self.name} on workspace {workspace}")

    def stop(self):
        # The bus after its clients, xfconfd then ends with it; the X server last.
        for p in (self.x.wm, self.bus):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    # Fluxbox, busy, can leave SIGTERM unanswered: its end is not under test.
                    p.kill()
                    p.wait()
        if self.bus:
            self.bus.stdout.close()
        try:
            self.x.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


class OnEveryWorkspace(unittest.TestCase):
    def test_window_and_box_stay_in_place_on_another_workspace_and_close_by_wmctrl(self):
        for name in ("openbox", "xfwm4", "i3", "fluxbox"):
            with self.subTest(name):
                rig = WindowManagerRig(name)
                self.addCleanup(rig.stop)
                x = rig.x
                r = Receiver(x)
                self.addCleanup(r.cleanup)
                r.start()
                window = wait_for(lambda: next(iter(visible_windows(x)), None), timeout=PATIENCE,
                                  what="the window")
                # i3 and Fluxbox put it in the corner only as the program asks them their way.
                wait_for(lambda: x.geometry(window) == CORNER, timeout=PATIENCE, what="the window in the corner")
                r.send(b"<dzwiek=?>\n")
                box = wait_for(lambda: next(iter(visible_windows(x, BOX)), None), timeout=PATIENCE, what="the box")
                box_place = x.geometry(box)
                # A window of no special kind, which the switch hides: the sign that it has been done.
                plain = subprocess.Popen(["xmessage", "-name", "qzr-plain", "plain window"], env=x.env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(plain.wait)
                self.addCleanup(plain.kill)
                plain_window = wait_for(lambda: next(iter(visible_windows(x, "qzr-plain")), None),
                                        timeout=PATIENCE, what="the plain window")
                rig.switch_to(1)
                wait_for(lambda: not viewable(x, plain_window), timeout=PATIENCE, what="the plain window hidden")
                self.assertTrue(viewable(x, window), "the window on workspace 2")
                self.assertEqual(x.geometry(window), CORNER)
                self.assertTrue(viewable(x, box), "the box on workspace 2")
                self.assertEqual(x.geometry(box), box_place)
                self.assertEqual(x.run("xprop", "-id", str(window), "_NET_WM_DESKTOP").split("=")[-1].strip(),
                                 str(0xFFFFFFFF))
                self.assertEqual(subprocess.run(["wmctrl", "-i", "-c", str(window)], env=x.env()).returncode, 0)
                self.assertEqual(r.wait(PATIENCE), 0)

    def test_put_on_one_workspace_it_asks_for_all_again(self):
        # What GNOME Shell does to the window as it activates one of its boxes; openbox does it on request.
        rig = WindowManagerRig("openbox")
        self.addCleanup(rig.stop)
        x = rig.x
        r = Receiver(x)
        self.addCleanup(r.cleanup)
        r.start()
        window = wait_for(lambda: next(iter(visible_windows(x)), None), timeout=PATIENCE, what="the window")
        spy = PropertySpy(x.env(), window, "_NET_WM_DESKTOP")
        self.addCleanup(spy.stop)
        self.assertEqual(spy.lines[0], f"_NET_WM_DESKTOP(CARDINAL) = {0xFFFFFFFF}")
        self.assertEqual(subprocess.run(["wmctrl", "-i", "-r", str(window), "-t", "0"], env=x.env()).returncode, 0)
        # Put on workspace 1, then on all again: two changes, the last one all. Each line is the value
        # read as its change was told, so the quick return may show as all twice.
        spy.wait(lambda lines: len(lines) >= 3 and lines[-1] == spy.lines[0], timeout=PATIENCE,
                 what="the window on one workspace and back on all")
        self.assertEqual(r.terminate(timeout=PATIENCE), 0)


class OnFluxbox(unittest.TestCase):
    def test_no_title_bar_and_no_move(self):
        rig = WindowManagerRig("fluxbox")
        self.addCleanup(rig.stop)
        x = rig.x
        r = Receiver(x)
        self.addCleanup(r.cleanup)
        r.start()
        window = wait_for(lambda: next(iter(visible_windows(x)), None), timeout=PATIENCE, what="the window")
        wait_for(lambda: cardinals(x, window, "_NET_FRAME_EXTENTS"), timeout=PATIENCE, what="the frame extents")
        self.assertEqual(cardinals(x, window, "_NET_FRAME_EXTENTS"), [0, 0, 0, 0])
        self.assertEqual(x.geometry(window), CORNER)
        allowed = x.run("xprop", "-id", str(window), "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", allowed)
        self.assertNotIn("_NET_WM_ACTION_MOVE", allowed)
        self.assertEqual(r.terminate(timeout=PATIENCE), 0)


if __name__ == "__main__":
    unittest.main()
