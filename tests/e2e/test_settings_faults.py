# SPDX-License-Identifier: MIT
"""Settings that cannot be used fail safe: a settings file that is there but cannot be read, and an
address that no sender can ever reach, stop the listener with a box that names the problem exactly
as the file has it; the window and the log work on."""
import fcntl
import os
import pwd
import subprocess

from harness import Receiver, XServerCase, wait_for
from test_signal_road import press_ok

CAPTION = "QZR Signal Receiver"


def as_desk_user(receiver):
    """Makes the receiver's folder the unprivileged user's and returns the command prefix that runs
    the program as that user: file modes mean nothing to root."""
    if os.geteuid() != 0:
        return []
    nobody = pwd.getpwnam("nobody")
    for folder, dirs, files in os.walk(receiver.dir):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, nobody.pw_uid, nobody.pw_gid)
    return ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]


def listening_inodes(pid):
    """The TCP sockets, on any port, on which the process listens."""
    listening = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            listening.update(f"socket:[{row.split()[9]}]" for row in f.read().splitlines()[1:]
                             if row.split()[3] == "0A")
    held = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            held.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return held & listening


def start(receiver, prefix=()):
    receiver.stderr = open(receiver.stderr_path, "ab")
    receiver.proc = subprocess.Popen([*prefix, receiver.exe], cwd="/", env=receiver.env(),
                                     stdout=subprocess.DEVNULL, stderr=receiver.stderr)
    receiver.stderr.close()


class SettingsThatFailSafe(XServerCase):
    def receiver(self, settings):
        r = Receiver(self.x, settings=False)
        self.addCleanup(r.cleanup)
        if settings is not None:
            with open(os.path.join(r.dir, "ustawienia.ini"), "wb") as f:
                f.write(settings % {b"port": str(r.port).encode()})
        return r

    def assert_box_and_nothing_listens(self, r, text):
        self.assertEqual(r.wait_boxes(1), [(CAPTION, text)])
        self.assertEqual(listening_inodes(r.proc.pid), set(), "nothing listens, not even for everyone")

    def test_an_unreadable_settings_file_opens_the_box_and_nothing_listens(self):
        kept_out = b"[WinSock]\r\nport=%(port)s\r\nnadawcy=127.0.0.2\r\n"
        rows = [
            ("mode_000", lambda path: os.chmod(path, 0), "brak dostępu"),
            ("folder", lambda path: (os.remove(path), os.mkdir(path)), "to folder, nie plik"),
            ("fifo", lambda path: (os.remove(path), os.mkfifo(path)), "to nie zwykły plik"),
            ("dangling_link", lambda path: (os.remove(path), os.symlink("gone.ini", path)),
             "dowiązanie do pliku, którego nie ma"),
        ]
        for name, spoil, reason in rows:
            with self.subTest(name):
                r = self.receiver(kept_out)
                prefix = as_desk_user(r)
                spoil(os.path.join(r.dir, "ustawienia.ini"))
                start(r, prefix)
                self.assert_box_and_nothing_listens(r, f"Nie można odczytać ustawienia.ini: {reason}.")
                press_ok(r, CAPTION)
                wait_for(lambda: self.x.windows("Orvik Zarbelkinoth"), timeout=30, what="the main window")
                with open(r.log_path, "rb") as f:
                    with self.assertRaises(BlockingIOError, msg="the log is open (and locked)"):
                        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                self.assertEqual(listening_inodes(r.proc.pid), set())
                self.assertIsNone(r.proc.poll())
                self.assertEqual(r.terminate(), 0)
                self.assertEqual(len(r.boxes()[0]), 1)

    def test_broadcast_and_multicast_addresses_open_the_invalid_value_box(self):
        for address in ("255.255.255.255", "224.0.0.1", "239.255.255.250"):
            with self.subTest(address):
                r = self.receiver(b"[WinSock]\r\nport=%(port)s\r\nadres=" + address.encode() + b"\r\n")
                start(r)
                self.assert_box_and_nothing_listens(
                    r, f"Nieprawidłowa wartość adres={address} w ustawienia.ini.")
                self.assertEqual(r.terminate(), 0)

    def test_the_invalid_value_box_shows_the_value_as_written(self):
        for name, value, shown in [
            ("utf8", "zażółć".encode(), "zażółć"),
            ("windows_1250", b"\xbf\xf3\xb3\xe6", "żółć"),
            ("nul_and_tab", b"1.2\x00.3\t.4", "1.2␀.3␉.4"),
        ]:
            with self.subTest(name):
                r = self.receiver(b"[WinSock]\r\nport=%(port)s\r\nadres=" + value + b"\r\n")
                start(r)
                self.assert_box_and_nothing_listens(
                    r, f"Nieprawidłowa wartość adres={shown} w ustawienia.ini.")
                self.assertEqual(r.terminate(), 0)
