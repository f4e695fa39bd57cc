# SPDX-License-Identifier: MIT
"""A real screen reader on a display of its own: Orca on a private session bus, turned on the way a
desktop turns it on, speaking through speech-dispatcher into a file instead of a sound card."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness

SPEECHD_CONF = """\
AddModule "generic" "sd_generic" "generic.conf"
DefaultModule generic
AudioOutputMethod "alsa"
AudioALSADevice "null"
DefaultLanguage "en"
"""

# Each message is appended to the file as one line; without the UTF-8 declarations the module
# recodes to Latin-1 and Polish letters come out as "?". Orca 48 asks for the language of the C
# locale ("c"), older ones for the default.
GENERIC_CONF = """\
GenericExecuteSynth "printf '%%s\\\\n' '$DATA' >> %(spoken)s"
GenericCmdDependency "printf"
AddVoice "en" "MALE1" "en"
AddVoice "pl" "MALE1" "pl"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "pl" "pl" "utf-8"
GenericLanguage "c" "en" "utf-8"
GenericRecodeFallback "?"
GenericPunctNone ""
GenericPunctSome ""
GenericPunctMost ""
GenericPunctAll ""
GenericStripPunctChars ""
"""

ORCA_SETTINGS = {
    "general": {"firstStart": False, "enableSpeech": True, "speechServerFactory": "orca.speechdispatcherfactory",
                "enableBraille": False, "enableSound": False, "presentTimeOfDay": False,
                "enableTutorialMessages": False, "onlySpeakDisplayedText": False,
                "startingProfile": ["Default", "default"], "activeProfile": ["Default", "default"]},
    "profiles": {"default": {"profile": ["Default", "default"], "pronunciations": {}, "keybindings": {}}},
    "pronunciations": {},
    "keybindings": {},
}


class OrcaRig:
    """Xvfb with openbox, a session bus with the accessibility bus and dconf on it, speech-dispatcher
    writing what it is given to `spoken`, and Orca. Programs started with env() join that session."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qzr-orca-")
        self.home = os.path.join(self.dir, "home")
        self.xdg = os.path.join(self.dir, "xdg")
        os.mkdir(self.home, 0o700)
        os.mkdir(self.xdg, 0o700)
        self.spoken_path = os.path.join(self.dir, "spoken.txt")
        self.debug_path = os.path.join(self.dir, "orca-debug.out")
        self.procs = []
        self.x = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        self.x = harness.XServer()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               env=self._base_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        self.procs.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        subprocess.run(["gsettings", "set", "org.gnome.desktop.a11y.applications", "screen-reader-enabled",
                        "true"], env=self.env(), check=True, timeout=30)
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "bus-launcher.log")
        harness.wait_for(self._accessibility_bus_up, timeout=30, step=0.2, what="the accessibility bus")
        self._start_speech()
        self._start_orca()

    def _base_env(self):
        env = dict(self.x.env() if self.x else os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                     "SPEECHD_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.xdg, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   SPEECHD_CMD="/bin/false", NO_AT_BRIDGE="0")
        return env

    def env(self):
        """The session's environment: display, bus, home and runtime dir."""
        return dict(self._base_env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address)

    def _spawn(self, args, log, env=None, **kwargs):
        with open(os.path.join(self.dir, log), "ab") as out:
            p = subprocess.Popen(args, env=env or self.env(), stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True, **kwargs)
        self.procs.append(p)
        return p

    def _accessibility_bus_up(self):
        p = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                            "--method", "org.a11y.Bus.GetAddress"], env=self.env(), capture_output=True, timeout=20)
        return p.returncode == 0

    def _start_speech(self):
        conf = os.path.join(self.dir, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        with open(os.path.join(conf, "modules", "generic.conf"), "w") as f:
            f.write(GENERIC_CONF % {"spoken": self.spoken_path})
        open(self.spoken_path, "w").close()
        self._spawn(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf,
                     "--log-dir", self.dir, "--log-level", "3"], "speechd.log")
        socket = os.path.join(self.xdg, "speech-dispatcher", "speechd.sock")
        harness.wait_for(lambda: os.path.exists(socket), timeout=30, step=0.1, what="speech-dispatcher")

    def _start_orca(self):
        prefs = os.path.join(self.home, ".local", "share", "orca")
        os.makedirs(prefs)
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump(ORCA_SETTINGS, f)
        # Orca refuses to start while a process named orca runs for the same user anywhere on the
        # machine: in a pid namespace of its own, with a /proc of that namespace, it sees none but
        # itself. unshare's own --mount-proc would first make / private, which fails in a chroot
        # (where / is no mount point): /proc alone is made private, so that the new one stays in here.
        self.orca = self._spawn(["unshare", "--pid", "--fork", "--mount", "--propagation", "unchanged",
                                 "--kill-child", "--", "sh", "-c",
                                 'mount --make-private /proc && mount -t proc proc /proc && exec "$@"', "sh",
                                 "orca", "--debug-file", self.debug_path], "orca.log")
        self.wait_spoken(lambda text: "Screen reader on" in text, timeout=60, what="Orca to start")

    def spoken(self):
        with open(self.spoken_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def mark(self):
        """Where the speech heard so far ends: spoken_since(mark) is what comes after."""
        return len(self.spoken())

    def spoken_since(self, mark):
        return self.spoken()[mark:]

    def wait_spoken(self, predicate, timeout=30, what="speech", since=0):
        try:
            return harness.wait_for(lambda: predicate(self.spoken()[since:]) and self.spoken()[since:],
                                    timeout=timeout, step=0.2, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}; Orca said: {self.spoken()[since:]!r}") from None

    def quiet_for(self, seconds, since):
        """Waits until nothing new was said for `seconds`; returns what was said after `since`. Nothing
        marks that Orca has said all it will about something, so the quiet is a time without speech."""
        last, stable = self.spoken(), time.monotonic()
        while time.monotonic() - stable < seconds:
            time.sleep(0.2)
            now = self.spoken()
            if now != last:
                last, stable = now, time.monotonic()
        return last[since:]

    def debug_log(self):
        with open(self.debug_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def key(self, *keys):
        """Keys typed on the X server, where Orca's keyboard handling sees them as a user's. The caller
        waits for what a key brings (speech, a box closing)."""
        for n, k in enumerate(keys):
            if n:
                time.sleep(0.3)  # the input: keys a user's pace apart, each one a command of its own
            self.x.run("xdotool", "key", "--delay", "120", k, check=True)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, 15)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, 9)
                    p.wait()
            if p.stdout:
                p.stdout.close()
        if self.x:
            self.x.stop()
        if os.environ.get("QZR_KEEP_RIG"):
            print("rig kept in", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
