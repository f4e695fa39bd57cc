# SPDX-License-Identifier: MIT
"""Each standard error box keeps the system's own text, and as it opens one line on standard error
names what it is about: the full path of Log.txt or ustawienia.ini, the address and port of a bind."""
import os
import socket
import unittest

from harness import Receiver, XServerCase, free_port

CAPTION = "QZR Signal Receiver"
PROGRAM = "qzr-signal-receiver: "


class BoxesNameTheirObject(XServerCase):
    def receiver(self, **kwargs):
        r = Receiver(self.x, **kwargs)
        self.addCleanup(r.cleanup)
        return r

    def hold_port(self, address, port):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind((address, port))
        holder.listen(5)

    def test_the_box_and_the_line_beside_it(self):
        port = free_port()
        rows = [  # case, settings, what to do before the start, box text, object the line names
            ("log is a folder", None, lambda r: os.mkdir(r.log_path), "File access denied.",
             lambda r: r.log_path),
            ("port taken on every interface", None, lambda r: self.hold_port("0.0.0.0", r.port),
             "Windows socket error: Address already in use (98), on API 'bind'", lambda r: f"0.0.0.0:{r.port}"),
            ("port taken on the address set", f"[WinSock]\nport={port}\nadres=127.0.0.1\n",
             lambda r: self.hold_port("127.0.0.1", port),
             "Windows socket error: Address already in use (98), on API 'bind'", lambda r: f"127.0.0.1:{port}"),
            ("an invalid value", "[WinSock]\nport=0\nnadawcy=10.0.0.300\n", lambda r: None,
             "Nieprawidłowa wartość nadawcy=10.0.0.300 w ustawienia.ini.",
             lambda r: os.path.join(r.dir, "ustawienia.ini")),
        ]
        for case, settings, before, text, what in rows:
            with self.subTest(case):
                r = self.receiver(settings=settings)
                before(r)
                r.start(wait_listening=False)
                self.assertEqual(r.wait_boxes(1), [(CAPTION, text)])
                # Written before the box opened: it is there as soon as the box is.
                self.assertEqual(r.read_stderr().splitlines(), [f"{PROGRAM}{what(r)}: {text.rstrip('.')}"])
                self.assertEqual(r.terminate(), 0)

    def test_a_box_while_running_names_the_log_too(self):
        r = self.receiver()
        os.symlink("/dev/full", r.log_path)  # every write finds the disk full
        r.start()
        # The first line's write fails and is recorded; the second line reports it.
        r.send(b"lost\nreports\n")
        self.assertEqual(r.wait_boxes(1), [(CAPTION, "I/O error 112.")])
        self.assertEqual(r.read_stderr().splitlines(), [f"{PROGRAM}{r.log_path}: I/O error 112"])
        self.assertEqual(r.terminate(), 0)


if __name__ == "__main__":
    unittest.main()
