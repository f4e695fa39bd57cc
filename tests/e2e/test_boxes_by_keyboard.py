# SPDX-License-Identifier: MIT
"""Invalid-data boxes answered the way a person at the keyboard answers them: real key presses
through the X server (XTEST), with no click, no probe and no message sent to a box."""
import os
import time
import unittest

from harness import Receiver, XServerCase, wait_for
from test_shell import PATIENCE, finish, launch, visible_windows, wait_window

CAPTION = "Nieprawidłowe dane"
PREFIX = CAPTION + ": "


def box_history(receiver):
    """The probe's record of the boxes in order: ("open", text) and ("closed", None)."""
    try:
        with open(os.path.join(receiver.probe, "boxes"), encoding="utf-8") as f:
            lines = f.read().split("\n")[:-1]
    except FileNotFoundError:
        return []
    history = []
    for line in lines:
        kind, _, rest = line.partition("\t")
        history.append((kind, rest.split("\t", 1)[1] if kind == "open" else None))
    return history


def counts(receiver):
    history = box_history(receiver)
    opened = sum(1 for kind, _ in history if kind == "open")
    closed = sum(1 for kind, _ in history if kind == "closed")
    return opened, closed


def logged_in_closing_order(receiver):
    """What the log must hold: each box waits inside the one before it, so they close innermost first,
    and the line after a sender's tone line is logged as soon as its own box closes."""
    stack, log = [], b""
    for kind, text in box_history(receiver):
        if kind == "open":
            stack.append(text[len(PREFIX):])
        elif kind == "closed":
            sender = stack.pop()[len("<dzwiek=?"):-1]
            log += b"after %s\r\n" % sender.encode()
    return log


class BoxesAnsweredByKeyboard(XServerCase):
    """The innermost box holds the keyboard whenever it is shown, and again once the box inside it
    has closed: one key per box closes them all, with up to 8 open at once and more waiting."""

    def focused_window(self):
        out = self.x.run("xdotool", "getwindowfocus").strip()
        return int(out) if out.isdigit() else None

    def innermost_box_holds_the_focus(self, moment=0.15):
        innermost = max(visible_windows(self.x, CAPTION), default=None)
        if innermost is None or self.focused_window() != innermost:
            return False
        time.sleep(moment)
        return self.focused_window() == innermost == max(visible_windows(self.x, CAPTION), default=None)

    def press_for_each_box(self, receiver, key, total):
        for answered in range(total):
            # A person presses once the innermost box is on screen and has held the keyboard for a
            # moment (a reaction takes far longer). Boxes nest in the order they were made, so the
            # innermost one's window is the newest; while boxes close and open, the focus passes
            # through outer boxes and the program's own request before it settles.
            wait_for(lambda: self.innermost_box_holds_the_focus(), timeout=PATIENCE,
                     what=f"box {answered + 1} on screen with the X input focus")
            closed_before = counts(receiver)[1]
            self.x.run("xdotool", "key", key, check=True)
            wait_for(lambda: counts(receiver)[1] > closed_before, timeout=PATIENCE,
                     what=f"{key} to close box {answered + 1} of {total} "
                          f"({counts(receiver)[0] - closed_before} open)")

    def test_every_box_closes_by_one_key_press(self):
        rows = [  # senders writing an invalid tone line at the same moment, most boxes open at once
            (1, 1),
            (3, 3),
            (12, 8),
        ]
        for key in ("Return", "Escape"):
            for senders, most_open in rows:
                with self.subTest(key=key, senders=senders):
                    r = Receiver(self.x)
                    try:
                        launch(r)
                        wait_window(r)
                        socks = [r.connect() for _ in range(senders)]
                        for i, s in enumerate(socks):
                            s.sendall(b"<dzwiek=?%d>\nafter %d\n" % (i, i))
                        wait_for(lambda: counts(r)[0] - counts(r)[1] == most_open, timeout=PATIENCE,
                                 what=f"{most_open} boxes open")

                        self.press_for_each_box(r, key, senders)

                        self.assertEqual(counts(r), (senders, senders))
                        r.wait_log(lambda log: len(log) == len(logged_in_closing_order(r)), timeout=PATIENCE)
                        self.assertEqual(r.log(), logged_in_closing_order(r))
                        self.assertEqual(sorted(r.log().split(b"\r\n")[:-1]),
                                         sorted(b"after %d" % i for i in range(senders)))
                        # Reading goes on after the bound of open boxes was reached.
                        r.send(b"last\n")
                        r.wait_log_endswith(b"last\r\n", timeout=PATIENCE)
                        for s in socks:
                            s.close()
                        self.assertEqual(r.terminate(timeout=PATIENCE), 0)
                    finally:
                        finish(r)


if __name__ == "__main__":
    unittest.main()
