# SPDX-License-Identifier: MIT
"""scripts/run.sh when the way to its virtual display fails: it says why in one line, leaves no
temporary folder (with its X cookie) behind, and never puts the cookie on a command line, where
every local user can read it."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()
