# SPDX-License-Identifier: MIT
"""Fair turns under floods: while other senders pour in lines as fast as the receiver takes them, an
innocent sender's line waits for at most a bounded share of each of them, whatever kind of line the
flood is. Measured by where the line lands in the log, not by a clock: how much of the floods got
in between the moment it was sent and the line itself."""
import os
import threading
import unittest

from harness import Receiver, XServerCase, wait_for

FLOODERS = 8
# What the connections ready in one turn of the receiver's loop may have handled, as received bytes.
TURN = 512 * 1024
SAMPLES = 5
KINDS = {
    "start markers": b"<start=1>\n",
    "text lines": b"flood text line, forty bytes long.....\n",
}


class Flood:
    def __init__(self, receiver, unit, flooders):
        self.stop = threading.Event()
        self.block = unit * ((1 << 20) // len(unit))
        self.socks = [receiver.connect() for _ in range(flooders)]
        self.threads = [threading.Thread(target=self.pour, args=(s,), daemon=True) for s in self.socks]
        for t in self.threads:
            t.start()

    def pour(self, s):
        try:
            while not self.stop.is_set():
                s.sendall(self.block)
        except OSError:
            pass

    def end(self):
        self.stop.set()
        for s in self.socks:
            s.close()
        for t in self.threads:
            t.join(10)


def offset_of(path, needle, start):
    with open(path, "rb") as f:
        f.seek(start)
        at = f.read().find(needle)
    return None if at < 0 else start + at


class FairTurns(XServerCase):
    def test_an_innocent_line_waits_for_a_bounded_share_of_each_flood(self):
        for kind, unit in KINDS.items():
            with self.subTest(flood=kind):
                r = Receiver(self.x)
                self.addCleanup(r.cleanup)
                r.start("background")
                r.send(b"<start=1>\nfirst\n")
                r.wait_log_endswith(b"\r\nfirst\r\n")
                header = len(r.log()) - len(b"first\r\n")
                grows = header if unit.startswith(b"<start=1>") else len(unit) + 1  # log bytes a line makes
                flood = Flood(r, unit, FLOODERS)
                self.addCleanup(flood.end)
                wait_for(lambda: os.path.getsize(r.log_path) > 4 * TURN, what="the flood in the log")
                innocent = r.connect()
                self.addCleanup(innocent.close)
                innocent.sendall(b"accepted\n")  # its acceptance is a turn of its own, not measured
                wait_for(lambda: offset_of(r.log_path, b"accepted\r\n", 0), timeout=60, what="the innocent sender")
                # The line comes a few turns late at most: the rest of the turn under way, then the
                # next one up to it, or one more when its readiness comes while the kernel hands the
                # next events over.
                bound = 3 * TURN // len(unit) * grows + 2 * 64 * 1024
                between = []
                for n in range(SAMPLES):
                    line = b"innocent %d\n" % n
                    innocent.sendall(line)
                    sent_at = os.path.getsize(r.log_path)
                    landed = wait_for(lambda: offset_of(r.log_path, line[:-1] + b"\r\n", max(0, sent_at - 128)),
                                      timeout=60, what=f"{line!r} in the log")
                    between.append(landed - sent_at)
                flood.end()
                print(f"\n{kind}: flood bytes logged before an innocent line: {sorted(between)}, "
                      f"bound {bound}", flush=True)
                self.assertLessEqual(max(between), bound)
                r.terminate()


if __name__ == "__main__":
    unittest.main()
