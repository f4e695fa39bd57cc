# SPDX-License-Identifier: MIT
"""Starts the way a desk makes them: from a shell without a display, under a session manager that
restores programs, and with the toolkit's own options typed after the program's name."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Receiver, XServerCase, wait_for
from test_shell import PATIENCE, PLACE, SIZE, finish, launch, pixels, visible_windows, wait_window


def without_display(env):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


class WithoutADisplay(XServerCase):
    """A shell with neither DISPLAY nor WAYLAND_DISPLAY: ssh, cron, a server."""

    def test_each_mode_says_in_one_line_what_is_missing_and_ends_with_1(self):
        for args in [(), ("background",)]:
            with self.subTest(args=args):
                r = Receiver(None)
                try:
                    before = sorted(os.listdir(r.dir))
                    p = subprocess.run([r.exe, *args], cwd="/", env=without_display(r.env()), capture_output=True,
                                       timeout=PATIENCE)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertEqual(p.stdout, b"")
                    lines = p.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("DISPLAY or WAYLAND_DISPLAY", lines[0])
                    self.assertTrue(lines[0].endswith(" ".join(["xvfb-run -a", r.exe, *args])), lines[0])
                    self.assertEqual(sorted(os.listdir(r.dir)), before, "nothing created beside the executable")
                finally:
                    finish(r)

    def test_without_an_x_server_to_reach_it_says_what_to_do_in_one_line_and_ends_with_1(self):
        gone = ":%d" % next(n for n in range(900, 1000) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        wayland_choice = "log in to a session with XWayland, or set QT_QPA_PLATFORM=wayland"
        cases = [  # (environment, what the line must say)
            ({"WAYLAND_DISPLAY": "wayland-0"}, "no X display (DISPLAY is not set: this Wayland session has no "
                                               "XWayland); " + wayland_choice),
            ({"DISPLAY": gone}, f"cannot connect to the X display {gone} (its server does not answer)"),
            ({"DISPLAY": gone, "WAYLAND_DISPLAY": "wayland-0"}, wayland_choice),
            ({"DISPLAY": gone, "QT_QPA_PLATFORM": "xcb"}, f"cannot connect to the X display {gone}"),
        ]
        for extra, expected in cases:
            with self.subTest(env=extra):
                r = Receiver(None)
                try:
                    before = sorted(os.listdir(r.dir))
                    p = subprocess.run([r.exe], cwd="/", env=dict(without_display(r.env()), **extra),
                                       capture_output=True, timeout=PATIENCE)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    lines = p.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(r.exe + ": "), lines[0])
                    self.assertIn(expected, lines[0])
                    self.assertEqual(sorted(os.listdir(r.dir)), before, "nothing created beside the executable")
                finally:
                    finish(r)

    def test_a_platform_the_user_chose_is_still_honoured_without_an_x_server(self):
        r = Receiver(None)
        try:
            r.start(env={"WAYLAND_DISPLAY": "wayland-0", "QT_QPA_PLATFORM": "offscreen"})
            r.send(b"offscreen\n")
            r.wait_log_endswith(b"offscreen\r\n", timeout=PATIENCE)
            self.assertEqual(r.terminate(timeout=PATIENCE), 0)
        finally:
            finish(r)

    def test_a_second_start_without_a_display_ends_with_0_and_says_nothing(self):
        r = Receiver(self.x)
        try:
            launch(r)
            wait_window(r)
            for args in [(), ("background",)]:
                with self.subTest(args=args):
                    p = subprocess.run([r.exe, *args], cwd="/", env=without_display(r.env()), capture_output=True,
                                       timeout=PATIENCE)
                    self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
            r.send(b"still running\n")
            r.wait_log_endswith(b"still running\r\n", timeout=PATIENCE)
            self.assertEqual(r.terminate(timeout=PATIENCE), 0)
        finally:
            finish(r)


class UnderASessionManager(XServerCase):
    """xsm, a real X session manager: a program that registers with it is restarted with the session."""

    def start_session_manager(self, home):
        with open(os.path.join(home, ".xsmstartup"), "w") as f:
            f.write("sh -c 'echo \"$SESSION_MANAGER\" > \"$HOME/session-manager\"'\n")
        env = self.x.env()
        env.update(HOME=home, ICEAUTHORITY=os.path.join(home, "ice"))
        xsm = subprocess.Popen(["xsm"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (xsm.terminate(), xsm.wait(PATIENCE)))
        path = os.path.join(home, "session-manager")
        address = wait_for(lambda: os.path.exists(path) and open(path).read().strip(), timeout=PATIENCE,
                           what="xsm to start its clients")
        return {"SESSION_MANAGER": address, "ICEAUTHORITY": env["ICEAUTHORITY"]}

    def test_never_registers_for_a_restart(self):
        # As first started, and as a session manager restarts a registered client.
        for args in [(), ("-session", "restored-id")]:
            with self.subTest(args=args):
                r = Receiver(self.x)
                try:
                    session = self.start_session_manager(r.dir)
                    r.start(*args, env=session, wait_listening=False)
                    r.wait_listening(PATIENCE)
                    wid = wait_window(r)
                    leader = re.search(r"# (0x[0-9a-f]+)", self.x.run("xprop", "-id", str(wid), "WM_CLIENT_LEADER"))
                    self.assertIsNotNone(leader)
                    # Registration names the client on its leader window (ICCCM); look once the
                    # session manager has had time to answer.
                    r.send(b"x\n")
                    r.wait_log_endswith(b"x\r\n", timeout=PATIENCE)
                    self.assertIn("not found", self.x.run("xprop", "-id", leader.group(1), "SM_CLIENT_ID"))
                    self.assertEqual(r.read_stderr(), "")
                    self.assertEqual(r.terminate(timeout=PATIENCE), 0)
                finally:
                    finish(r)


class ToolkitOptions(XServerCase):
    """Every argument but a first "background" is ignored, the toolkit's own options included."""

    def window_pixels(self, r, expected):
        """The window's pixels once drawn: the same twice in a row, or the expected ones."""
        wait_for(lambda: r.display() == ["same as always", ""], timeout=PATIENCE, what="the line on the display")
        seen = [None]

        def settled():
            previous, seen[0] = seen[0], pixels(self.x, *PLACE, *SIZE)
            return seen[0] == expected if expected else seen[0] == previous

        try:
            wait_for(settled, timeout=5, step=0.2, what="the window drawn")
        except AssertionError:
            pass  # compared below, where a difference fails the test
        return seen[0]

    def run_with(self, *args, expected=None):
        r = Receiver(self.x)
        try:
            launch(r, *args)
            wid = wait_window(r)
            r.send(b"same as always\n")
            seen = self.window_pixels(r, expected)
            self.assertEqual(visible_windows(self.x), [wid])
            self.assertEqual(r.terminate(timeout=PATIENCE), 0)
            return seen
        finally:
            finish(r)

    def test_change_nothing(self):
        baseline = self.run_with()
        folder = tempfile.mkdtemp(prefix="qzr-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        sheet = os.path.join(folder, "red.qss")
        with open(sheet, "w") as f:
            f.write("* { background: red; color: yellow; }\n")
        rows = [
            ("-platform", "offscreen"),
            ("-display", ":4242"),
            ("-stylesheet", sheet),
            ("-style", "windows"),
            ("-reverse",),
            ("-session", "restored-id"),
        ]
        for args in rows:
            with self.subTest(args=args):
                self.assertEqual(self.run_with(*args, expected=baseline), baseline, "the window looks as it does without options")


if __name__ == "__main__":
    unittest.main()
