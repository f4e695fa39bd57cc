# SPDX-License-Identifier: MIT
"""Floods of boxes: thousands of senders whose lines each ask for a box, one box shown at a time."""
import resource
import time
import unittest

from harness import BoxCloser, Receiver, XServerCase, open_accepted, wait_for

FLOOD = 2000
# Boxes that nested in read handlers would each hold a few KB of stack: FLOOD of them would overflow
# this, while boxes that wait in a queue hold none.
STACK_LIMIT = 1024 * 1024
INVALID = "Nieprawidłowe dane"


def raise_own_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed <= hard or (hard == resource.RLIM_INFINITY and soft < needed):
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= needed


class BoxFlood(XServerCase):
    def setUp(self):
        if not raise_own_file_limit(FLOOD + 200):
            self.skipTest("not enough file descriptors for the senders")
        self.r = Receiver(self.x)
        self.addCleanup(self.r.cleanup)
        self.r.start()
        # The stack grows on demand up to the limit in force at the time, so a lower limit still
        # applies to the running receiver.
        hard = resource.prlimit(self.r.proc.pid, resource.RLIMIT_STACK)[1]
        soft = STACK_LIMIT if hard == resource.RLIM_INFINITY else min(STACK_LIMIT, hard)
        resource.prlimit(self.r.proc.pid, resource.RLIMIT_STACK, (soft, hard))
        wait_for(self.r.window_ids, what="the main window")
        self.closer = BoxCloser(self.x, self.r)
        self.addCleanup(self.closer.close)

    def test_invalid_tone_lines_from_every_sender_at_once(self):
        r = self.r
        senders = open_accepted(r, FLOOD)
        bulk = open_accepted(r, 1)[0]
        self.addCleanup(bulk.close)

        started = time.monotonic()
        for i, s in enumerate(senders):
            s.sendall(b"<dzwiek=bad%d>\nflood %d a\nflood %d b\n" % (i, i, i))
            s.close()  # the end of the stream waits in the kernel behind the lines
        probe = self.closer.probe
        wait_for(lambda: probe.update().open_now == 1, what="the first box")

        # Only the senders whose line asked for a box wait: another sender's lines all go through
        # while the box stays open.
        bulk_lines = [b"bulk %06d " % i + b"x" * 1000 + b"\n" for i in range(8000)]
        bulk.sendall(b"".join(bulk_lines))
        r.wait_log(lambda b: bulk_lines[-1][:-1] + b"\r\n" in b, timeout=30, what="the bulk sender's lines")
        self.assertEqual(probe.update().open_now, 1)
        self.assertEqual(len(probe.opened), 1, "one box at a time")

        self.closer.close_all(lambda p: len(p.opened) >= FLOOD, timeout=600)
        elapsed = time.monotonic() - started

        self.assertIsNone(r.proc.poll(), "the receiver ended")
        self.assertEqual(probe.most_open, 1)
        self.assertEqual(sorted(text for _, text in probe.opened),
                         sorted(f"{INVALID}: <dzwiek=bad{i}>" for i in range(FLOOD)))
        self.assertTrue(all(caption == INVALID for caption, _ in probe.opened))

        expected = 2 * FLOOD + len(bulk_lines)
        r.wait_log(lambda b: b.count(b"\r\n") >= expected, timeout=60, what="every line in the log")
        lines = r.log().split(b"\r\n")[:-1]
        self.assertEqual(len(lines), expected)
        self.assertEqual([l for l in lines if l.startswith(b"bulk ")], [l[:-1] for l in bulk_lines])
        flood = [l for l in lines if l.startswith(b"flood ")]
        self.assertEqual(len(set(flood)), 2 * FLOOD, "a line is missing or logged twice")
        position = {line: n for n, line in enumerate(flood)}
        for i in range(FLOOD):
            self.assertLess(position[b"flood %d a" % i], position[b"flood %d b" % i], f"sender {i} out of order")
        print(f"\n{FLOOD} boxes, at most {probe.most_open} open, {self.closer.requests} close requests, "
              f"{elapsed:.1f} s", flush=True)


if __name__ == "__main__":
    unittest.main()
