# SPDX-License-Identifier: MIT
"""Every box keeps off task bars and pagers, as the main window does: the program has no task-bar
entry, and a box listed there alone would be a stray. Boxes of a background run too."""
import unittest

from harness import Receiver, XServerCase, wait_for
from test_shell import PATIENCE, atoms, visible_windows


class BoxesKeepOffTaskBars(XServerCase):
    def test_each_kind_of_box_with_and_without_the_window(self):
        rows = [  # case, settings, line sent once listening (None: a start-up box), caption
            ("invalid data", None, b"<dzwiek=?>\n", "Nieprawidłowe dane"),
            ("standard error at start-up", "[WinSock]\r\nport=0\r\nadres=1.2.3.400\r\n", None,
             "QZR Signal Receiver"),
        ]
        for case, settings, line, caption in rows:
            for args in [(), ("background",)]:
                with self.subTest(case, args=args):
                    r = Receiver(self.x, settings=settings)
                    self.addCleanup(r.cleanup)
                    r.start(*args, wait_listening=line is not None)
                    if line is not None:
                        r.send(line)
                    box = wait_for(lambda: next(iter(visible_windows(self.x, caption)), None),
                                   timeout=PATIENCE, what=f"the {case} box")
                    self.assertLessEqual({"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"},
                                         atoms(self.x, box, "_NET_WM_STATE"))
                    self.assertEqual(r.terminate(timeout=PATIENCE), 0)


if __name__ == "__main__":
    unittest.main()
