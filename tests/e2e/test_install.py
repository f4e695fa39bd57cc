# SPDX-License-Identifier: MIT
"""Installing as the README says: `cmake --install` into a folder of the user's home, by a fresh
non-root account too, or into a shared folder, the desktop entries, the autostart option, and the
Debian packages built by cpack, upgraded by apt; each installed copy is run with the settings and log
beside it."""
import os
import re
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
with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
    VERSION = re.search(r"project\(qzr_signal_receiver VERSION ([0-9.]+)", f.read()).group(1)
NEWER = VERSION.rsplit(".", 1)[0] + "." + str(int(VERSION.rsplit(".", 1)[1]) + 1)
NOBODY = 65534  # the unprivileged account a root test runs as
PROGRAM_FILES = {"qzr-signal-receiver", "start-own-copy", "ustawienia.ini"}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
METAINFO = "metainfo/io.github.qzr_signal_receiver.qzr_signal_receiver.metainfo.xml"
MAN_PAGE = "man/man1/qzr-signal-receiver.1.gz"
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


def as_user(command, env, **kwargs):
    """Runs a command as an unprivileged account: as nobody when the tests run as root."""
    if os.geteuid() == 0:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"] + command
    return subprocess.run(command, env=env, cwd="/", capture_output=True, text=True, **kwargs)


def user_folder(prefix):
    """A new folder that the account of as_user owns."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    if os.geteuid() == 0:
        os.chown(folder, NOBODY, NOBODY)
    return folder


def install_tree(env, *options, source=ROOT):
    """A build folder of the account of as_user, configured as the README says, holding the program
    and icons of this build (the same compile as here, which would take minutes again)."""
    tree = user_folder("qzr-tree-")
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        build_type = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$", f.read(), re.M).group(1)
    configured = as_user(["cmake", "-S", source, "-B", tree, f"-DCMAKE_BUILD_TYPE={build_type}", "-DQZR_TESTS=OFF",
                          *options], env)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    copied = as_user(["cp", "-r", harness.BINARY, os.path.join(BUILD, "icons"), tree + "/"], env)
    assert copied.returncode == 0, copied.stderr
    return tree


def files_under(folder):
    """Every file and link below folder, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def assert_desktop_metadata(case, share):
    """The files that join the program to the desktop, under a share folder (~/.local/share or
    /usr/share), each checked by the tool that the desktop's own software uses."""
    entry = desktop_entry(os.path.join(share, "applications/qzr-signal-receiver.desktop"))
    case.assertEqual((entry["Comment"], entry["Comment[pl]"], entry["Icon"]),
                     ("Receives signals from web sites", "Odbiera sygnały ze stron internetowych",
                      "qzr-signal-receiver"))
    for size in ICON_SIZES:
        with case.subTest(icon=size):
            case.assertEqual(png_size(os.path.join(share, f"icons/hicolor/{size}x{size}/apps/qzr-signal-receiver.png")),
                             (size, size))
    case.assertEqual(read_bytes(os.path.join(share, "icons/hicolor/scalable/apps/qzr-signal-receiver.svg")),
                     read_bytes(os.path.join(ROOT, "packaging/qzr-signal-receiver.svg")))
    checked = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", os.path.join(share, METAINFO)],
                             capture_output=True, text=True)
    case.assertEqual(checked.returncode, 0, checked.stdout)
    remarks = re.findall(r"(?m)^[EWIP]:.*$", checked.stdout)
    # Debian 12's AppStream 0.16 predates the <developer> tag that Debian 13's asks for instead of
    # <developer_name>: it notes it as unknown, and that is the one remark allowed.
    version = subprocess.run(["appstreamcli", "--version"], capture_output=True, text=True).stdout
    if re.search(r"AppStream version: 0\.", version):
        remarks = [r for r in remarks if not r.endswith(": unknown-tag developer")]
    case.assertEqual(remarks, [], "appstreamcli leaves no remark")
    # As the distribution's checker reads manual pages: every groff warning shows on stderr.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    page = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", os.path.join(share, MAN_PAGE)],
                          env=env, capture_output=True, text=True)
    case.assertEqual((page.returncode, page.stderr), (0, ""))
    for text in ("background", "--help", "--version", "ustawienia.ini", "Log.txt", "EXIT STATUS", "SIGTERM",
                 "<dzwiek="):
        case.assertIn(text, page.stdout)
    # Every box the program shows, by its exact text, with what usually causes it and what to do.
    diagnostics = page.stdout.split("\nDIAGNOSTICS\n", 1)[1].split("\nSIGNALS\n", 1)[0]
    for box in ("File access denied.", "I/O error 112.", "Disk full.", "Too many open files.", "I/O error 32.",
                "Windows socket error: Address already in use (98), on API 'bind'",
                "Windows socket error: Permission denied (13), on API 'bind'",
                "Nieprawidłowa wartość key=value w ustawienia.ini.", "Nieznana sekcja line w ustawienia.ini.",
                "Nieznany klucz line w ustawienia.ini.", "Nieprawidłowy wiersz line w ustawienia.ini.",
                "Inna wartość powtórzonego klucza line w ustawienia.ini.", "Nieprawidłowe dane: line",
                "Application Error"):
        case.assertIn("\n       " + box, diagnostics)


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
        self.assertEqual(set(os.listdir(self.prefix)) - {"Log.txt"}, PROGRAM_FILES | {"README.md"})
        for name in ("qzr-signal-receiver", "start-own-copy"):
            self.assertTrue(os.stat(os.path.join(self.prefix, name)).st_mode & stat.S_IXOTH, name)
        self.assertEqual(read_bytes(os.path.join(self.prefix, "ustawienia.ini")),
                         read_bytes(os.path.join(ROOT, "packaging", "ustawienia.ini")))

    def test_menu_entry_is_valid_and_carries_the_version(self):
        checked = subprocess.run(["desktop-file-validate", self.menu_entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        entry = desktop_entry(self.menu_entry)
        self.assertEqual(entry["Name"], "QZR Signal Receiver")
        self.assertEqual((entry["X-QZR-Version"], entry["X-QZR-Product-Version"], entry["X-QZR-Pre-Release"]),
                         (VERSION, "1.0.0.0", "true"))
        self.assertEqual(exec_argv(entry["Exec"]), [os.path.join(self.prefix, "qzr-signal-receiver")])

    def test_icons_metainfo_and_manual_page_go_to_the_users_share_folder(self):
        assert_desktop_metadata(self, os.path.join(self.home, ".local/share"))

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
        self.assertNotIn(VERSION, read_bytes(self.autostart_entry).decode(), "the same text in every version")

    def test_the_command_is_linked_into_local_bin(self):
        link = os.path.join(self.home, ".local/bin/qzr-signal-receiver")
        self.assertEqual(os.readlink(link), os.path.join(self.prefix, "qzr-signal-receiver"))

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

    def test_the_readmes_removal_list_leaves_no_file_behind(self):
        home = tempfile.mkdtemp(prefix="qzr-remove-")
        self.addCleanup(shutil.rmtree, home, True)
        prefix = os.path.join(home, ".local/opt/qzr-signal-receiver")
        cmake_install(prefix, home)
        cmake_install(prefix, home, "--component", "autostart")
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            blocks = re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
        removal = [b for b in blocks if b.startswith("rm -r ~/.local/opt/qzr-signal-receiver")]
        self.assertEqual(len(removal), 1, "one removal list in the README")
        subprocess.run(["sh", "-e", "-c", removal[0]], env=dict(os.environ, HOME=home), check=True)
        left = [os.path.join(d, f) for d, _, files in os.walk(home) for f in files]
        self.assertEqual(left, [])

    @staticmethod
    def _exe(pid):
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return None


class AsAnAccountOfItsOwn(unittest.TestCase):
    """`cmake --install` run by a non-root account that has just been made: into its home, as the
    README says, and into a folder of its own outside the home (a shared install)."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            raise unittest.SkipTest("needs setpriv (util-linux) to act as an unprivileged account")
        cls.home = user_folder("qzr-account-")
        # As adduser makes a home: a copy of /etc/skel, whose .profile puts ~/.local/bin on PATH.
        as_user(["cp", "-rT", "/etc/skel", cls.home], {}, check=True)
        cls.env = {"HOME": cls.home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        cls.tree = install_tree(cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree, ignore_errors=True)
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_after_a_home_install_the_command_and_its_manual_work_from_the_next_login(self):
        prefix = os.path.join(self.home, ".local/opt/qzr-signal-receiver")
        installed = as_user(["cmake", "--install", self.tree, "--prefix", prefix], self.env)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        # A login shell, as the next login gives: nothing but HOME is set beforehand.
        login = as_user(["bash", "-l", "-c", "command -v qzr-signal-receiver && man -w qzr-signal-receiver && "
                         "qzr-signal-receiver --version"], {"HOME": self.home})
        self.assertEqual(login.returncode, 0, login.stderr)
        self.assertEqual(login.stdout.splitlines(), [
            os.path.join(self.home, ".local/bin/qzr-signal-receiver"),
            os.path.join(self.home, ".local/share", MAN_PAGE),
            f"qzr-signal-receiver {VERSION}"])

    def test_a_shared_install_writes_only_under_its_prefix(self):
        outside = user_folder("qzr-shared-")
        self.addCleanup(shutil.rmtree, outside, True)
        home_before = files_under(self.home)
        rows = [  # how, extra environment, where the files must be
            ("into the folder itself", {}, os.path.join(outside, "opt/qzr-signal-receiver")),
            ("staged through DESTDIR", {"DESTDIR": os.path.join(outside, "stage")},
             os.path.join(outside, "stage", outside.lstrip("/"), "opt/qzr-signal-receiver")),
        ]
        for how, extra, folder in rows:
            with self.subTest(how):
                prefix = os.path.join(outside, "opt/qzr-signal-receiver")
                installed = as_user(["cmake", "--install", self.tree, "--prefix", prefix], dict(self.env, **extra))
                self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
                self.assertEqual(files_under(folder), sorted(PROGRAM_FILES | {"README.md"}))
        self.assertEqual(len(files_under(outside)), 2 * len(PROGRAM_FILES | {"README.md"}))
        self.assertEqual(files_under(self.home), home_before, "nothing went to the home folder")
        # The autostart entry of a shared install belongs to /etc/xdg/autostart: asked for without
        # the system integration, the install says how to ask, and writes nothing.
        refused = as_user(["cmake", "--install", self.tree, "--prefix", os.path.join(outside, "other"),
                           "--component", "autostart"], self.env)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("-DQZR_SYSTEM_INTEGRATION=ON", refused.stdout + refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(outside, "other")))


class DebianPackage(unittest.TestCase):
    """The packages that `cpack -G DEB` builds: the program under /usr/lib with its menu entry,
    icons, metainfo and manual page, and the autostart entry in a package of its own."""

    MAIN_FILES = ({"./usr/lib/qzr-signal-receiver/" + name for name in PROGRAM_FILES}
                  | {"./usr/bin/qzr-signal-receiver", "./usr/share/applications/qzr-signal-receiver.desktop",
                     "./usr/share/" + METAINFO, "./usr/share/" + MAN_PAGE,
                     "./usr/share/icons/hicolor/scalable/apps/qzr-signal-receiver.svg"}
                  | {f"./usr/share/icons/hicolor/{n}x{n}/apps/qzr-signal-receiver.png" for n in ICON_SIZES}
                  | {"./usr/share/doc/qzr-signal-receiver/" + name for name in ("README.md", "copyright",
                                                                                 "changelog.gz")})
    AUTOSTART_FILES = {"./etc/xdg/autostart/qzr-signal-receiver.desktop",
                       "./usr/share/doc/qzr-signal-receiver-autostart/copyright",
                       "./usr/share/doc/qzr-signal-receiver-autostart/changelog.gz"}

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="qzr-deb-")
        # The package is built as the README says, from a build with the system integration.
        cls.tree = install_tree(dict(os.environ), "-DQZR_SYSTEM_INTEGRATION=ON")
        cls.config = os.path.join(cls.tree, "CPackConfig.cmake")
        subprocess.run(["cpack", "-G", "DEB", "--config", cls.config, "-B", cls.out],
                       check=True, stdout=subprocess.DEVNULL)
        cls.main = os.path.join(cls.out, f"qzr-signal-receiver_{VERSION}_{cls.arch()}.deb")
        cls.autostart = os.path.join(cls.out, f"qzr-signal-receiver-autostart_{VERSION}_all.deb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)
        shutil.rmtree(cls.tree, ignore_errors=True)

    @staticmethod
    def arch():
        return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()

    def listing(self, deb):
        """Rows of `dpkg-deb -c`: mode text, owner, size, date, time, path (and a link's target)."""
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
        return [line.split() for line in listing.splitlines()]

    def contents(self, deb):
        """{path: mode text} of the files and links (not folders) in the package."""
        return {row[5]: row[0] for row in self.listing(deb) if not row[0].startswith("d")}

    def field(self, deb, name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout

    def extract(self, deb):
        root = tempfile.mkdtemp(prefix="qzr-root-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        return root

    def test_packages_hold_the_install_layout_and_no_empty_folder(self):
        for deb, files in ((self.main, self.MAIN_FILES), (self.autostart, self.AUTOSTART_FILES)):
            with self.subTest(os.path.basename(deb)):
                listed = self.contents(deb)
                self.assertEqual(set(listed), files)
                for path, mode in listed.items():
                    if path == "./usr/bin/qzr-signal-receiver":
                        expected = "lrwxrwxrwx"
                    elif os.path.basename(path) in ("qzr-signal-receiver", "start-own-copy"):
                        expected = "-rwxr-xr-x"
                    else:
                        expected = "-rw-r--r--"
                    self.assertEqual(mode, expected, path)
                folders = {row[5] for row in self.listing(deb) if row[0].startswith("d")}
                self.assertEqual({f for f in folders if not any(p != f and p.startswith(f) for p in listed)}, set())

    def test_packages_pass_the_distributions_checker(self):
        # Informational tags are shown too, so that a new one is seen; errors and warnings fail.
        checked = subprocess.run(["lintian", "--no-cfg", "--info", "--fail-on", "error,warning", self.main,
                                  self.autostart], capture_output=True, text=True, timeout=300)
        tags = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
        self.assertEqual((checked.returncode, tags), (0, []), checked.stdout + checked.stderr)

    def test_autostart_entry_is_a_conffile_and_the_command_starts_the_own_copy(self):
        conffiles = subprocess.run(["dpkg-deb", "-I", self.autostart, "conffiles"], capture_output=True,
                                   text=True, check=True).stdout
        self.assertEqual(conffiles.split(), ["/etc/xdg/autostart/qzr-signal-receiver.desktop"])
        link = [row for row in self.listing(self.main) if row[5] == "./usr/bin/qzr-signal-receiver"]
        self.assertEqual(link[0][6:], ["->", "../lib/qzr-signal-receiver/start-own-copy"])
        self.assertIn("Maintainer: QZR Signal Receiver developers <qzr-signal-receiver@users.noreply.github.com>",
                      subprocess.run(["dpkg-deb", "-I", self.main], capture_output=True, text=True).stdout)

    def test_icons_metainfo_and_manual_page_are_valid(self):
        assert_desktop_metadata(self, os.path.join(self.extract(self.main), "usr/share"))

    def test_binary_is_stripped_and_hardened(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            if "QZR_SANITIZE:BOOL=ON" in f.read():
                self.skipTest("a sanitizer build leaves the distribution's hardening out")
        program = os.path.join(self.extract(self.main), "usr/lib/qzr-signal-receiver/qzr-signal-receiver")
        sections = subprocess.run(["readelf", "-S", "-W", program], capture_output=True, text=True, check=True).stdout
        dynamic = subprocess.run(["readelf", "-d", "-W", program], capture_output=True, text=True, check=True).stdout
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", program], capture_output=True, text=True,
                                 check=True).stdout
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)
        self.assertRegex(dynamic, r"FLAGS_1\)\s+Flags: NOW")
        self.assertIn("GNU_RELRO", subprocess.run(["readelf", "-l", "-W", program], capture_output=True,
                                                  text=True, check=True).stdout)
        self.assertRegex(symbols, r"__\w+_chk@", "fortified functions are linked")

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
        rows = [  # package, entry, arguments after the program, X-QZR-Version
            (self.main, "usr/share/applications/qzr-signal-receiver.desktop", [], VERSION),
            # A conffile: the same text in every version, so that an upgrade never asks about it.
            (self.autostart, "etc/xdg/autostart/qzr-signal-receiver.desktop", ["background"], None),
        ]
        for deb, path, arguments, version in rows:
            with self.subTest(path):
                entry_path = os.path.join(self.extract(deb), path)
                checked = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
                self.assertEqual((checked.returncode, checked.stdout), (0, ""))
                entry = desktop_entry(entry_path)
                self.assertEqual(exec_argv(entry["Exec"]), ["/usr/lib/qzr-signal-receiver/start-own-copy"] + arguments)
                self.assertEqual(entry.get("X-QZR-Version"), version)

    def test_an_unattended_upgrade_keeps_a_deleted_autostart_entry_deleted(self):
        if os.environ.get("QZR_THROWAWAY_SYSTEM") != "1":
            self.skipTest("installs packages into this system: scripts/debian13.sh runs it in a root of its own")
        # The next version's source: the same but for its version number.
        newer = tempfile.mkdtemp(prefix="qzr-newer-")
        self.addCleanup(shutil.rmtree, newer, True)
        source = os.path.join(newer, "source")
        shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(".git", "build*"))
        with open(os.path.join(source, "CMakeLists.txt"), "r+", encoding="utf-8") as f:
            text = f.read().replace(f"VERSION {VERSION} ", f"VERSION {NEWER} ", 1)
            f.seek(0)
            f.write(text)
        os.chmod(newer, 0o755)
        tree = install_tree(dict(os.environ), "-DQZR_SYSTEM_INTEGRATION=ON", source=source)
        self.addCleanup(shutil.rmtree, tree, True)
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(tree, "CPackConfig.cmake"), "-B", newer],
                       check=True, stdout=subprocess.DEVNULL)
        packages = ["qzr-signal-receiver", "qzr-signal-receiver-autostart"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "install", "-y", "--no-install-recommends"]
        self.addCleanup(subprocess.run, ["apt-get", "purge", "-y", *packages], env=env, stdin=subprocess.DEVNULL,
                        capture_output=True)
        subprocess.run(apt + [self.main, self.autostart], env=env, stdin=subprocess.DEVNULL, check=True,
                       capture_output=True)
        entry = "/etc/xdg/autostart/qzr-signal-receiver.desktop"
        os.remove(entry)  # the documented way to stop the autostart
        upgraded = subprocess.run(apt + [os.path.join(newer, f"{p}_{v}.deb") for p, v in
                                         ((packages[0], f"{NEWER}_{self.arch()}"), (packages[1], f"{NEWER}_all"))],
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        self.assertFalse(os.path.exists(entry), "the deleted entry stays deleted")
        states = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\n", *packages],
                                capture_output=True, text=True).stdout.split("\n")[:-1]
        self.assertEqual([s.split() for s in states], [[p, NEWER, "ii"] for p in packages])

    def test_each_user_runs_an_own_copy_that_follows_upgrades_and_keeps_settings(self):
        if not harness.can_isolate_network():
            self.skipTest("needs a network namespace of its own (run as root) to use port 3356")
        shared = os.path.join(self.extract(self.main), "usr", "lib", "qzr-signal-receiver")
        receiver = harness.IsolatedReceiver(folder=shared, program="start-own-copy")
        self.addCleanup(receiver.cleanup)
        own = os.path.join(receiver.scratch, ".local", "share", "qzr-signal-receiver")
        receiver.log_folder = own
        receiver.start()
        assert_record_logged(self, receiver)
        self.assertEqual(receiver.terminate(), 0)
        self.assertNotIn("Log.txt", os.listdir(shared), "nothing is written into the shared folder")
        self.assertEqual(set(os.listdir(own)), {"qzr-signal-receiver", "ustawienia.ini", "Log.txt"})

        # An upgrade brings a new program while the copy runs: starting it again refreshes the copy,
        # says that the running one keeps the old program, and ends as any second start does.
        receiver.start()
        with open(os.path.join(shared, "qzr-signal-receiver"), "ab") as f:
            f.write(b"\0")
        again = subprocess.run([receiver.exe], env=receiver.env(), capture_output=True, text=True, timeout=20)
        self.assertEqual(again.returncode, 0)
        self.assertIn("the copy running now keeps the old version until it ends", again.stderr)
        self.assertEqual(receiver.terminate(), 0)
        # The user's own settings stay.
        with open(os.path.join(own, "ustawienia.ini"), "ab") as f:
            f.write(b"; mine\n")
        receiver.start()
        assert_record_logged(self, receiver)
        self.assertEqual(read_bytes(os.path.join(own, "qzr-signal-receiver")),
                         read_bytes(os.path.join(shared, "qzr-signal-receiver")))
        self.assertTrue(read_bytes(os.path.join(own, "ustawienia.ini")).endswith(b"; mine\n"))


if __name__ == "__main__":
    unittest.main()
