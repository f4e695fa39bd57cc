# SPDX-License-Identifier: MIT
"""What a blind user hears: Orca, turned on as a desktop turns it on, speaking into a file while
lines arrive over TCP and while the user reviews the window. One rig for the whole class, since
starting the screen reader costs seconds."""
import re
import subprocess
import unittest

import harness
import orca_rig


class OrcaHearsTheReceiver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_major_version("orca", (43, 48), "The Orca rig (its settings file and debug log)")
        cls.rig = orca_rig.OrcaRig()
        cls.x = cls.rig.x
        cls.receiver = harness.Receiver(cls.x)
        try:
            mark = cls.rig.mark()
            cls.receiver.start(env={"DBUS_SESSION_BUS_ADDRESS": cls.rig.bus_address})
            # The window comes up active: once its button is spoken, Orca hears the program.
            cls.rig.wait_spoken(lambda s: "Zamknij" in s, timeout=60, since=mark,
                                what="the window's start to be spoken")
            cls.window = harness.wait_for(cls.receiver.window_ids, what="the window")[0]
            # Another program takes the focus, as when a user works elsewhere while lines come.
            cls.other = subprocess.Popen(["xmessage", "-name", "elsewhere", "-center", "pracuję gdzie indziej"],
                                         env=cls.x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.other_window = harness.wait_for(lambda: cls.x.windows("elsewhere"), what="the other window")[0]
            cls.activate(cls.other_window)
            cls.rig.quiet_for(1.5, cls.rig.mark())
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        other = getattr(cls, "other", None)
        if other and other.poll() is None:
            other.kill()
            other.wait()
        cls.receiver.cleanup()
        cls.rig.stop()

    @classmethod
    def activate(cls, window):
        cls.x.run("xdotool", "windowactivate", "--sync", str(window))
        harness.wait_for(lambda: cls.active_window() == window, what=f"window {window} active")

    @classmethod
    def active_window(cls):
        out = cls.x.run("xprop", "-root", "_NET_ACTIVE_WINDOW")
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    def send_and_hear(self, data, expected_last, timeout=60):
        mark = self.rig.mark()
        self.receiver.send(data)
        self.rig.wait_spoken(lambda s: expected_last in s, timeout=timeout, since=mark,
                             what=f"{expected_last!r} to be spoken")
        return self.rig.quiet_for(3, mark)

    def test_each_line_is_spoken_whole_and_in_order_while_another_window_keeps_the_focus(self):
        self.activate(self.other_window)
        lines = ["Zamówienie 17 opłacone", "Płatność 42,50 zł przyjęta", "Klient Łukasz Żółć czeka"]
        heard = self.send_and_hear(("\n".join(lines) + "\n").encode(), lines[-1])
        positions = [heard.find(line) for line in lines]
        self.assertNotIn(-1, positions, heard)
        self.assertEqual(positions, sorted(positions), heard)
        self.assertNotIn("Pominięte", heard)
        self.assertEqual(self.active_window(), self.other_window)

    def test_a_start_marker_clears_the_display_without_a_word(self):
        self.activate(self.other_window)
        self.send_and_hear(b"przed znacznikiem\n", "przed znacznikiem")
        mark = self.rig.mark()
        self.receiver.send(b"<start=1>\n")
        harness.wait_for(lambda: self.receiver.display() == [], what="the display to be cleared")
        self.assertEqual(self.rig.quiet_for(3, mark), "")

    def test_a_burst_faster_than_speech_is_told_once_in_short_and_its_newest_line_spoken(self):
        self.activate(self.other_window)
        burst = b"".join(b"seria %d\n" % i for i in range(1, 301))
        heard = self.send_and_hear(burst, "seria 300")
        self.assertIn("Pominięte wiersze: 298", heard)
        spoken_lines = re.findall(r"seria (\d+)", heard)
        self.assertEqual(spoken_lines, ["1", "300"], heard)
        self.assertEqual(heard.count("Pominięte"), 1, heard)

    def test_the_invalid_data_box_is_spoken_and_answered_by_return(self):
        self.activate(self.other_window)
        mark = self.rig.mark()
        self.receiver.send(b"<dzwiek=abc>\n")
        heard = self.rig.wait_spoken(lambda s: "Nieprawidłowe dane" in s and "OK" in s, timeout=60, since=mark,
                                     what="the box to be spoken")
        self.rig.key("Return")
        harness.wait_for(lambda: self.receiver.boxes()[1] == 0, what="the box to close")
        self.assertIn("alert", heard)

    def test_flat_review_and_where_am_i_read_the_lines_in_view(self):
        self.send_and_hear(b"<start=1>\npierwszy w oknie\ndrugi w oknie\n", "drugi w oknie")
        mark = self.rig.mark()
        # The user comes to the window (the other one is no accessible program, so Orca 43's focus
        # never left the close button and it says nothing on the way back; Orca 48 says the window).
        self.activate(self.window)
        self.rig.quiet_for(1.5, mark)
        # Orca's desktop keys, Num Lock off: KP_Up (keypad 8) reads the line under review, KP_Prior
        # (keypad 9) the next one, KP_Enter is "where am I".
        mark = self.rig.mark()
        self.rig.key("KP_Up")
        self.assertIn("pierwszy w oknie", self.rig.quiet_for(1.5, mark))
        mark = self.rig.mark()
        self.rig.key("KP_Prior")
        self.assertIn("drugi w oknie", self.rig.quiet_for(1.5, mark))
        mark = self.rig.mark()
        self.rig.key("KP_Enter")
        where = self.rig.quiet_for(1.5, mark)
        # Orca 43 reads the lines as the button's label before it ("... Zamknij push button"), Orca 48
        # the display's name, the button and then the lines as its description.
        self.assertRegex(where, r"pierwszy w oknie\s+drugi w oknie")
        self.assertIn("Zamknij", where)
        self.assertEqual(where.count("pierwszy w oknie"), 1, where)

if __name__ == "__main__":
    unittest.main()
