# SPDX-License-Identifier: MIT
"""The window keeps to its corner as the screens change under openbox: a monitor switched off, a
resolution changed (Xorg's dummy driver, whose monitors are RandR outputs), and a panel that takes
the bottom of the screen (a DOCK window with a strut, before and after the receiver starts)."""
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from Xlib import Xatom, display as xdisplay
from Xlib.support import unix_connect

import harness

WINDOW = (375, 86)
PANEL = 48  # taller than the rule's 30 pixels, so the rule alone would put the window under it

XORG_CONF = """
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
"""


def _abstract_socket_first(get_socket):
    """python-xlib connects to the socket file first, libxcb (the receiver, xdotool) to the abstract
    socket: a server of another network namespace that took the same display number may own the
    file. The panel connects as libxcb does, to the server the others see."""

    def connect(dname, protocol, host, dno):
        if not host:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(f"\0/tmp/.X11-unix/X{dno}")
                s.set_inheritable(False)
                return s
            except OSError:
                s.close()
        return get_socket(dname, protocol, host, dno)

    return connect


unix_connect.get_socket = _abstract_socket_first(unix_connect.get_socket)


def start_receiver(test, xserver):
    receiver = harness.Receiver(xserver)
    test.addCleanup(receiver.cleanup)
    receiver.start()
    wid = harness.wait_for(lambda: xserver.run("xdotool", "search", "--onlyvisible", "--name",
                                               "Orvik Zarbelkinoth").split(), what="the window")[0]
    return receiver, wid


def wait_at(xserver, wid, place, what, size=WINDOW):
    """Waits for the window to be shown, of its size, with its top-left corner at place."""
    want = (*place, *size)
    seen = []

    def there():
        now = xserver.geometry(wid)
        if not seen or seen[-1] != now:
            seen.append(now)
        return now == want

    try:
        harness.wait_for(there, what=what)
    except AssertionError as e:
        raise AssertionError(f"{what}: the window is at {seen[-1]}, not {want} (on the way: {seen})") from e


def corner(screen):
    """Where the rule puts the window on a screen (x, y, width, height) without panels."""
    x, y, width, height = screen
    return x + width - WINDOW[0], y + height - WINDOW[1] - 30


class MonitorChanges(unittest.TestCase):
    """Two monitors side by side, the left one primary. xrandr keeps the screen's top-left corner at
    (0, 0): a monitor left alone moves there."""

    LEFT = (0, 0, 1920, 1080)
    RIGHT = (1920, 0, 1280, 1024)

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("Xorg with the dummy driver runs as root only")
        folder = tempfile.mkdtemp(prefix="qzr-xorg-")
        self.addCleanup(shutil.rmtree, folder, True)
        conf = os.path.join(folder, "xorg.conf")
        with open(conf, "w") as f:
            f.write(XORG_CONF)
        self.x = harness.XServer(xorg_conf=conf, xorg_log=os.path.join(folder, "xorg.log"))
        self.addCleanup(self.x.stop)
        self.xrandr("--addmode", "DUMMY1", "1280x1024")
        self.xrandr("--addmode", "DUMMY1", "1024x768")
        self.both_on()

    def xrandr(self, *args):
        self.x.run("xrandr", *args, check=True)

    def both_on(self):
        self.xrandr("--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary",
                    "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0")
        harness.wait_for(lambda: "Monitors: 2" in self.x.run("xrandr", "--listmonitors"), what="two monitors")

    def test_the_window_goes_back_to_the_corner_of_the_primary_screen_after_each_change(self):
        _, wid = start_receiver(self, self.x)
        wait_at(self.x, wid, corner(self.LEFT), "on the primary monitor at start")

        self.xrandr("--output", "DUMMY0", "--off")
        wait_at(self.x, wid, corner((0, 0, 1280, 1024)), "the primary monitor switched off: on the one left")

        self.xrandr("--output", "DUMMY1", "--mode", "1024x768")
        wait_at(self.x, wid, corner((0, 0, 1024, 768)), "after a change of resolution")

        self.both_on()
        wait_at(self.x, wid, corner(self.LEFT), "the first monitor back as the primary one")

        self.xrandr("--output", "DUMMY0", "--mode", "1280x1024")
        wait_at(self.x, wid, corner((0, 0, 1280, 1024)), "the primary monitor's resolution changed")

        self.xrandr("--output", "DUMMY1", "--primary")
        wait_at(self.x, wid, corner((1920, 0, 1280, 1024)), "the other monitor made primary")


class Panel:
    """A DOCK window along the bottom of the screen with a strut for its height, painted red, as a
    desktop's panel is; removed when closed."""

    RED = 0xFF0000

    def __init__(self, xserver, width, height):
        self.display = xdisplay.Display(xserver.display)
        screen = self.display.screen()
        self.rect = (0, height - PANEL, width, PANEL)
        self.window = screen.root.create_window(*self.rect, 0, screen.root_depth,
                                                background_pixel=self.RED)
        atom = self.display.intern_atom
        self.window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        # left, right, top, bottom, then the start and end of each along its edge
        self.window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                                    [0, 0, 0, PANEL, 0, 0, 0, 0, 0, 0, 0, width - 1])
        self.window.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, PANEL])
        self.window.set_wm_normal_hints(flags=1 | 4, x=0, y=height - PANEL)  # USPosition, PPosition
        self.window.map()
        self.display.sync()

    def close(self):
        if self.display:
            self.display.close()
            self.display = None


class PanelAtTheBottom(unittest.TestCase):
    SCREEN = (1024, 768)

    def rig(self, scale=1):
        """Xvfb with openbox, at the desktop's scale (Xft.dpi)."""
        self.x = harness.XServer(*self.SCREEN)
        self.addCleanup(self.x.stop)
        if scale != 1:
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {96 * scale}\n", text=True, env=self.x.env(),
                           check=True)

    def workarea(self):
        return [int(v) for v in self.x.run("xprop", "-root", "_NET_WORKAREA").split("=")[-1].split(",")[:4]]

    def add_panel(self):
        panel = Panel(self.x, *self.SCREEN)
        self.addCleanup(panel.close)
        harness.wait_for(lambda: self.workarea() == [0, 0, self.SCREEN[0], self.SCREEN[1] - PANEL],
                         what="openbox's work area above the panel")
        return panel

    def above_panel(self, size=WINDOW):
        return self.SCREEN[0] - size[0], self.SCREEN[1] - PANEL - size[1]

    def faults_on_screen(self, wid, panel):
        """What a screenshot of the screen shows wrong: the window's close button not in its
        top-right corner, the panel's red inside the window, or the panel covered."""
        x, y, width, height = self.x.geometry(wid)
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.x.env(),
                             capture_output=True, check=True).stdout
        magic, sw, _, _, pixels = ppm.split(maxsplit=4)
        self.assertEqual(magic, b"P6")
        sw = int(sw)

        def pixel(px, py):
            i = (py * sw + px) * 3
            return tuple(pixels[i:i + 3])

        red = (255, 0, 0)
        faults = []
        if any(pixel(px, py) == red for py in range(y, y + height) for px in range(x, x + width)):
            faults.append("the panel shows over the window")
        button = [pixel(px, py) for py in range(y, y + 17) for px in range(x + width - 15, x + width)]
        if not any(min(p) >= 220 for p in button):
            faults.append("no close button's light face in the window's corner")
        px, py, pw, ph = panel.rect
        if any(pixel(cx, cy) != red for cy in range(py, py + ph) for cx in range(px, px + pw)):
            faults.append("the panel is covered")
        return faults

    def wait_visible_above(self, wid, panel):
        faults = []

        def clean():
            faults[:] = self.faults_on_screen(wid, panel)
            return not faults

        try:
            harness.wait_for(clean, what="the window drawn above the panel")
        except AssertionError as e:
            raise AssertionError(f"on the screen: {faults}") from e

    def test_a_panel_that_starts_first_has_the_window_placed_above_it(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.rig(scale)
                panel = self.add_panel()
                _, wid = start_receiver(self, self.x)
                size = (WINDOW[0] * scale, WINDOW[1] * scale)
                wait_at(self.x, wid, self.above_panel(size), "above the panel", size)
                self.wait_visible_above(wid, panel)

    def test_a_panel_that_comes_later_moves_the_window_above_it_and_back_when_it_goes(self):
        self.rig()
        _, wid = start_receiver(self, self.x)
        wait_at(self.x, wid, corner((0, 0, *self.SCREEN)), "the rule's corner without a panel")
        panel = self.add_panel()
        wait_at(self.x, wid, self.above_panel(), "above the panel")
        self.wait_visible_above(wid, panel)
        panel.close()
        wait_at(self.x, wid, corner((0, 0, *self.SCREEN)), "the panel gone: the rule's corner again")


if __name__ == "__main__":
    unittest.main()
