# SPDX-License-Identifier: MIT
"""The first run that the README's first screen describes: `bash scripts/run.sh` in a terminal
without a display starts the receiver on a virtual one and says so, prints where the log is and a
sender to try; that sender's line reaches the log, Ctrl+C ends it, and nothing is printed but the
script's lines and the program's own notices."""
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.path.join(ROOT, "build")


def lines_of(stream, into):
    for line in stream:
        into.put(line.rstrip("\n"))
    into.put(None)


class FirstRun(unittest.TestCase):
    @staticmethod
    def in_namespace_of(run, pid):
        """True for a process still alive in the network namespace that run.sh was started in."""
        try:
            return os.readlink(f"/proc/{pid}/ns/net") == run.namespace
        except OSError:
            return False

    def setUp(self):
        if os.path.realpath(harness.BINARY) != os.path.realpath(os.path.join(BUILD, "qzr-signal-receiver")):
            self.skipTest("run.sh starts build/qzr-signal-receiver, not the program under test here")
        if not harness.can_isolate_network():
            self.skipTest("needs a network namespace of its own (run as root) to use port 3356")
        self.log = os.path.join(BUILD, "Log.txt")
        if os.path.exists(self.log):
            self.skipTest(f"{self.log} is there already, and may be someone's")
        self.addCleanup(lambda: os.path.exists(self.log) and os.remove(self.log))
        self.home = tempfile.mkdtemp(prefix="qzr-first-run-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def logged(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def terminal_env(self):
        """A new terminal on a machine without a display: no DISPLAY, no WAYLAND_DISPLAY, no session."""
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        # A machine without a sound card: ALSA's default device names a card that is not there.
        alsa = os.path.join(self.home, "alsa.conf")
        with open(alsa, "w") as f:
            f.write("pcm.!default { type hw card 7 }\n")
        keep = ("PATH", "LANG", "CCACHE_DIR", "CCACHE_BASEDIR", "CMAKE_CXX_COMPILER_LAUNCHER",
                "CMAKE_C_COMPILER_LAUNCHER")
        env = {k: os.environ[k] for k in keep if k in os.environ}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime, ALSA_CONFIG_PATH=alsa, TERM="xterm")
        return env

    def test_without_a_display_a_line_sent_as_suggested_is_logged(self):
        rows = [  # run.sh's arguments, the line that says how to end it
            ((), "Ctrl+C here (or the window's x) ends it."),
            (("background",), "Ctrl+C here ends it (in the background there is no window)."),
        ]
        for args, ending in rows:
            with self.subTest(args=args):
                try:
                    self.first_run(args, ending)
                finally:
                    if os.path.exists(self.log):
                        os.remove(self.log)

    def first_run(self, args, ending):
        ip = shutil.which("ip") or "/usr/sbin/ip"
        run = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", f"'{ip}' link set lo up && exec bash \"$0\" \"$@\"",
                                os.path.join(ROOT, "scripts", "run.sh"), *args],
                               cwd=self.home, env=self.terminal_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
        # Cleanups run last first: the job is killed before its pipes are closed, since a close
        # waits for a reader that is still blocked on an open pipe.
        self.addCleanup(run.stderr.close)
        self.addCleanup(run.stdout.close)
        self.addCleanup(lambda: run.poll() is not None or (os.killpg(run.pid, signal.SIGKILL), run.wait()))
        run.namespace = None
        out, err = queue.Queue(), queue.Queue()
        threading.Thread(target=lines_of, args=(run.stdout, out), daemon=True).start()
        threading.Thread(target=lines_of, args=(run.stderr, err), daemon=True).start()

        harness.wait_for(lambda: harness.listening_sockets(3356, net=f"/proc/{run.pid}/net"), timeout=120,
                         what="the receiver listening on 3356")
        run.namespace = os.readlink(f"/proc/{run.pid}/ns/net")
        # The sender that the script suggests, and a tone, which finds no sound card.
        sender = [sys.executable, "-c", harness.SEND_STDIN, "3356"]
        for data in (b"hello\n", b"<dzwiek=440>\n"):
            subprocess.run(["nsenter", f"--net=/proc/{run.pid}/ns/net", "--", *sender], input=data, check=True,
                           timeout=20)
        harness.wait_for(lambda: self.logged() == b"hello\r\n", what="the line in build/Log.txt")
        os.killpg(run.pid, signal.SIGINT)  # Ctrl+C, as the terminal sends it to the whole job
        code = run.wait(20)
        printed = list(iter(out.get, None))
        notices = list(iter(err.get, None))
        self.assertEqual(code, 0, (printed, notices))
        self.assertEqual(self.logged(), b"hello\r\n")
        self.assertFalse([p for p in os.listdir("/proc") if p.isdigit() and self.in_namespace_of(run, p)],
                         "the virtual display ended with the receiver")

        expected = [
            f"The log: {self.log}",
            "Try it from a second terminal: printf 'hello\\n' | nc -N 127.0.0.1 3356",
            ending,
            "No display here: running on a virtual one (Xvfb), so the window is not seen; lines are "
            "still logged and tones sound.",
        ]
        if os.geteuid() == 0:
            expected.insert(0, "Note: running as root. Start it as the desk's user instead: a Log.txt made by root "
                               "makes that user's later start fail with \"File access denied\".")
        self.assertEqual(printed, expected)
        # The README's first screen shows the same two commands.
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            first_block = f.read().split("```sh\n", 1)[1].split("```", 1)[0]
        self.assertEqual([line.split("#")[0].strip() for line in first_block.splitlines()],
                         ["bash scripts/run.sh", expected[-3].split(": ", 1)[1]])
        # No library's chatter: only the beeper's one line about the missing sound card.
        self.assertEqual(len(notices), 1, notices)
        self.assertTrue(notices[0].startswith("Beeper: "), notices)


if __name__ == "__main__":
    unittest.main()


class WindowIdentity(harness.XServerCase):
    """What the README tells scripts and window managers to go by: the window's class, for wmctrl,
    and its icon, drawn at several sizes."""

    def test_wmctrl_closes_it_by_class_and_the_icon_comes_in_several_sizes(self):
        receiver = harness.Receiver(self.x)
        self.addCleanup(receiver.cleanup)
        receiver.start()
        window = harness.wait_for(lambda: receiver.window_ids(), what="the window")[0]
        wm_class = self.x.run("xprop", "-id", str(window), "WM_CLASS")
        self.assertIn('"qzr-signal-receiver", "QZR Signal Receiver"', wm_class)
        # Given at the event loop's first turn, a moment after the window is mapped.
        icon = harness.wait_for(
            lambda: self.x.run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON").partition("=")[2],
            what="the window's icon")
        # The property holds width, height, then the pixels, for each size in turn.
        values = [int(v) for v in icon.replace(",", " ").split()]
        sizes = []
        while values:
            width, height = values[0], values[1]
            sizes.append((width, height))
            values = values[2 + width * height:]
        self.assertEqual(sizes, [(n, n) for n in (16, 22, 24, 32, 48, 64)])
        # Lists of windows show the title with the 17 spaces in its middle, which the README warns of.
        listed = [line for line in self.x.run("wmctrl", "-l").splitlines() if line.startswith(f"0x{window:08x} ")]
        self.assertEqual([line.split(None, 3)[3] for line in listed], ["Orvik Zarbelkinoth" + " " * 17 + "(ver. 1.0 beta)"])
        self.x.run("wmctrl", "-x", "-c", "qzr-signal-receiver", check=True)
        self.assertEqual(receiver.wait(), 0)
