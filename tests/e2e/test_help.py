# SPDX-License-Identifier: MIT
"""--help and --version typed in a terminal: the answer on standard output and exit code 0, and
nothing else happens: no window, no X connection, no port, no lock, no log; without a display too,
and while an instance runs. Any other argument still starts the receiver."""
import os
import re
import shutil
import subprocess
import unittest

from harness import Receiver, XServerCase

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
    VERSION = re.search(r"project\(qzr_signal_receiver VERSION ([0-9.]+)", f.read()).group(1)


class HelpAndVersion(XServerCase):
    def setUp(self):
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)

    def answer(self, argument, display):
        """Runs the program with one argument under strace; returns the result and the calls it made."""
        trace = os.path.join(self.r.dir, "trace")
        env = self.r.env()
        if not display:
            env.pop("DISPLAY", None)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"  # LSan cannot run under ptrace
        command = [self.r.exe, argument]
        if shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-e", "trace=%file,%network,flock", "-o", trace] + command
        p = subprocess.run(command, cwd="/", env=env, capture_output=True, timeout=20)
        calls = []
        if os.path.exists(trace):
            with open(trace, encoding="utf-8", errors="replace") as f:
                calls = f.read().splitlines()
            os.unlink(trace)
        return p, calls

    def assert_did_nothing_else(self, calls):
        for call in calls:
            self.assertNotRegex(call, r"^\d+\s+(socket|connect|bind|listen|flock)\(", "no X, no port, no lock")
            self.assertNotRegex(call, r"/(Log\.txt|ustawienia\.ini| ApplicationTestMap)\"", "no settings, log or lock")

    def test_answers_on_stdout_and_does_nothing_else(self):
        rows = [  # argument, what standard output must hold
            ("--help", ["Usage: qzr-signal-receiver [background]", "background   run with no window",
                        f"Files beside the executable, in {self.r.dir}:", "ustawienia.ini", "Log.txt",
                        "man qzr-signal-receiver"]),
            ("--version", [f"qzr-signal-receiver {VERSION}\n"]),
        ]
        situations = [("without a display", False, False), ("with a display", True, False),
                      ("while an instance runs", True, True)]
        for name, display, running in situations:
            if running:
                self.r.start()
            folder_before = sorted(os.listdir(self.r.dir))
            runtime_before = sorted(os.listdir(self.r.runtime))
            for argument, texts in rows:
                with self.subTest(situation=name, argument=argument):
                    p, calls = self.answer(argument, display)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    out = p.stdout.decode()
                    for text in texts:
                        self.assertIn(text, out)
                    if argument == "--version":
                        self.assertEqual(out, texts[0])
                    self.assert_did_nothing_else(calls)
                    self.assertEqual(sorted(os.listdir(self.r.dir)), folder_before)
                    self.assertEqual(sorted(os.listdir(self.r.runtime)), runtime_before)
                    self.assertEqual(self.r.window_ids() != [], running, "no window of its own")
            if running:
                self.r.send(b"still here\n")
                self.r.wait_log_endswith(b"still here\r\n")
                self.assertEqual(self.r.terminate(), 0)

    def test_any_other_argument_starts_the_receiver(self):
        for args in [("-h",), ("--HELP",), ("--help=x",), ("background", "--help"), ("--versions",)]:
            with self.subTest(args=args):
                r = Receiver(self.x)
                self.addCleanup(r.cleanup)
                r.start(*args)
                r.send(b"started\n")
                r.wait_log_endswith(b"started\r\n")
                self.assertEqual(r.terminate(), 0)


if __name__ == "__main__":
    unittest.main()
