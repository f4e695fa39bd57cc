# SPDX-License-Identifier: MIT
"""Real desktops, headless: GNOME Shell and KDE's KWin as Wayland compositors with XWayland, each
in a folder of its own with a private session bus, and Sway and labwc (wlroots compositors) without
it, run as an unprivileged user as a desk runs them. Programs reach them through env()."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import harness
import virtual_pointer


class Desktop:
    """The parts both rigs share: the folder, the compositor's process group, X-side queries."""

    def __init__(self, prefix, log_name):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.dir, "home")
        self.xdg = os.path.join(self.dir, "xdg")
        os.mkdir(self.home, 0o700)
        os.mkdir(self.xdg, 0o700)
        self.log_path = os.path.join(self.dir, log_name)
        self.proc = None
        self.mark = harness.new_mark()
        self.own_pids = []  # what the compositor started outside its process group
        self.session = {}  # DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _base_env(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                     "XDG_SESSION_TYPE"):
            env.pop(name, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.xdg, **{harness.MARK: self.mark})
        return env

    def env(self):
        """A program of this session: the compositor's displays and bus, as a desktop gives them."""
        return dict(self._base_env(), XDG_SESSION_TYPE="wayland", **self.session)

    def run(self, *args, check=False, timeout=30):
        p = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and p.returncode != 0:
            raise AssertionError(f"{args} failed: {p.stderr}")
        return p.stdout

    def _wait_x(self):
        def answers():
            try:
                return subprocess.run(["xdpyinfo"], env=self.env(), capture_output=True, timeout=10).returncode == 0
            except subprocess.TimeoutExpired:
                return False
        harness.wait_for(answers, timeout=60, step=0.2, what="XWayland to answer")

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stacking(self):
        """The managed X windows, bottom to top, as the window manager stacks them."""
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def atoms(self, window, prop):
        return set(re.findall(r"_NET_WM_[A-Z_]+", self.run("xprop", "-id", str(window), prop).split("=", 1)[-1]))

    def position(self, window):
        out = self.run("xwininfo", "-id", str(window))
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
        return x, y, "IsViewable" in out

    def switch_workspace(self, number):
        """Goes to the workspace of this number (0 is the first), as a pager asks."""
        def switched():
            self.run("wmctrl", "-s", str(number))
            return self.run("xprop", "-root", "_NET_CURRENT_DESKTOP").strip().endswith(f"= {number}")
        harness.wait_for(switched, timeout=30, step=0.2, what=f"workspace {number}")

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window))
        return tuple(int(re.search(key + r":\s+(-?\d+)", out).group(1))
                     for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def pixels(self, rect):
        """The screen's pixels in (x, y, width, height) as the compositor shows them, 4 bytes each."""
        width, data = self._screenshot()
        x, y, w, h = rect
        return b"".join(data[(row * width + x) * 4:(row * width + x + w) * 4] for row in range(y, y + h))

    def wayland_socket(self):
        """The compositor's socket by its full path, which finds it from any runtime folder."""
        return os.path.join(self.xdg, self.session["WAYLAND_DISPLAY"])

    def active_window(self):
        found = re.search(r"window id # (0x[0-9a-f]+)", self.run("xprop", "-root", "_NET_ACTIVE_WINDOW"))
        return int(found.group(1), 16) if found else None

    def fullscreen_window(self):
        """An X window made fullscreen and given the focus, the way a video player or a game is."""
        p = subprocess.Popen(["xmessage", "-name", "qzr-fullscreen", "pełny ekran"], env=self.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The name may also be on a window that is not the client: GNOME 48 draws frames in a separate
        # X client that titles each frame as its window. The managed one is the client.
        def managed():
            named = {int(w) for w in self.run("xdotool", "search", "--name", "qzr-fullscreen").split()}
            return [w for w in self.stacking() if w in named]
        window = harness.wait_for(managed, timeout=30, what="the fullscreen window managed")[-1]
        self.run("wmctrl", "-i", "-r", str(window), "-b", "add,fullscreen", check=True)
        self.run("wmctrl", "-i", "-a", str(window), check=True)
        return p, window

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for pid in self.own_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            harness.end_marked(self.mark, type(self).__name__)
        finally:
            if os.environ.get("QZR_KEEP_RIG"):
                print("rig kept in", self.dir)
            else:
                shutil.rmtree(self.dir, ignore_errors=True)


class KWin(Desktop):
    """KWin 5 or 6 as a Wayland compositor on a virtual output of 1024 x 768, with XWayland."""

    SOCKET = "wayland-qzr"
    # The scripting call that lists the managed windows, by KWin's major version: KWin 6 renamed it.
    WINDOW_LIST = {5: "workspace.clientList()", 6: "workspace.windowList()"}
    SCRIPTED_MAJORS = tuple(WINDOW_LIST)

    def __init__(self):
        super().__init__("qzr-kwin-", "kwin.log")

    def _start(self):
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config", "kwinrc"), "w") as f:
            f.write("[Desktops]\nNumber=2\nRows=1\n")
        # Its screenshots answer only a program whose desktop file names them, by its executable:
        # a copy of Python's, since KWin takes the first desktop file it finds for an executable,
        # and Python's own names it too.
        self.shooter = os.path.join(self.dir, "qzr-screenshots")
        shutil.copy(os.path.realpath(sys.executable), self.shooter)
        applications = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "qzr-screenshots.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=qzr screenshots\n"
                    f"Exec={self.shooter}\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
        # KWin builds its cache of desktop files itself where it finds none; this is sooner.
        builder = shutil.which("kbuildsycoca6") or shutil.which("kbuildsycoca5")
        if builder:
            subprocess.run([builder], env=self._base_env(), capture_output=True, timeout=60)
        # A copy: the packaged binary carries a file capability that a sandbox may refuse.
        kwin = os.path.join(self.dir, "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", kwin)
        ready = os.path.join(self.dir, "ready.sh")
        ready_pid = os.path.join(self.dir, "ready.pid")
        session = os.path.join(self.dir, "session.json")
        # KWin starts the script in a session of its own, which outlives KWin: its PID (that of the
        # sleep it becomes) is left beside the session file, for the teardown to end it by.
        with open(ready, "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo $$ > {ready_pid}\n"
                    f"python3 -c 'import json, os; json.dump({{k: os.environ.get(k, \"\") for k in "
                    f"(\"DISPLAY\", \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"DBUS_SESSION_BUS_ADDRESS\")}}, "
                    f"open(\"{session}.tmp\", \"w\"))' && mv {session}.tmp {session}\n"
                    "exec sleep 1000000\n")
        os.chmod(ready, 0o755)
        with open(self.log_path, "ab") as out:
            self.proc = subprocess.Popen(
                ["dbus-run-session", "--", kwin, "--virtual", "--xwayland", "--width", "1024", "--height", "768",
                 "--socket", self.SOCKET, "--no-lockscreen", ready],
                env=self._base_env(), stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        harness.wait_for(lambda: os.path.exists(session) or self.proc.poll() is not None, timeout=60, step=0.2,
                         what="KWin with XWayland")
        if self.proc.poll() is not None:
            raise AssertionError(f"KWin ended: {self.log()[-2000:]}")
        with open(ready_pid) as f:
            self.own_pids.append(int(f.read()))
        with open(session) as f:
            self.session = {k: v for k, v in json.load(f).items() if v}
        self._wait_x()
        self.scripts = 0
        self.window_list = self.WINDOW_LIST[harness.major_version("kwin-wayland")]

    def script(self, body):
        """Runs a KWin script; returns the lines it print()ed."""
        self.scripts += 1
        name = f"qzr{self.scripts}"
        path = os.path.join(self.dir, name + ".js")
        marker = f"qzr-end-{self.scripts}"
        with open(path, "w") as f:
            f.write(body + f'\nprint("{marker}");\n')
        before = len(self.log())
        call = ["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method"]
        self.run(*call, "org.kde.kwin.Scripting.loadScript", path, name, check=True)
        self.run(*call, "org.kde.kwin.Scripting.start", check=True)
        out = harness.wait_for(lambda: marker in self.log()[before:] and self.log()[before:], timeout=30,
                               what="the KWin script")
        self.run(*call, "org.kde.kwin.Scripting.unloadScript", name)
        return [line[4:] for line in out.splitlines() if line.startswith("js: ") and marker not in line]

    def windows(self):
        """KWin's own view of every window it manages."""
        lines = self.script(f"var all = {self.window_list};" + """
for (var i = 0; i < all.length; i++) {
    var c = all[i];
    print(JSON.stringify({caption: c.caption, pid: c.pid, windowId: c.windowId, moveable: c.moveable,
        resizeable: c.resizeable, minimizable: c.minimizable, closeable: c.closeable, minimized: c.minimized,
        keepAbove: c.keepAbove, skipTaskbar: c.skipTaskbar, skipPager: c.skipPager, fullScreen: c.fullScreen,
        active: c.active, layer: c.layer, onAllDesktops: c.onAllDesktops, x: c.frameGeometry.x, y: c.frameGeometry.y,
        width: c.frameGeometry.width, height: c.frameGeometry.height}));
}""")
        return [json.loads(line) for line in lines]

    def can_screenshot(self):
        """Whether KWin takes screenshots: KWin 6 does only where it draws with OpenGL."""
        out = self.run("gdbus", "introspect", "--session", "--dest", "org.kde.KWin", "--object-path",
                       "/org/kde/KWin/ScreenShot2")
        return "org.kde.KWin.ScreenShot2" in out

    def _screenshot(self):
        script = """
import os, sys, threading
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
r, w = os.pipe()
data = []
reader = threading.Thread(target=lambda: data.append(os.fdopen(r, "rb").read()), daemon=True)
reader.start()
fds = Gio.UnixFDList()
fds.append(w)  # a copy: the pipe ends once KWin's copy and the list's are closed
os.close(w)
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
    GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"), 0, 30000, fds, None)
del fds
reader.join(30)
results = reply.unpack()[0]
assert results["stride"] == results["width"] * 4, results
sys.stdout.buffer.write(b"%d\\n" % results["width"] + data[0])
"""
        out = subprocess.run([self.shooter, "-c", script], env=self.env(), capture_output=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError(f"KWin's screenshot failed: {out.stderr.decode(errors='replace')}")
        width, data = out.stdout.split(b"\n", 1)
        return int(width), data

    def close_by_kwin(self, pid):
        """KWin's own close (what its title bar's button and Alt+F4 call) for the windows of a process."""
        self.script(f"""
var all = {self.window_list};
for (var i = 0; i < all.length; i++) if (all[i].pid == {pid}) all[i].closeWindow();""")


class Gnome(Desktop):
    """GNOME Shell as a Wayland compositor on a virtual monitor of 1024 x 768, with XWayland."""

    def __init__(self):
        super().__init__("qzr-gnome-", "shell.log")

    def _start(self):
        bus = os.path.join(self.dir, "bus")
        # Without a system bus gnome-shell ends at once: the session bus stands in for it.
        script = (f'export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS; echo "$DBUS_SESSION_BUS_ADDRESS" > {bus}; '
                  "exec gnome-shell --headless --wayland --virtual-monitor 1024x768 --wayland-display wayland-qzr")
        with open(self.log_path, "ab") as out:
            self.proc = subprocess.Popen(["dbus-run-session", "--", "bash", "-c", script], env=self._base_env(),
                                         stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        harness.wait_for(lambda: "GNOME Shell started" in self.log() or self.proc.poll() is not None,
                         timeout=90, step=0.2, what="GNOME Shell")
        if self.proc.poll() is not None:
            raise AssertionError(f"GNOME Shell ended: {self.log()[-2000:]}")
        display = re.search(r"Using public X11 display (:\d+)", self.log()).group(1)
        with open(bus) as f:
            address = f.read().strip()
        self.session = {"DISPLAY": display, "WAYLAND_DISPLAY": "wayland-qzr", "DBUS_SESSION_BUS_ADDRESS": address}
        auth = harness.wait_for(lambda: glob.glob(os.path.join(self.xdg, ".mutter-Xwaylandauth.*")), timeout=30,
                                what="XWayland's authority file")
        self.session["XAUTHORITY"] = auth[0]
        self._wait_x()
        self.shots = 0

    def _screenshot(self):
        self.shots += 1
        path = os.path.join(self.dir, f"shot{self.shots}.png")
        # The shell answers only the portal's name, owned on this bus.
        script = """
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.freedesktop.impl.portal.desktop.gnome", 4)), None, 0, 30000)
ok, _ = bus.call_sync("org.gnome.Shell", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "Screenshot",
                      GLib.Variant("(bbs)", (False, False, sys.argv[1])), GLib.VariantType("(bs)"), 0,
                      30000).unpack()
sys.exit(0 if ok else 1)
"""
        out = subprocess.run([sys.executable, "-c", script, path], env=self.env(), capture_output=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError(f"GNOME's screenshot failed: {out.stderr.decode(errors='replace')}")
        width = int(subprocess.run(["identify", "-format", "%w", path], capture_output=True, text=True,
                                   check=True).stdout)
        data = subprocess.run(["convert", path, "rgba:-"], capture_output=True, check=True).stdout
        return width, data

    def overview(self, active):
        self.run("gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                 "--method", "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive",
                 "<true>" if active else "<false>", check=True)
        harness.wait_for(lambda: self.run("gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                          "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                                          "org.gnome.Shell", "OverviewActive").strip()
                         == ("(<true>,)" if active else "(<false>,)"), timeout=30, what="the overview's state")


class Wlroots(Desktop):
    """A wlroots compositor on one headless output drawn by the CPU, run as the user "nobody" (Sway
    refuses root), without XWayland, with a plain background of BACKGROUND drawn by swaybg."""

    BACKGROUND = (0x20, 0x40, 0x60)
    USER = "nobody"

    def _start(self):
        import pwd
        user = pwd.getpwnam(self.USER)
        self._configure()
        for folder, _, files in os.walk(self.dir):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, user.pw_uid, user.pw_gid)
        env = dict(self._base_env(), WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        with open(self.log_path, "ab") as out:
            self.proc = subprocess.Popen(
                ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--",
                 *self._command()], cwd=self.dir, env=env, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
        sockets = harness.wait_for(
            lambda: glob.glob(os.path.join(self.xdg, "wayland-[0-9]")) or self.proc.poll() is not None,
            timeout=60, step=0.1, what=type(self).__name__)
        if self.proc.poll() is not None:
            raise AssertionError(f"{type(self).__name__} ended: {self.log()[-2000:]}")
        self.session = {"WAYLAND_DISPLAY": os.path.basename(sockets[0])}
        self._after_start()
        # Tiled from an image, which swaybg draws at the output's size: its plain colour comes as
        # one pixel scaled up, which labwc's renderer blurs at the edges.
        tile = os.path.join(self.dir, "background.ppm")
        with open(tile, "wb") as f:
            f.write(b"P6 8 8 255\n" + bytes(self.BACKGROUND) * 64)
        subprocess.run(["convert", tile, tile[:-3] + "png"], check=True, capture_output=True)
        self.background = subprocess.Popen(["swaybg", "-i", tile[:-3] + "png", "-m", "tile"], env=self.env(),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.own_pids.append(self.background.pid)
        harness.wait_for(lambda: self._screenshot()[1][:3] == bytes(self.BACKGROUND), timeout=30, step=0.2,
                         what="the background drawn")
        self.empty = self._screenshot()[1]

    def _x_started(self):
        """A command for the compositor to run as it starts: XWayland, started as its first client
        connects, lets in this rig's user (root; the compositor's user is let in alone) and its
        display is written down."""
        return f"xhost +si:localuser:root >/dev/null && echo $DISPLAY > {self.dir}/display.tmp && " \
               f"mv {self.dir}/display.tmp {self.dir}/display"

    def _wait_x_display(self):
        if not self.xwayland:
            return
        path = os.path.join(self.dir, "display")
        harness.wait_for(lambda: os.path.exists(path), timeout=60, step=0.1, what="XWayland")
        with open(path) as f:
            self.session["DISPLAY"] = f.read().strip()


    def env(self):
        return dict(self._base_env(), XDG_SESSION_TYPE="wayland", **self.session)

    def _screenshot(self):
        # grim can wait for ever for a frame of an output that goes as it asks; asked again, it
        # finds the outputs as they are.
        for _ in range(3):
            try:
                out = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env(), capture_output=True, timeout=20)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            raise AssertionError("grim took no screenshot in three tries")
        if out.returncode != 0:
            raise AssertionError(f"grim failed: {out.stderr.decode(errors='replace')}")
        # P6, width, height, 255, each followed by one blank; then RGB, whose first bytes may be blanks.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out.stdout)
        width, height = int(header.group(1)), int(header.group(2))
        rgb = out.stdout[header.end():header.end() + width * height * 3]
        rgba = bytearray(width * height * 4)
        for channel in range(3):
            rgba[channel::4] = rgb[channel::3]
        rgba[3::4] = b"\xff" * (width * height)
        return width, bytes(rgba)

    def screen_size(self):
        width, data = self._screenshot()
        return width, len(data) // 4 // width

    def drawn_rect(self):
        """The bounding box (x, y, width, height) of what differs from the screen as it was once the
        background was drawn (a cursor that a compositor draws where no pointer moved it, too);
        None when nothing does."""
        width, data = self._screenshot()
        # On outputs of another size, the plain background: a cursor is not drawn where none moved.
        empty = self.empty if len(self.empty) == len(data) else (bytes(self.BACKGROUND) + b"\xff") * (len(data) // 4)
        height = len(data) // 4 // width
        row_bytes = width * 4
        rows = [y for y in range(height)
                if data[y * row_bytes:(y + 1) * row_bytes] != empty[y * row_bytes:(y + 1) * row_bytes]]
        if not rows:
            return None
        columns = [x for x in range(width)
                   if any(data[(y * width + x) * 4:(y * width + x) * 4 + 4] !=
                          empty[(y * width + x) * 4:(y * width + x) * 4 + 4] for y in rows)]
        return columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1

    def click(self, x, y):
        """A left click at (x, y) from a virtual pointer of the compositor (virtual_pointer.py)."""
        width, height = self.screen_size()
        virtual_pointer.click(self.wayland_socket(), x, y, width, height)

    def press(self, key):
        """A key pressed on a virtual keyboard of the compositor, once the focused window has taken
        it: the headless seat has no keyboard until it is there."""
        self.run("wtype", "-s", "500", "-k", key, check=True)

    def toplevel_listed(self, *match):
        """Whether a window list (the foreign-toplevel protocol that task bars use) lists a window
        matching each of these, as wlrctl matches ("app_id:foot", "state:fullscreen")."""
        return subprocess.run(["wlrctl", "toplevel", "find", *match], env=self.env(),
                              capture_output=True, timeout=30).returncode == 0

    def maximised_terminal(self, beside):
        """A terminal maximised and given the focus, drawn over the background at the point beside."""
        p = subprocess.Popen(["foot", "--app-id", "qzr-plain"], env=self.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for(lambda: self.toplevel_listed("app_id:qzr-plain", "state:active"), timeout=30, step=0.2,
                         what="the terminal focused")
        # As its title bar's button asks, through the protocol that task bars use (which does not
        # tell the maximised state: the terminal drawn there is the sign).
        self.run("wlrctl", "toplevel", "maximize", "app_id:qzr-plain", check=True)
        harness.wait_for(lambda: self.pixels((*beside, 1, 1)) != bytes(self.BACKGROUND) + b"\xff",
                         timeout=30, step=0.2, what="the terminal maximised")
        return p

    def fullscreen_terminal(self):
        """A terminal made fullscreen and given the focus, the way a video player or a game is."""
        p = subprocess.Popen(["foot", "--fullscreen", "--app-id", "qzr-fullscreen"], env=self.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for(lambda: self.toplevel_listed("app_id:qzr-fullscreen", "state:fullscreen", "state:active"),
                         timeout=30, step=0.2, what="the fullscreen terminal focused")
        return p


class Sway(Wlroots):
    """Sway 1.7 or later, configured as a desk leaves it but for the output, the background and the
    user's own rules; with XWayland if asked."""

    def __init__(self, xwayland=False, rules=""):
        self.xwayland, self.rules = xwayland, rules
        super().__init__("qzr-sway-", "sway.log")

    def _configure(self):
        self.config = os.path.join(self.dir, "config")
        with open(self.config, "w") as f:
            f.write(f"xwayland {'enable' if self.xwayland else 'disable'}\noutput HEADLESS-1 resolution 1024x768\n"
                    + self.rules)
            if self.xwayland:
                f.write(f"exec sh -c '{self._x_started()}'\n")

    def _command(self):
        return ["sway", "-c", self.config]

    def _after_start(self):
        sockets = harness.wait_for(lambda: glob.glob(os.path.join(self.xdg, "sway-ipc.*.sock")), timeout=30,
                                   what="Sway's IPC socket")
        self.session["SWAYSOCK"] = sockets[0]
        self._wait_x_display()

    def tree(self):
        return json.loads(self.run("swaymsg", "-t", "get_tree", "-r", check=True))

    def output(self, *command):
        self.run("swaymsg", *command, check=True)

    def active_outputs(self):
        return sorted(o["name"] for o in json.loads(self.run("swaymsg", "-t", "get_outputs", "-r", check=True))
                      if o["active"])

    def workspace(self, name):
        self.run("swaymsg", "workspace", name, check=True)
        harness.wait_for(lambda: any(w["focused"] for w in json.loads(self.run("swaymsg", "-t", "get_workspaces",
                                                                               "-r", check=True))
                                     if w["name"] == name), timeout=30, what=f"workspace {name}")


class Labwc(Wlroots):
    """labwc 0.6 or later, the stacking compositor of Raspberry Pi OS's desktop, with the user's own
    rules (the inside of rc.xml's labwc_config) and none else; XWayland there if asked."""

    def __init__(self, xwayland=False, rules=""):
        self.xwayland, self.rules = xwayland, rules
        super().__init__("qzr-labwc-", "labwc.log")

    def _configure(self):
        self.config = os.path.join(self.dir, "labwc")
        os.mkdir(self.config)
        with open(os.path.join(self.config, "rc.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<labwc_config>\n' + self.rules + '</labwc_config>\n')
        if self.xwayland:
            with open(os.path.join(self.config, "autostart"), "w") as f:
                f.write(self._x_started() + "\n")

    def _command(self):
        return ["labwc", "-C", self.config]

    def _after_start(self):
        self._wait_x_display()
