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


def most_open_at_once(receiver):
    most = now = 0
    for kind, _ in box_history(receiver):
        now += 1 if kind == "open" else -1
        most = max(most, now)
    return most


def logged_in_answer_order(receiver):
    """What the log must hold: the boxes come one at a time, in the order their lines came, and the
    line after a sender's tone line is logged once its own box is answered."""
    log = b""
    for kind, text in box_history(receiver):
        if kind == "open":
            log += b"after %s\r\n" % text[len(PREFIX) + len("<dzwiek=?"):-1].encode()
    return log


class BoxesAnsweredByKeyboard(XServerCase):
    """Each box holds the keyboard as it comes up: one key per box answers them all, one box at a
    time, whatever number of senders wait behind it."""

    def focused_window(self):
        out = self.x.run("xdotool", "getwindowfocus").strip()
        return int(out) if out.isdigit() else None

    def innermost_box_holds_the_focus(self, moment=0.15):
        innermost = max(visible_windows(self.x, CAPTION), default=None)
        if innermost is None or self.focused_window() != innermost:
            return False
        # The input: a person's reaction, the box holding the keyboard that long before the key. The
        # focus settling after the program's own request gives no event to wait for instead.
        time.sleep(moment)
        return self.focused_window() == innermost == max(visible_windows(self.x, CAPTION), default=None)

    def press_for_each_box(self, receiver, key, total):
        for answered in range(total):
            # A person presses once the box is on screen and has held the keyboard for a moment (a
            # reaction takes far longer); while one box closes and the next opens, the focus passes
            # through the main window and the program's own request before it settles.
            wait_for(lambda: self.innermost_box_holds_the_focus(), timeout=PATIENCE,
                     what=f"box {answered + 1} on screen with the X input focus")
            closed_before = counts(receiver)[1]
            self.x.run("xdotool", "key", key, check=True)
            wait_for(lambda: counts(receiver)[1] > closed_before, timeout=PATIENCE,
                     what=f"{key} to close box {answered + 1} of {total} "
                          f"({counts(receiver)[0] - closed_before} open)")

    def test_every_box_closes_by_one_key_press(self):
        for key in ("Return", "Escape"):
            for senders in (1, 3, 12):  # writing an invalid tone line at the same moment
                with self.subTest(key=key, senders=senders):
                    r = Receiver(self.x)
                    try:
                        launch(r)
                        wait_window(r)
                        socks = [r.connect() for _ in range(senders)]
                        for i, s in enumerate(socks):
                            s.sendall(b"<dzwiek=?%d>\nafter %d\n" % (i, i))
                        wait_for(lambda: counts(r)[0] == 1, timeout=PATIENCE, what="the first box")
                        self.assertEqual(r.log() or b"", b"", "every sender waits for its own box")

                        self.press_for_each_box(r, key, senders)

                        self.assertEqual(counts(r), (senders, senders))
                        self.assertEqual(most_open_at_once(r), 1)
                        r.wait_log(lambda log: len(log) == len(logged_in_answer_order(r)), timeout=PATIENCE)
                        self.assertEqual(r.log(), logged_in_answer_order(r))
                        self.assertEqual(sorted(r.log().split(b"\r\n")[:-1]),
                                         sorted(b"after %d" % i for i in range(senders)))
                        r.send(b"last\n")
                        r.wait_log_endswith(b"last\r\n", timeout=PATIENCE)
                        for s in socks:
                            s.close()
                        self.assertEqual(r.terminate(timeout=PATIENCE), 0)
                    finally:
                        finish(r)


if __name__ == "__main__":
    unittest.main()
