# SPDX-License-Identifier: MIT
"""The application shell from outside: the window as the window manager sees it, the command line,
the single-instance guard and the ends of a run."""
import os
import re
import resource
import shutil
import signal
import subprocess
import time
import unittest

from harness import Receiver, XServer, XServerCase, wait_for

TITLE = "Orvik Zarbelkinoth"
CAPTION = "QZR Signal Receiver"
# At 1024 x 768: the window's place and size, and a pixel inside the 15 visible columns of "x".
PLACE = (649, 652)
SIZE = (375, 86)
CLOSE_BUTTON = (PLACE[0] + 367, PLACE[1] + 8)
# Generous waits: the machine may be busy with other tests, and a passing run never waits this long.
PATIENCE = 30
HEADER = re.compile(rb"={45}\r\nZapis z \d{1,2}\.\d{1,2}\.\d{4} godz\. \d{1,2}:\d{1,2}:\d{1,2}\r\n")


def parent_of(x, wid):
    out = x.run("xwininfo", "-children", "-id", str(wid))
    return int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)


def atoms(x, wid, prop):
    return set(re.findall(r"_NET_WM_STATE_\w+", x.run("xprop", "-id", str(wid), prop)))


def window_list(x, prop):
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", x.run("xprop", "-root", prop))]


def active_window(x):
    return next(iter(window_list(x, "_NET_ACTIVE_WINDOW")), None)


def visible_windows(x, name=TITLE):
    return [int(w) for w in x.run("xdotool", "search", "--onlyvisible", "--name", name).split()]


def wait_visible(x, name, what):
    return wait_for(lambda: next(iter(visible_windows(x, name)), None), timeout=PATIENCE, what=what)


def wait_window(receiver):
    try:
        return wait_visible(receiver.xserver, TITLE, "the main window")
    except AssertionError as e:
        # A box shown instead of the window says why.
        raise AssertionError(f"{e}; boxes opened: {receiver.boxes()[0]}") from None


def pixels(x, left, top, width, height):
    """The screen's pixels in a rectangle, as {(x, y): (r, g, b)}."""
    out = x.run("import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8", "txt:-")
    found = {}
    for m in re.finditer(r"^(\d+),(\d+): \((\d+),(\d+),(\d+)", out, re.M):
        found[(left + int(m.group(1)), top + int(m.group(2)))] = tuple(int(v) for v in m.group(3, 4, 5))
    return found


def alt_drag(x, start, end):
    """Drags with Alt held, the window manager's move gesture. The pauses let the window manager see
    the press and the motion as a drag: sent back to back, the gesture does nothing."""
    pause = ("sleep", "0.05")
    mid = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
    x.run("xdotool", "mousemove", *map(str, start), "keydown", "alt", *pause, "mousedown", "1", *pause,
          "mousemove", *map(str, mid), *pause, "mousemove", *map(str, end), *pause, "mouseup", "1", "keyup",
          "alt", check=True)


def click(x, point):
    # No --sync: xdotool waits 15 s for a motion that never comes when the pointer is there already.
    # The server takes the motion and the click in order all the same.
    x.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1", check=True)


def finish(receiver):
    receiver.cleanup()
    if getattr(receiver, "stderr", None):
        receiver.stderr.close()


def launch(receiver, *args):
    receiver.start(*args, wait_listening=False)
    receiver.wait_listening(PATIENCE)
    return receiver


def press_ok(receiver):
    """Presses OK on the open boxes: the probe reports a box just before it is mapped, so wait for it
    on screen, and press again should a key arrive before the box takes it."""
    wait_for(lambda: visible_windows(receiver.xserver, CAPTION), timeout=PATIENCE, what="the box on screen")

    def closed():
        if receiver.boxes()[1]:
            receiver.dismiss_boxes(CAPTION)
        return receiver.boxes()[1] == 0

    wait_for(closed, timeout=PATIENCE, step=0.3, what="the box to close")


def pid_running(exe):
    """The process whose program file is exe (each test's copy has a path of its own)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == exe:
                return int(pid)
        except OSError:
            pass
    return None


class WindowOnScreen(unittest.TestCase):
    """One shown receiver, looked at with the X tools."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.r = launch(Receiver(cls.x))
        cls.wid = wait_window(cls.r)
        # Read now, before a test activates another window or clicks on ours.
        try:
            cls.active_at_start = wait_for(lambda: active_window(cls.x) == cls.wid and cls.wid, timeout=PATIENCE,
                                           what="the main window active")
        except AssertionError:
            cls.active_at_start = active_window(cls.x)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.r.terminate(timeout=PATIENCE)
        finally:
            finish(cls.r)
            cls.x.stop()

    def test_place_and_size_follow_the_position_rule(self):
        self.assertEqual(self.x.geometry(self.wid), PLACE + SIZE)

    def test_has_no_frame(self):
        frame = parent_of(self.x, self.wid)
        self.assertEqual(self.x.geometry(frame), PLACE + SIZE, "the window manager's frame adds nothing")
        extents = self.x.run("xprop", "-id", str(self.wid), "_NET_FRAME_EXTENTS")
        self.assertRegex(extents, r"= 0, 0, 0, 0")

    def test_is_active_once_shown(self):
        self.assertEqual(self.active_at_start, self.wid)

    def test_the_window_manager_offers_no_move_resize_minimise_or_maximise(self):
        out = self.x.run("xprop", "-id", str(self.wid), "_NET_WM_ALLOWED_ACTIONS")
        allowed = set(re.findall(r"_NET_WM_ACTION_\w+", out))
        self.assertIn("_NET_WM_ACTION_CLOSE", allowed, out)
        forbidden = {"_NET_WM_ACTION_" + a for a in ("MOVE", "RESIZE", "MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT",
                                                       "FULLSCREEN", "SHADE")}
        self.assertEqual(allowed & forbidden, set())

    def test_an_alt_drag_leaves_it_in_place(self):
        other = subprocess.Popen(["xmessage", "-geometry", "200x100+50+50", "moved by the same gesture"],
                                 env=self.x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other_wid = wait_visible(self.x, "xmessage", "xmessage")
            ox, oy = self.x.geometry(other_wid)[:2]
            start = (PLACE[0] + 100, PLACE[1] + 40)
            alt_drag(self.x, start, (start[0] - 200, start[1] - 200))
            # The window manager takes the gestures in order: once the other window has moved, ours
            # has had its chance to move too. This also shows the gesture moves a window here.
            alt_drag(self.x, (ox + 20, oy + 20), (ox + 120, oy + 70))
            wait_for(lambda: self.x.geometry(other_wid)[:2] == (ox + 100, oy + 50), timeout=PATIENCE,
                     what="the other window moved")
            self.assertEqual(self.x.geometry(self.wid), PLACE + SIZE)
        finally:
            other.terminate()
            other.wait(5)

    def test_is_kept_off_task_bars_and_pagers(self):
        state = atoms(self.x, self.wid, "_NET_WM_STATE")
        self.assertLessEqual({"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, state)

    def test_stays_above_an_active_window_that_covers_it(self):
        self.assertIn("_NET_WM_STATE_ABOVE", atoms(self.x, self.wid, "_NET_WM_STATE"))
        other = subprocess.Popen(["xmessage", "-geometry", "500x300+550+550", "covering window"],
                                 env=self.x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other_wid = wait_visible(self.x, "xmessage", "xmessage")
            self.x.run("xdotool", "windowactivate", "--sync", str(other_wid), check=True)
            wait_for(lambda: window_list(self.x, "_NET_ACTIVE_WINDOW") == [other_wid], timeout=PATIENCE,
                     what="xmessage active")
            ox, oy, ow, oh = self.x.geometry(other_wid)
            self.assertTrue(ox < PLACE[0] + 40 and oy < PLACE[1] + 40 and ox + ow > PLACE[0] + 60,
                            "the other window must overlap ours for this test to mean anything")
            stacking = window_list(self.x, "_NET_CLIENT_LIST_STACKING")
            self.assertGreater(stacking.index(self.wid), stacking.index(other_wid), "ours is stacked higher")
            # What a user sees: our black display where both windows overlap.
            self.assertEqual(pixels(self.x, PLACE[0] + 20, PLACE[1] + 75, 1, 1)[(PLACE[0] + 20, PLACE[1] + 75)],
                             (0, 0, 0))
        finally:
            other.terminate()
            other.wait(5)

    def test_draws_grey_text_on_black_with_the_close_button_in_the_corner(self):
        self.r.send(b"MMMM WWWW ####\n")
        wait_for(lambda: self.r.display() == ["MMMM WWWW ####", ""], timeout=PATIENCE,
                 what="the line on the display")

        def display_pixels():
            shot = pixels(self.x, *PLACE, *SIZE)
            return shot, {p: c for p, c in shot.items() if p[0] < PLACE[0] + 360 or p[1] >= PLACE[1] + 17}

        # The probe may report the line before the repaint reaches the screen.
        wait_for(lambda: sum(1 for c in display_pixels()[1].values() if c != (0, 0, 0)) > 50,
                 timeout=PATIENCE, what="ink")
        shot, display = display_pixels()
        self.assertTrue(all(r == g == b for r, g, b in display.values()), "the display is grey on black only")
        inked = [p for p, c in display.items() if c != (0, 0, 0)]
        self.assertTrue(all(p[1] < PLACE[1] + 13 for p in inked), "one line fills the first row only")
        button = [c for p, c in shot.items() if p[0] >= PLACE[0] + 360 and p[1] < PLACE[1] + 17]
        self.assertEqual(len(button), 15 * 17)
        self.assertGreater(sum(1 for c in button if sum(c) > 3 * 128), 100, "the button face is light")

    def test_a_click_on_the_display_changes_nothing(self):
        before = self.r.display()
        x, y = PLACE[0] + 100, PLACE[1] + 40
        click(self.x, (x, y))
        self.x.run("xdotool", "mousemove", str(x), str(y), "mousedown", "1",
                   "mousemove", str(x + 150), str(y + 30), "mouseup", "1")
        # Nothing the program does marks that a click was taken and ignored: so a while unchanged.
        time.sleep(0.2)
        self.assertIsNone(self.r.proc.poll())
        self.assertEqual(self.r.display(), before)
        self.assertEqual(self.x.geometry(self.wid), PLACE + SIZE)


class OnASmallerScreen(unittest.TestCase):
    def test_the_position_rule_follows_the_screen(self):
        x = XServer(width=800, height=600)
        r = Receiver(x)
        try:
            launch(r)
            self.assertEqual(x.geometry(wait_window(r)), (425, 484) + SIZE)
            self.assertEqual(r.terminate(timeout=PATIENCE), 0)
        finally:
            finish(r)
            x.stop()


class CommandLine(XServerCase):
    """Only a first argument that is exactly "background" hides the window."""

    def test_background_is_the_first_argument_byte_for_byte(self):
        rows = [
            (("background",), False),
            (("background", "other"), False),
            (("Background",), True),
            (("BACKGROUND",), True),
            (("background2",), True),
            (("-background",), True),
            (("other", "background"), True),
            ((), True),
        ]
        for args, shown in rows:
            with self.subTest(args=args):
                r = Receiver(self.x)
                try:
                    launch(r, *args)
                    if shown:
                        wait_window(r)
                    else:
                        # Running all the same: it logs, and its hidden display follows the lines.
                        r.send(b"hidden line\n")
                        r.wait_log_endswith(b"hidden line\r\n", timeout=PATIENCE)
                        wait_for(lambda: r.display() == ["hidden line", ""], timeout=PATIENCE,
                                 what="the hidden display")
                        self.assertEqual(r.window_ids(), [], "no window of ours exists, mapped or not")
                    self.assertEqual(r.terminate(timeout=PATIENCE), 0)
                finally:
                    finish(r)


class SingleInstance(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)

    def tearDown(self):
        finish(self.r)

    def run_second_traced(self, *args):
        """Starts another copy from the same folder; returns its exit code, its time and the files it used."""
        trace = os.path.join(self.r.dir, "second.trace")
        command = [self.r.exe, *args]
        env = self.r.env()
        if shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace] + command
            # LeakSanitizer cannot run under ptrace; the untraced starts below still check for leaks.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        began = time.monotonic()
        p = subprocess.run(command, cwd="/", env=env, capture_output=True, timeout=20)
        took = time.monotonic() - began
        calls = []
        if os.path.exists(trace):
            with open(trace, encoding="utf-8", errors="replace") as f:
                calls = f.read().splitlines()
            os.unlink(trace)
        return p.returncode, took, calls

    def assert_touched_nothing(self, calls):
        if not calls:
            return  # no strace here: the log checks below still hold
        for call in calls:
            self.assertNotRegex(call, r"/(Log\.txt|ustawienia\.ini)\"", "reads no settings, opens no log")
            if self.r.dir in call and re.search(r"O_CREAT|O_WRONLY|O_RDWR|unlink|rename|mkdir\(", call):
                self.assertRegex(call, r"/runtime(/ ApplicationTestMap)?\"", f"writes nothing: {call}")

    def test_a_second_start_ends_at_once_with_code_0_and_touches_nothing(self):
        launch(self.r)
        first_window = wait_window(self.r)
        self.r.send(b"before\n")
        self.r.wait_log_endswith(b"before\r\n", timeout=PATIENCE)
        log_before = os.stat(self.r.log_path)
        for args in [(), ("background",)]:
            with self.subTest(args=args):
                code, took, calls = self.run_second_traced(*args)
                self.assertEqual(code, 0)
                self.assertLess(took, 8)
                self.assert_touched_nothing(calls)
                log_after = os.stat(self.r.log_path)
                self.assertEqual((log_after.st_size, log_after.st_mtime_ns),
                                 (log_before.st_size, log_before.st_mtime_ns))
                self.assertEqual(visible_windows(self.x), [first_window], "nothing else was shown")
        self.r.send(b"after\n")
        self.r.wait_log_endswith(b"before\r\nafter\r\n", timeout=PATIENCE)
        self.assertEqual(self.r.terminate(timeout=PATIENCE), 0)

    def test_a_start_while_a_background_instance_runs_shows_nothing(self):
        launch(self.r, "background")
        code, _, calls = self.run_second_traced()
        self.assertEqual(code, 0)
        self.assert_touched_nothing(calls)
        self.assertEqual(self.r.window_ids(), [])
        self.assertEqual(self.r.terminate(timeout=PATIENCE), 0)

    def test_after_the_first_has_ended_a_new_start_runs(self):
        for end in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(end=end.name):
                launch(self.r)
                wait_window(self.r)
                self.r.terminate(end, timeout=PATIENCE)
                launch(self.r)  # waits until it listens, or fails when it ended
                wait_window(self.r)
                self.assertEqual(self.r.terminate(timeout=PATIENCE), 0)

    def test_of_two_starts_at_the_same_moment_exactly_one_runs(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                procs = [subprocess.Popen([self.r.exe], cwd="/", env=self.r.env(), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL) for _ in range(2)]
                try:
                    wait_for(lambda: any(p.poll() is not None for p in procs), timeout=PATIENCE,
                             what="one of them to end")
                    ended = [p for p in procs if p.poll() is not None]
                    self.assertEqual(len(ended), 1)
                    self.assertEqual(ended[0].returncode, 0)
                    survivor = next(p for p in procs if p.poll() is None)
                    wait_for(self.r.listening, timeout=PATIENCE, what="the survivor to listen")
                    # Its start is over once its window is up: the other's end could not undo it after.
                    wait_for(lambda: self.x.run("xdotool", "search", "--onlyvisible", "--pid",
                                                str(survivor.pid)).split(),
                             timeout=PATIENCE, what="the survivor's window")
                    self.assertIsNone(survivor.poll())
                    survivor.terminate()
                    self.assertEqual(survivor.wait(PATIENCE), 0)
                finally:
                    for p in procs:
                        if p.poll() is None:
                            p.kill()
                            p.wait()


class Shutdown(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)

    def tearDown(self):
        finish(self.r)

    def hold_a_record_header(self, before=b""):
        """Leaves a record header waiting in the log's buffer: only the close writes it out."""
        self.r.send(b"a\n")
        wait_for(lambda: self.r.display() == ["a", ""], timeout=PATIENCE, what="the line on the display")
        self.r.send(b"<start=1>\n")
        wait_for(lambda: self.r.display() == [], timeout=PATIENCE, what="the display cleared")
        self.assertEqual(self.r.log(), before + b"a\r\n")

    def test_a_click_on_x_closes_the_log_and_ends_with_code_0(self):
        launch(self.r)
        wait_window(self.r)
        self.hold_a_record_header()
        click(self.x, CLOSE_BUTTON)
        self.assertEqual(self.r.wait(PATIENCE), 0)
        self.assertRegex(self.r.log(), b"^a\r\n" + HEADER.pattern + b"$")
        self.assertEqual(self.r.boxes(), ([], 0))

    def test_a_close_request_from_the_window_manager_takes_the_same_path(self):
        launch(self.r)
        wid = wait_window(self.r)
        self.hold_a_record_header()
        self.x.run("wmctrl", "-i", "-c", hex(wid), check=True)
        self.assertEqual(self.r.wait(PATIENCE), 0)
        self.assertRegex(self.r.log(), b"^a\r\n" + HEADER.pattern + b"$")

    def test_a_log_that_cannot_be_opened_is_reported_and_nothing_listens(self):
        os.mkdir(self.r.log_path)  # a folder where the file should be
        self.r.start(wait_listening=False)
        boxes = self.r.wait_boxes(1, timeout=PATIENCE)
        self.assertEqual(boxes, [(CAPTION, "File access denied.")])
        self.assertEqual(visible_windows(self.x), [], "the box comes before the window")
        self.assertFalse(self.r.listening())
        press_ok(self.r)
        wait_window(self.r)
        self.assertIsNone(self.r.proc.poll(), "closing the box did not end the run")
        self.assertFalse(self.r.listening())
        click(self.x, CLOSE_BUTTON)
        self.assertEqual(self.r.wait(PATIENCE), 0)
        self.assertEqual(len(self.r.boxes()[0]), 1, "no further box at the close")

    def start_with_a_close_that_fails(self):
        """A log file that can take "a" CR LF and nothing more, holding a record header that only the
        close would write: that close fails. Returns the size of what the log held before."""
        filler = 64 * 1024
        with open(self.r.log_path, "wb") as f:
            f.write(b"x" * (filler - 2) + b"\r\n")  # whole lines: a torn one would be ended first
        limit = filler + 3

        def file_size_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write, not a killed process

        self.r.stderr = open(self.r.stderr_path, "ab")
        self.r.proc = subprocess.Popen([self.r.exe], cwd="/", env=self.r.env(), stdout=subprocess.DEVNULL,
                                       stderr=self.r.stderr, preexec_fn=file_size_limit, restore_signals=False)
        self.r.wait_listening(PATIENCE)
        wid = wait_window(self.r)
        self.hold_a_record_header(b"x" * (filler - 2) + b"\r\n")
        return filler, wid

    def test_a_failing_close_keeps_the_window_and_a_later_close_ends_the_run(self):
        filler, wid = self.start_with_a_close_that_fails()
        click(self.x, CLOSE_BUTTON)
        boxes = self.r.wait_boxes(1, timeout=PATIENCE)
        self.assertEqual(boxes[0][0], CAPTION)
        self.assertRegex(boxes[0][1], r"^I/O error \d+\.$")
        press_ok(self.r)
        # An end that the close went on to after its box would leave no sign before it: so a while
        # for it to come.
        time.sleep(0.3)
        self.assertIsNone(self.r.proc.poll(), "the close was abandoned")
        self.assertEqual(visible_windows(self.x), [wid])

        click(self.x, CLOSE_BUTTON)
        self.assertEqual(self.r.wait(PATIENCE), 0)
        self.assertEqual(len(self.r.boxes()[0]), 1)
        self.assertEqual(self.r.log(), b"x" * (filler - 2) + b"\r\na\r\n")

    def test_senders_are_served_while_the_box_of_a_failed_close_is_open(self):
        filler, wid = self.start_with_a_close_that_fails()
        click(self.x, CLOSE_BUTTON)
        self.assertRegex(self.r.wait_boxes(1, timeout=PATIENCE)[0][1], r"^I/O error \d+\.$")
        self.r.send(b"b\n")
        wait_for(lambda: self.r.display() == ["b", ""], timeout=10, what="the line shown while the box waits")
        self.assertGreaterEqual(self.r.boxes()[1], 1, "the close's box is still open")
        press_ok(self.r)
        self.assertIsNone(self.r.proc.poll())
        self.assertEqual(self.r.terminate(), 0)

    def test_a_close_ends_the_run_when_no_new_log_can_be_made_at_its_path(self):
        launch(self.r)
        wait_window(self.r)
        self.hold_a_record_header()
        old = os.path.join(self.r.dir, "Log.old")
        os.rename(self.r.log_path, old)
        os.mkdir(self.r.log_path)
        self.r.wait_file_events_taken()  # the receiver notices that its log left the path
        click(self.x, CLOSE_BUTTON)
        self.assertEqual(self.r.wait(10), 0)
        self.assertEqual(self.r.boxes(), ([], 0))
        with open(old, "rb") as f:
            self.assertRegex(f.read(), b"^a\r\n" + HEADER.pattern + b"$", "the buffered header is kept")


class WithoutADisplay(unittest.TestCase):
    def test_runs_under_xvfb_run_as_the_readme_says(self):
        if not shutil.which("xvfb-run"):
            self.skipTest("xvfb-run is not installed")
        r = Receiver(None)
        try:
            p = subprocess.Popen(["xvfb-run", "-a", r.exe], cwd="/", env=r.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            r.proc = p
            wait_for(lambda: p.poll() is not None or r.listening(), timeout=PATIENCE, what="listening")
            self.assertIsNone(p.poll(), "xvfb-run ended early")
            r.send(b"hello\n")
            r.wait_log_endswith(b"hello\r\n", timeout=PATIENCE)
            os.kill(pid_running(r.exe), signal.SIGTERM)
            self.assertEqual(p.wait(PATIENCE), 0)
        finally:
            finish(r)


if __name__ == "__main__":
    unittest.main()
