# SPDX-License-Identifier: MIT
"""scripts/run.sh when the way to its virtual display fails: it says why in one line, leaves no
temporary folder (with its X cookie) behind, and never puts the cookie on a command line, where
every local user can read it. And however it is ended, on a virtual display: the receiver ends first
and logs its last lines, then the display, with nothing more on the terminal."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")


def can_mount_privately():
    try:
        return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


class RunScriptFailures(unittest.TestCase):
    def setUp(self):
        if os.path.realpath(harness.BINARY) != os.path.realpath(os.path.join(ROOT, "build", "qzr-signal-receiver")):
            self.skipTest("run.sh starts build/qzr-signal-receiver, not the program under test here")
        if not can_mount_privately():
            self.skipTest("needs a mount namespace of its own (run as root) to break a tool for run.sh")
        self.scratch = tempfile.mkdtemp(prefix="qzr-run-sh-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)

    def run_script(self, breakage):
        """Runs run.sh without a display, in a mount namespace where `breakage` (a mount command) has
        spoilt one thing for it, every program start traced. Returns (exit code, stderr lines, the
        command lines it ran)."""
        trace = os.path.join(self.scratch, "trace")
        script = f'{breakage} && exec strace -f -qq -e trace=execve -s 4096 -o "$0" bash "$1"'
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env["TMPDIR"] = self.tmp
        p = subprocess.run(["unshare", "--mount", "--", "sh", "-c", script, trace, RUN_SH], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        with open(trace, encoding="utf-8", errors="replace") as f:
            commands = [line for line in f if "execve(" in line]
        return p.returncode, p.stderr.splitlines(), commands

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.tmp), [], "the temporary folder with the X cookie is left behind")

    def test_xvfb_that_cannot_start_is_named_in_one_line_and_leaves_nothing(self):
        # No keyboard layouts: Xvfb ends at start-up.
        code, errors, commands = self.run_script("mount -t tmpfs -o ro none /usr/share/X11/xkb")
        self.assertEqual(code, 1)
        with self.subTest("one line says why"):
            self.assertEqual(len(errors), 1, errors)
            self.assertRegex(errors[0], r"Xvfb.*Failed to activate virtual core keyboard")
        with self.subTest("nothing left"):
            self.assert_nothing_left()
        with self.subTest("no cookie on a command line"):
            self.assertTrue(any("xauth" in c for c in commands), "the cookie was handed to xauth")
            cookies = [c for c in commands if re.search(r"\b[0-9a-f]{32}\b", c)]
            self.assertEqual(cookies, [], "the X cookie on a command line")

    def test_a_failure_before_xvfb_starts_leaves_nothing(self):
        # mcookie cannot run: the script stops before it has started Xvfb.
        code, errors, _ = self.run_script("mount --bind /dev/null /usr/bin/mcookie")
        self.assertNotEqual(code, 0)
        with self.subTest("nothing left"):
            self.assert_nothing_left()
        with self.subTest("the trap runs whole"):
            self.assertFalse([e for e in errors if "unbound variable" in e], errors)


# Connects inside run.sh's network namespace once the receiver listens, sends a line and the start of
# another, then holds the connection open until its standard input closes.
SENDER = r"""
import socket, sys, time
port, data = int(sys.argv[1]), sys.argv[2].encode()
deadline = time.monotonic() + 120
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
s.sendall(data)
print("sent", flush=True)
sys.stdin.read()
"""


class RunScriptEnd(unittest.TestCase):
    """run.sh without a display, in a network of its own (its port is then free whatever else runs),
    ended by a real signal while a sender is connected with half a line sent."""

    def setUp(self):
        if os.path.realpath(harness.BINARY) != os.path.realpath(os.path.join(ROOT, "build", "qzr-signal-receiver")):
            self.skipTest("run.sh starts build/qzr-signal-receiver, not the program under test here")
        if not harness.can_isolate_network():
            self.skipTest("needs a network namespace of its own (run as root)")
        self.log = os.path.join(ROOT, "build", "Log.txt")
        if os.path.exists(self.log):
            self.skipTest(f"{self.log} is there already, and may be someone's")
        self.addCleanup(lambda: os.path.exists(self.log) and os.remove(self.log))
        self.scratch = tempfile.mkdtemp(prefix="qzr-run-sh-end-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.tmp = os.path.join(self.scratch, "tmp")
        self.runtime = os.path.join(self.scratch, "runtime")
        os.mkdir(self.tmp)
        os.mkdir(self.runtime, 0o700)

    def logged(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def end_with(self, send_signal):
        """Starts run.sh, has a line and half of another logged and received, ends it with
        send_signal(pid of run.sh). Returns (exit code, terminal lines, the two tokens sent)."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update(TMPDIR=self.tmp, XDG_RUNTIME_DIR=self.runtime)
        terminal = os.path.join(self.scratch, "terminal")
        with open(terminal, "wb") as out:
            runner = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec bash "$0"', RUN_SH],
                                      env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                      start_new_session=True)
        self.addCleanup(lambda: runner.poll() is None and (os.killpg(runner.pid, signal.SIGKILL), runner.wait()))

        def said():
            with open(terminal, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()

        told = harness.wait_for(lambda: [l for l in said() if "nc -N 127.0.0.1" in l] or runner.poll() is not None,
                                timeout=300, step=0.1, what="run.sh to tell the port")
        self.assertIsNone(runner.poll(), said())
        port = int(told[0].rsplit(" ", 1)[1])
        line, last = f"hello-{uuid.uuid4().hex}", f"last-{uuid.uuid4().hex}"
        sender = subprocess.Popen(["nsenter", f"--net=/proc/{runner.pid}/ns/net", sys.executable, "-c", SENDER,
                                   str(port), f"{line}\n{last}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: sender.poll() is None and (sender.kill(), sender.wait()))
        self.assertEqual(sender.stdout.readline().strip(), "sent")
        harness.wait_for(lambda: line in self.logged(), timeout=60, step=0.05, what="the line in build/Log.txt")
        # The half line came in the same write as the line, so the receiver has read it too.
        send_signal(runner.pid)
        code = runner.wait(timeout=60)
        sender.stdin.close()
        sender.wait(timeout=30)
        sender.stdout.close()
        return code, said(), (line, last)

    def assert_ended_quietly(self, send_signal):
        code, lines, (line, last) = self.end_with(send_signal)
        with self.subTest("exit code"):
            self.assertEqual(code, 0, lines)
        with self.subTest("nothing said after the start"):
            starts = [i for i, l in enumerate(lines) if l.startswith("No display here")]
            self.assertEqual(len(starts), 1, lines)
            self.assertEqual(lines[starts[0] + 1:], [], "said on the terminal as it ended")
        with self.subTest("the receiver logged its last words, so it ended before its display"):
            self.assertIn(last, self.logged())
        with self.subTest("the display and its cookie are gone"):
            self.assertEqual(os.listdir(self.tmp), [], "the temporary folder with the X cookie is left behind")
            servers = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if self.tmp.encode() in f.read():
                            servers.append(pid)
                except OSError:
                    pass
            self.assertEqual(servers, [], "a process of this run.sh is still there")

    def test_sigterm_to_the_script(self):
        self.assert_ended_quietly(lambda pid: os.kill(pid, signal.SIGTERM))

    def test_sighup_to_the_script(self):
        self.assert_ended_quietly(lambda pid: os.kill(pid, signal.SIGHUP))

    def test_ctrl_c_to_its_process_group(self):
        # As a terminal sends it: to the script and the receiver alike.
        self.assert_ended_quietly(lambda pid: os.killpg(pid, signal.SIGINT))


if __name__ == "__main__":
    unittest.main()
