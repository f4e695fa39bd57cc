# SPDX-License-Identifier: MIT
"""Installing as the README says: `cmake --install` into a folder of the user's home, the desktop
entries, the autostart option, and the Debian packages built by cpack; each installed copy is run
with the settings and log beside it."""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.path.dirname(os.path.abspath(harness.BINARY))
VERSION = "1.0.0.166"
PROGRAM_FILES = {"qzr-signal-receiver", "start-own-copy", "ustawienia.ini", "README.md",
                 "qzr-signal-receiver.svg"}
RECORD = b"<start=1>\nZam\xc3\xb3wienie 17\n"
LOGGED = b"=" * 45 + b"\r\nZapis z "  # the installed settings keep the default separator


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def desktop_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("[Desktop Entry]\n", 1)[1].splitlines():
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                keys[key] = value
    return keys


def exec_argv(value):
    """The argv of an Exec value that quotes its first argument, as our entries do."""
    assert value.startswith('"'), value
    program, _, rest = value[1:].partition('"')
    return [program.replace("%%", "%").replace("\\\\", "\\")] + rest.split()


def cmake_install(prefix, home, *extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = home
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, *extra], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def assert_record_logged(case, receiver):
    """Sends a record and finds it at the end of the receiver's log."""
    before = len(receiver.log() or b"")
    receiver.send(RECORD)
    # Only the bytes after `before` count: an earlier test's record in this log ends the same way.
    receiver.wait_log(lambda log: log[before:].endswith(b"Zam\xc3\xb3wienie 17\r\n"), what="the record")
    case.assertTrue(receiver.log()[before:].startswith(LOGGED), receiver.log())


class HomeInstall(unittest.TestCase):
    """`cmake --install` into a folder in the user's home, with a blank in its path."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
            raise AssertionError(f"no build folder beside {harness.BINARY}")
        cls.home = tempfile.mkdtemp(prefix="qzr-install-")
        cls.prefix = os.path.join(cls.home, "My Apps", "qzr-signal-receiver")
        cls.menu_entry = os.path.join(cls.home, ".local/share/applications/qzr-signal-receiver.desktop")
        cls.autostart_entry = os.path.join(cls.home, ".config/autostart/qzr-signal-receiver.desktop")
        cmake_install(cls.prefix, cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_folder_holds_the_program_beside_its_settings(self):
        self.assertEqual(set(os.listdir(self.prefix)) - {"Log.txt"}, PROGRAM_FILES)
        for name in ("qzr-signal-receiver", "start-own-copy"):
            self.assertTrue(os.stat(os.path.join(self.prefix, name)).st_mode & stat.S_IXOTH, name)
        self.assertEqual(read_bytes(os.path.join(self.prefix, "ustawienia.ini")),
                         read_bytes(os.path.join(ROOT, "packaging", "ustawienia.ini")))

    def test_menu_entry_is_valid_and_carries_the_version(self):
        checked = subprocess.run(["desktop-file-validate", self.menu_entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        entry = desktop_entry(self.menu_entry)
        self.assertEqual(entry["Name"], "QZR Signal Receiver")
        self.assertEqual(entry["Comment"], "Odbiera sygnały ze stron internetowych")
        self.assertEqual((entry["X-QZR-Version"], entry["X-QZR-Product-Version"], entry["X-QZR-Pre-Release"]),
                         (VERSION, "1.0.0.0", "true"))
        self.assertEqual(exec_argv(entry["Exec"]), [os.path.join(self.prefix, "qzr-signal-receiver")])

    def test_installed_copy_keeps_its_log_beside_it(self):
        if not harness.can_isolate_network():
            self.skipTest("needs a network namespace of its own (run as root) to use port 3356")
        receiver = harness.IsolatedReceiver(folder=self.prefix)
        self.addCleanup(receiver.cleanup)
        receiver.start()  # listening on 3356 shows that the installed settings were read
        assert_record_logged(self, receiver)
        self.assertEqual(receiver.terminate(), 0)
        self.assertIn("Log.txt", os.listdir(self.prefix))

    def test_installing_again_keeps_the_users_settings(self):
        settings = os.path.join(self.prefix, "ustawienia.ini")
        with open(settings, "ab") as f:
            f.write(b"; mine\n")
        mine = read_bytes(settings)
        cmake_install(self.prefix, self.home)
        self.assertEqual(read_bytes(settings), mine)

    def test_autostart_entry_comes_only_on_request_and_starts_in_background(self):
        self.assertFalse(os.path.exists(self.autostart_entry), "a plain install adds no autostart")
        cmake_install(self.prefix, self.home, "--component", "autostart")
        self.addCleanup(os.remove, self.autostart_entry)
        checked = subprocess.run(["desktop-file-validate", self.autostart_entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        entry = desktop_entry(self.autostart_entry)
        self.assertEqual(exec_argv(entry["Exec"]), [os.path.join(self.prefix, "qzr-signal-receiver"), "background"])
        self.assertEqual(entry["X-QZR-Version"], VERSION)

    def test_a_desktop_launcher_starts_the_installed_program_from_the_menu_entry(self):
        if not harness.can_isolate_network() or not shutil.which("gio"):
            self.skipTest("needs a network namespace of its own and gio (libglib2.0-bin)")
        runtime = tempfile.mkdtemp(prefix="qzr-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        before = len(read_bytes(os.path.join(self.prefix, "Log.txt"))) if "Log.txt" in os.listdir(self.prefix) else 0
        # The launcher parses Exec itself, blank in the path and all; the program it starts stays in
        # this network namespace, so it may take port 3356 and is reached only from inside.
        script = """ip link set lo up && gio launch "$0" || exit 1
            tries=0
            until grep -q ':0D1C 00000000:0000 0A' /proc/net/tcp; do
                tries=$((tries + 1)); [ $tries -lt 200 ] || exit 2; sleep 0.05
            done
            exec "$1" -c "$2" 3356"""
        subprocess.run(["unshare", "--net", "--", "sh", "-c", script, self.menu_entry, sys.executable,
                        harness.SEND_STDIN], env=env, input=RECORD, check=True, timeout=30)
        log = os.path.join(self.prefix, "Log.txt")
        harness.wait_for(lambda: read_bytes(log).endswith(b"Zam\xc3\xb3wienie 17\r\n"), what="the record")
        program = os.path.join(self.prefix, "qzr-signal-receiver")
        pids = [int(p) for p in os.listdir("/proc") if p.isdigit() and self._exe(p) == program]
        self.assertEqual(len(pids), 1)
        os.kill(pids[0], signal.SIGTERM)
        harness.wait_for(lambda: self._exe(str(pids[0])) != program, what="the launched program to end")
        self.assertTrue(read_bytes(log)[before:].startswith(LOGGED))

    @staticmethod
    def _exe(pid):
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return None


class DebianPackage(unittest.TestCase):
    """The packages that `cpack -G DEB` builds: the program under /opt with its menu entry, and
    the autostart entry in a package of its own."""

    MAIN_FILES = ({"./opt/qzr-signal-receiver/" + name for name in PROGRAM_FILES}
                  | {"./usr/share/applications/qzr-signal-receiver.desktop"})
    AUTOSTART_FILES = {"./etc/xdg/autostart/qzr-signal-receiver.desktop"}

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="qzr-deb-")
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.out],
                       check=True, stdout=subprocess.DEVNULL)
        cls.main = os.path.join(cls.out, f"qzr-signal-receiver_{VERSION}_{cls.arch()}.deb")
        cls.autostart = os.path.join(cls.out, f"qzr-signal-receiver-autostart_{VERSION}_all.deb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    @staticmethod
    def arch():
        return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()

    def contents(self, deb):
        """{path: mode text} of the files (not folders) that dpkg-deb -c lists."""
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
        rows = [line.split() for line in listing.splitlines()]
        return {row[5]: row[0] for row in rows if not row[0].startswith("d")}

    def field(self, deb, name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout

    def extract(self, deb):
        root = tempfile.mkdtemp(prefix="qzr-root-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        return root

    def test_packages_hold_the_install_layout_under_opt(self):
        for deb, files in ((self.main, self.MAIN_FILES), (self.autostart, self.AUTOSTART_FILES)):
            with self.subTest(os.path.basename(deb)):
                listed = self.contents(deb)
                self.assertEqual(set(listed), files)
                for path, mode in listed.items():
                    self.assertEqual(mode, "-rwxr-xr-x" if os.path.basename(path) in
                                     ("qzr-signal-receiver", "start-own-copy") else "-rw-r--r--", path)

    def test_metadata_carries_version_description_and_dependencies(self):
        rows = [  # package, field, texts it contains
            (self.main, "Version", [VERSION]),
            (self.main, "Description", ["Odbiera sygnały ze stron internetowych", "receives signals from web sites",
                                        "product version 1.0.0.0", "pre-release"]),
            # Computed by dpkg-shlibdeps from the executable's libraries.
            (self.main, "Depends", ["libqt6widgets6", "libqt6gui6", "libqt6core6", "libasound2", "libc6"]),
            (self.autostart, "Version", [VERSION]),
            (self.autostart, "Depends", [f"qzr-signal-receiver (= {VERSION})"]),
            (self.autostart, "Description", ["pre-release"]),
        ]
        for deb, name, texts in rows:
            with self.subTest(f"{os.path.basename(deb)} {name}"):
                value = self.field(deb, name)
                for text in texts:
                    self.assertIn(text, value)

    def test_entries_are_valid_and_start_the_users_own_copy(self):
        rows = [  # package, entry, arguments after the program
            (self.main, "usr/share/applications/qzr-signal-receiver.desktop", []),
            (self.autostart, "etc/xdg/autostart/qzr-signal-receiver.desktop", ["background"]),
        ]
        for deb, path, arguments in rows:
            with self.subTest(path):
                entry_path = os.path.join(self.extract(deb), path)
                checked = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
                self.assertEqual((checked.returncode, checked.stdout), (0, ""))
                entry = desktop_entry(entry_path)
                self.assertEqual(exec_argv(entry["Exec"]), ["/opt/qzr-signal-receiver/start-own-copy"] + arguments)
                self.assertEqual(entry["X-QZR-Version"], VERSION)

    def test_each_user_runs_an_own_copy_that_follows_upgrades_and_keeps_settings(self):
        if not harness.can_isolate_network():
            self.skipTest("needs a network namespace of its own (run as root) to use port 3356")
        shared = os.path.join(self.extract(self.main), "opt", "qzr-signal-receiver")
        receiver = harness.IsolatedReceiver(folder=shared, program="start-own-copy")
        self.addCleanup(receiver.cleanup)
        own = os.path.join(receiver.scratch, ".local", "share", "qzr-signal-receiver")
        receiver.log_folder = own
        receiver.start()
        assert_record_logged(self, receiver)
        self.assertEqual(receiver.terminate(), 0)
        self.assertNotIn("Log.txt", os.listdir(shared), "nothing is written into the shared folder")
        self.assertEqual(set(os.listdir(own)), {"qzr-signal-receiver", "ustawienia.ini", "Log.txt"})

        # An upgrade brings a new program; the user's own settings stay.
        with open(os.path.join(shared, "qzr-signal-receiver"), "ab") as f:
            f.write(b"\0")
        with open(os.path.join(own, "ustawienia.ini"), "ab") as f:
            f.write(b"; mine\n")
        receiver.start()
        assert_record_logged(self, receiver)
        self.assertEqual(read_bytes(os.path.join(own, "qzr-signal-receiver")),
                         read_bytes(os.path.join(shared, "qzr-signal-receiver")))
        self.assertTrue(read_bytes(os.path.join(own, "ustawienia.ini")).endswith(b"; mine\n"))


if __name__ == "__main__":
    unittest.main()
