# SPDX-License-Identifier: MIT
"""The window read from outside, as a screen reader reads it: through the AT-SPI registry of a
session bus of its own, with accessibility switched on the way a screen reader switches it on."""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

import harness

# pyatspi belongs to the system's Python, whatever interpreter runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")


class SessionBus:
    """A D-Bus session bus; the accessibility bus and its registry start on demand, as on a desktop."""

    def __init__(self, xserver):
        self.home = tempfile.mkdtemp(prefix="qzr-a11y-")
        env = dict(xserver.env(), HOME=self.home)
        # A process group of its own, which the services it starts on demand join.
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        self.xserver = xserver

    def env(self):
        return dict(self.xserver.env(), HOME=self.home, DBUS_SESSION_BUS_ADDRESS=self.address)

    def enable_accessibility(self):
        """What a screen reader does when it starts: tells every toolkit to expose its widgets."""
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                        "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                        "ScreenReaderEnabled", "<true>"], env=self.env(), check=True, stdout=subprocess.DEVNULL,
                       timeout=20)

    def stop(self):
        # The accessibility bus launcher does not always end with the bus: the group ends together.
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


class ScreenReaderView(harness.XServerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = SessionBus(cls.x)
        cls.bus.enable_accessibility()

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()
        super().tearDownClass()

    def start_receiver(self):
        receiver = harness.Receiver(self.x)
        self.addCleanup(receiver.cleanup)
        receiver.start(env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        return receiver

    def tree(self, receiver):
        out = subprocess.run([SYSTEM_PYTHON, PROBE, "tree", str(receiver.proc.pid)], env=self.bus.env(),
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return json.loads(out)

    def test_a_line_sent_over_tcp_is_read_from_the_display(self):
        receiver = self.start_receiver()
        receiver.send("<start=1>\nZamówienie 17 opłacone\n".encode())
        receiver.wait_log_endswith("Zamówienie 17 opłacone\r\n".encode())

        def display():
            texts = [node for node in self.tree(receiver) if node["role"] == "text"]
            return texts if texts and texts[0].get("text") == "Zamówienie 17 opłacone" else None

        texts = harness.wait_for(display, timeout=30, step=0.3, what="the line in the display's accessible text")
        self.assertEqual(len(texts), 1, texts)
        self.assertEqual(texts[0]["name"], "Odebrane sygnały")
        self.assertIn("read only", texts[0]["states"])
        self.assertNotIn("editable", texts[0]["states"])
        tree = self.tree(receiver)
        buttons = [node["name"] for node in tree if node["role"] == "push button"]
        self.assertEqual(buttons, ["Zamknij"], tree)

    def test_nothing_of_a_cleared_record_is_left_to_read(self):
        # A screen reader's review must not come upon an order no longer on screen.
        receiver = self.start_receiver()
        line = "Zamówienie 18 wysłane"
        receiver.send((line + "\n").encode())

        def spoken():
            tree = self.tree(receiver)
            return tree if any(node["role"] == "notification" and node["name"] == line for node in tree) else None

        harness.wait_for(spoken, timeout=30, step=0.3, what="the line in the notification that speaks it")
        receiver.send(b"<start=1>\n")

        def cleared():
            tree = self.tree(receiver)
            texts = [node for node in tree if node["role"] == "text"]
            return tree if texts and texts[0].get("text") == "" else None

        tree = harness.wait_for(cleared, timeout=30, step=0.3, what="the display to be cleared")
        left = [node for node in tree if any(line in str(value) for value in node.values())]
        self.assertEqual(left, [], tree)

    def test_text_changes_are_announced_as_differences(self):
        # The listener registers before the program starts, which then knows of it from the start, so
        # that its first line is heard too.
        listener = subprocess.Popen([SYSTEM_PYTHON, PROBE, "listen"], env=self.bus.env(),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: listener.poll() is not None or (listener.kill(), listener.wait()))
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in listener.stdout], daemon=True).start()
        self.assertEqual(lines.get(timeout=30).strip(), "ready")
        receiver = self.start_receiver()
        harness.wait_for(lambda: self.tree(receiver), timeout=30, step=0.3, what="the program in the registry")

        def next_event():
            while True:
                event = json.loads(lines.get(timeout=30))
                if event["pid"] == receiver.proc.pid:
                    return event

        # Text changes are told at most every quarter of a second, as one difference: each send
        # waits for the news of the one before.
        steps = [(b"pierwszy\n", [("insert", 0, "pierwszy")]),
                 (b"drugi\n", [("insert", 8, "\ndrugi")]),
                 (b"<start=1>\ntrzeci\n", [("delete", 0, "pierwszy\ndrugi"), ("insert", 0, "trzeci")])]
        for data, expected in steps:
            receiver.send(data)
            heard = []
            while len(heard) < len(expected):
                event = next_event()
                heard.append((event["type"].rsplit(":", 1)[1], event["offset"], event["text"]))
                self.assertEqual(event["role"], "text")
            self.assertEqual(heard, expected)
        listener.stdin.close()
        self.assertEqual(listener.wait(10), 0)
        listener.stdout.close()
        receiver.wait_log_endswith(b"trzeci\r\n")
        self.assertRegex(receiver.log(), re.compile(b"\\Apierwszy\r\ndrugi\r\n" + b"=" * 45 +
                                                    rb"\r\nZapis z [0-9.]+ godz\. [0-9:]+\r\ntrzeci\r\n\Z"))


if __name__ == "__main__":
    unittest.main()
