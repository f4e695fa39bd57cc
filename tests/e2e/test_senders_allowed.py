# SPDX-License-Identifier: MIT
"""Where the real program listens and whom it hears: the adres and nadawcy settings, with senders
on distinct addresses of 127.0.0.0/8, settings files it does not understand or saved as UTF-16, and
the installed example settings that leave both out."""
import fcntl
import os
import socket

from harness import Receiver, XServerCase, wait_for
from test_signal_road import press_ok

CAPTION = "QZR Signal Receiver"
EXAMPLE_SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "ustawienia.ini")


def send_from(source, port, data, host="127.0.0.1"):
    """Connects from the source address, sends, and returns the socket (still open)."""
    s = socket.socket()
    try:
        s.bind((source, 0))
        s.settimeout(10)
        s.connect((host, port))
    except OSError:
        s.close()
        raise
    try:
        s.sendall(data)
    except OSError:
        pass  # already refused: the receiver closed before the bytes went
    return s


def closed_by_receiver(s):
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def refusals(receiver):
    return [line for line in receiver.read_stderr().splitlines() if "refused" in line]


def utf16le(text):
    """Text as Notepad saves it as "Unicode": UTF-16 little endian after its byte-order mark."""
    return b"\xff\xfe" + text.encode("utf-16-le")


class SendersAndAddress(XServerCase):
    def receiver(self, lines, encode=lambda text: text.encode()):
        r = Receiver(self.x, settings=False)
        settings = f"[WinSock]\r\nport={r.port}\r\n" + "".join(line + "\r\n" for line in lines)
        with open(os.path.join(r.dir, "ustawienia.ini"), "wb") as f:
            f.write(encode(settings))
        self.addCleanup(r.cleanup)
        return r

    def assert_refused_with_box(self, r, text):
        """The box names what the file has wrong; the window and the log work on, and a sender from
        127.0.0.1 finds nothing listening."""
        r.start(wait_listening=False)
        self.assertEqual(r.wait_boxes(1), [(CAPTION, text)])
        self.assertFalse(r.listening())
        press_ok(r, CAPTION)
        wait_for(lambda: self.x.windows("Orvik Zarbelkinoth"), timeout=30, what="the main window")
        with open(r.log_path, "rb") as f:
            with self.assertRaises(BlockingIOError, msg="the log is open (and locked)"):
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with self.assertRaises(ConnectionRefusedError, msg="nothing listens, not even for everyone"):
            send_from("127.0.0.1", r.port, b"let in\n").close()
        self.assertIsNone(r.proc.poll())
        self.assertEqual(len(r.boxes()[0]), 1)
        self.assertEqual(r.log(), b"")
        r.terminate()

    def test_an_invalid_value_opens_the_box_and_nothing_listens(self):
        for line, shown in [("adres=127.0.0.300", "adres=127.0.0.300"),
                            ("nadawcy = 127.0.0.1, 10.0.0.0/33", "nadawcy=127.0.0.1, 10.0.0.0/33"),
                            ("nadawcy=127.0.0.1,", "nadawcy=127.0.0.1,")]:
            with self.subTest(line):
                self.assert_refused_with_box(self.receiver([line]),
                                             f"Nieprawidłowa wartość {shown} w ustawienia.ini.")

    def test_a_line_the_file_may_not_hold_opens_the_box_and_nothing_listens(self):
        for name, lines, box, encode in [
            ("misspelt_key", ["nadawca=127.0.0.2"], "Nieznany klucz nadawca=127.0.0.2", str.encode),
            ("not_key_value", ["nadawcy: 127.0.0.2"], "Nieprawidłowy wiersz nadawcy: 127.0.0.2", str.encode),
            ("list_under_misspelt_section", ["[WinSocks]", "nadawcy=127.0.0.2"], "Nieznana sekcja [WinSocks]",
             str.encode),
            ("empty_above_the_list", ["nadawcy=", "nadawcy=127.0.0.2"],
             "Inna wartość powtórzonego klucza nadawcy=127.0.0.2", str.encode),
            ("misspelt_key_in_utf16", ["nadawca=127.0.0.2"], "Nieznany klucz nadawca=127.0.0.2", utf16le),
        ]:
            with self.subTest(name):
                self.assert_refused_with_box(self.receiver(lines, encode), f"{box} w ustawienia.ini.")

    def test_a_file_saved_as_utf16_sets_port_senders_and_separator(self):
        r = self.receiver(["nadawcy=127.0.0.2", "[Ogolne]", "rozdzielnik=żółć→"], utf16le)
        r.start()
        refused = send_from("127.0.0.1", r.port, b"refused\n")
        self.assertTrue(closed_by_receiver(refused))
        refused.close()
        send_from("127.0.0.2", r.port, b"<start=1>\nheard\n").close()
        r.wait_log_endswith(b"heard\r\n")
        # The separator in Windows-1250, as every text of the program's own; the arrow has no byte there.
        self.assertTrue(r.log().startswith(b"\xbf\xf3\xb3\xe6?\r\n"), r.log())
        self.assertEqual(r.boxes(), ([], 0))
        self.assertEqual(refusals(r), ["Listener: refused a connection from 127.0.0.1, which nadawcy does not list"])

    def test_refused_senders_leave_the_log_untouched_while_allowed_ones_are_logged(self):
        r = self.receiver(["nadawcy=127.0.0.2, 127.0.1.0/24"])
        r.start()
        refused = [send_from(source, r.port, b"<start=1>\n<dzwiek=880>\n<dzwiek=abc>\nrefused\n")
                   for source in ("127.0.0.1", "127.0.0.3", "127.0.0.1", "127.0.2.1")]
        for s in refused:
            self.assertTrue(closed_by_receiver(s))
            s.close()
        allowed = send_from("127.0.0.2", r.port, b"from one address\n")
        r.wait_log_endswith(b"from one address\r\n")
        send_from("127.0.1.200", r.port, b"from a range\n").close()
        r.wait_log_endswith(b"from a range\r\n")
        allowed.close()
        r.wait_senders_gone()  # every connection's end taken: nothing more of them can be logged
        self.assertEqual(r.log(), b"from one address\r\nfrom a range\r\n")
        self.assertEqual(r.boxes(), ([], 0), "no box for a refused sender's bad tone")
        self.assertFalse(os.path.exists(r.tone_file) and os.path.getsize(r.tone_file), "no tone")
        self.assertEqual(refusals(r), [
            f"Listener: refused a connection from {a}, which nadawcy does not list"
            for a in ("127.0.0.1", "127.0.0.3", "127.0.2.1")])

    def test_adres_is_reachable_there_and_not_on_another_address(self):
        r = self.receiver(["adres=127.0.0.2"])
        r.start()
        send_from("127.0.0.1", r.port, b"on its address\n", host="127.0.0.2").close()
        r.wait_log_endswith(b"on its address\r\n")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", r.port), timeout=2).close()

    def test_the_example_settings_leave_both_out_and_everyone_is_heard_everywhere(self):
        with open(EXAMPLE_SETTINGS, "rb") as f:
            example = f.read()
        self.assertIn(b"\n;adres=", example)
        self.assertIn(b"\n;nadawcy=", example)
        r = Receiver(self.x, settings=False)
        self.addCleanup(r.cleanup)
        with open(os.path.join(r.dir, "ustawienia.ini"), "wb") as f:
            f.write(example.replace(b"\nport=3356", b"\nport=%d" % r.port))
        r.start()
        for source, host in [("127.0.0.1", "127.0.0.1"), ("127.0.0.7", "127.0.0.1"), ("127.0.0.1", "127.0.0.9")]:
            line = f"{source} to {host}".encode()
            send_from(source, r.port, line + b"\n", host=host).close()
            r.wait_log_endswith(line + b"\r\n")
        self.assertEqual(refusals(r), [])
