# SPDX-License-Identifier: MIT
"""Runs the real receiver the way a desk runs it: its own folder, display, port and runtime dir."""
import fcntl
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("QZR_BINARY", os.path.join(os.path.dirname(__file__), "../../build/qzr-signal-receiver"))


def wait_for(predicate, timeout=10.0, step=0.02, what="condition", fail=True):
    """The predicate's first true value; at the timeout an AssertionError, or with fail=False the
    last false value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            if not fail:
                return value
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


_held_ports = []  # lock files kept open for the life of the test process

# Processes a rig starts carry MARK=<its own value> in their environment, which their children
# inherit: after the rig's teardown a look through /proc finds whatever of them is still alive,
# whoever it was reparented to, and nothing that the rig did not start.
MARK = "QZR_RIG_MARK"


def new_mark():
    return os.urandom(8).hex()


def marked(name, value):
    """The processes whose environment holds name=value, this one excepted."""
    needle = f"{name}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    with open(f"/proc/{entry}/cmdline", "rb") as c:
                        found.append((int(entry), c.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return [(pid, cmd) for pid, cmd in found if cmd]  # zombies have no command line left


def end_marked(value, what, patience=10, name=MARK):
    """Once a rig is torn down: waits a little for what carries its mark to end (clients of a display
    that went away notice it a moment later), then ends what is left and fails, naming it."""
    deadline = time.monotonic() + patience
    while marked(name, value) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = marked(name, value)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if left:
        raise AssertionError(f"{what} left processes running: {left}")


def major_version(package):
    """The major version of the installed package (epoch dropped), or None when it is not installed."""
    found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                           text=True).stdout
    major = found.split(":")[-1].split(".")[0]
    return int(major) if major.isdigit() else None


def require_major_version(package, majors, what):
    """Skips the calling test class unless the installed package has one of these major versions: a
    rig that drives a desktop program through its scripting or settings interfaces knows only those."""
    found = major_version(package)
    if found not in majors:
        raise unittest.SkipTest(f"{what} is written for {package} {' or '.join(map(str, majors))}; "
                                f"this machine has {found or 'none'}")


def free_port():
    """A port that no other test process is handed and no client socket can take.

    It lies below the kernel's ephemeral range, so no sender's own end (the suites open thousands of
    connections at once) and no self-connect of a probe lands on it; a lock file held until this
    process ends keeps tests running in parallel off it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(v) for v in f.read().split())
    below, above = range(max(1024, low - 12000), low), range(high + 1, 65536)
    candidates = below if len(below) >= len(above) else above
    folder = os.path.join(tempfile.gettempdir(), "qzr-e2e-ports")
    os.makedirs(folder, exist_ok=True)
    rng = random.SystemRandom()
    for _ in range(1000):
        port = rng.choice(candidates)
        fd = os.open(os.path.join(folder, str(port)), os.O_CREAT | os.O_RDWR, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("0.0.0.0", port))
        except OSError:
            os.close(fd)
            continue
        _held_ports.append(fd)
        return port
    raise AssertionError("no free port for a test")


def tcp_rows(net="/proc/net"):
    """The rows of a network namespace's TCP tables, split into their fields (local and remote
    address, state, tx_queue:rx_queue, ..., inode)."""
    rows = []
    for table in ("tcp", "tcp6"):
        try:
            with open(os.path.join(net, table)) as f:
                rows += [row.split() for row in f.read().splitlines()[1:]]
        except OSError:
            continue
    return rows


LISTEN, TIME_WAIT = "0A", "06"


def listening_sockets(port, net="/proc/net"):
    """The sockets (as their fd links read) that listen on this TCP port in a network namespace."""
    return {f"socket:[{r[9]}]" for r in tcp_rows(net) if r[1].endswith(":%04X" % port) and r[3] == LISTEN}


def pending_signals(pid):
    """The signals sent to the process (or any of its threads) that none of them has taken yet."""
    pending = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("SigPnd:", "ShdPnd:")):
                        pending |= int(line.split()[1], 16)
        except OSError:
            pass  # the thread ended meanwhile
    return {signo for signo in range(1, 65) if pending >> (signo - 1) & 1}


_pidfd_getfd = None


def unread_descriptors(pid, kinds):
    """The process's descriptors of these kinds (how their links begin: "pipe:", "anon_inode:inotify")
    that hold something it has not read yet. A copy of each (pidfd_getfd) shares the open file, so a
    poll on the copy sees what the process would read."""
    global _pidfd_getfd
    if _pidfd_getfd is None:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        _pidfd_getfd = lambda pidfd, fd: libc.syscall(438, pidfd, fd, 0)  # SYS_pidfd_getfd
    found = []
    pidfd = os.pidfd_open(pid)
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if not link.startswith(kinds):
                continue
            copy = _pidfd_getfd(pidfd, int(fd))
            if copy < 0:
                continue  # closed meanwhile
            try:
                poller = select.poll()
                poller.register(copy, select.POLLIN)
                if poller.poll(0):
                    found.append(link)
            finally:
                os.close(copy)
    finally:
        os.close(pidfd)
    return found


def listening_processes(port):
    """Pids of the processes that hold a socket listening on this TCP port."""
    inodes = listening_sockets(port)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")) if inodes else ():
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") in inodes for fd in os.listdir(f"/proc/{pid}/fd")):
                found.append(int(pid))
        except OSError:
            pass
    return found


class Flood:
    """A sender writing numbered lines until stopped; remembers how many it wrote."""

    def __init__(self, receiver):
        self.sock = receiver.connect()
        self.stop = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while not self.stop.is_set():
                self.sock.sendall(b"".join(b"flood %06d\n" % (self.sent + i) for i in range(50)))
                self.sent += 50
        except OSError:
            pass  # the receiver went away mid-flood

    def finish(self):
        self.stop.set()
        self.thread.join(20)
        self.sock.close()


class PropertySpy:
    """A line for the property as it is now, then one for each change told from now on (xprop -spy),
    in order; each line is the value read when its change was told, so two quick changes may show
    the same value twice."""

    def __init__(self, env, window, prop):
        self.proc = subprocess.Popen(["xprop", "-spy", "-id", str(window), prop], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        wait_for(lambda: self.lines, what=f"{prop} as it is now")  # listening from here on

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def wait(self, predicate, timeout=10, what="a property change"):
        """Until predicate(the output lines so far) holds."""
        return wait_for(lambda: predicate(list(self.lines)), timeout, what=what)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(5)
        self.proc.stdout.close()


class XServer:
    """Xvfb on a display number of its own, with openbox so placement and stacking are real. With an
    xorg.conf, Xorg instead (as root: the dummy driver's monitors are RandR outputs that can be
    switched off, which Xvfb's one output cannot), logging into the given file."""

    def __init__(self, width=1024, height=768, dpi=96, window_manager=True, xorg_conf=None, xorg_log=None):
        self.mark = new_mark()
        r, w = os.pipe()
        if xorg_conf:
            command = ["Xorg", "-displayfd", str(w), "-config", xorg_conf, "-logfile", xorg_log, "-noreset",
                       "-nolisten", "tcp", "-dpi", str(dpi)]
        else:
            command = ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-dpi", str(dpi),
                       "-nolisten", "tcp", "-noreset"]
        self.proc = subprocess.Popen(
            command, pass_fds=(w,), env=dict(os.environ, **{MARK: self.mark}), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        self.display = f":{number}"
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in self.run("xprop", "-root"), what="openbox")
            # openbox names itself before its loop runs, and an event that comes in between can
            # wait unseen until the next one (a window's map request among them): it is ready once
            # it has done what it was asked, a switch to the second desktop and back.
            for desktop in (1, 0):
                wait_for(lambda: self._switched_to(desktop), step=0.1, what=f"openbox on desktop {desktop}")

    def _switched_to(self, desktop):
        self.run("xdotool", "set_desktop", str(desktop))
        return self.run("xprop", "-root", "_NET_CURRENT_DESKTOP").strip().endswith(f"= {desktop}")

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env[MARK] = self.mark
        return env

    def run(self, *args, check=False):
        p = subprocess.run(list(args), env=self.env(), capture_output=True, text=True)
        if check and p.returncode != 0:
            raise AssertionError(f"{args} failed: {p.stderr}")
        return p.stdout

    def geometry(self, wid):
        """(x, y, width, height) of a window on the root, in the screen's pixels, as xwininfo sees it."""
        out = self.run("xwininfo", "-id", str(wid))
        field = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def windows(self, name):
        out = self.run("xdotool", "search", "--name", name)
        return [int(x) for x in out.split()]

    def stop(self):
        for p in (self.wm, self.proc):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        end_marked(self.mark, f"the X server {self.display}")


class XServerCase(unittest.TestCase):
    """Tests of a class share one X server: starting Xvfb and openbox costs more than most tests."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()


class Receiver:
    """One copy of the program in a temporary folder, with settings and log beside it."""

    def __init__(self, xserver=None, settings=None, port=None, alsa_file=True):
        self.dir = tempfile.mkdtemp(prefix="qzr-e2e-")
        self.exe = os.path.join(self.dir, "qzr-signal-receiver")
        shutil.copy2(BINARY, self.exe)  # a copy, not a link: files are found beside the real path
        self.port = port if port is not None else free_port()
        self.xserver = xserver
        self.runtime = os.path.join(self.dir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.probe = os.path.join(self.dir, "probe")
        os.mkdir(self.probe)
        if settings is None:
            settings = f"[WinSock]\r\nport={self.port}\r\n"
        if settings is not False:
            with open(os.path.join(self.dir, "ustawienia.ini"), "w", newline="") as f:
                f.write(settings)
        self.tone_file = os.path.join(self.dir, "tones.raw")
        self.alsa_conf = None
        if alsa_file:
            self.alsa_conf = os.path.join(self.dir, "alsa.conf")
            with open(self.alsa_conf, "w") as f:
                f.write("pcm.!default {\n type file\n file \"%s\"\n format \"raw\"\n"
                        " slave { pcm { type null } }\n}\n" % self.tone_file)
        self.proc = None
        self.stderr_path = os.path.join(self.dir, "stderr.txt")

    @property
    def log_path(self):
        return os.path.join(self.dir, "Log.txt")

    def env(self, extra=None):
        env = dict(os.environ)
        if self.xserver:
            env["DISPLAY"] = self.xserver.display
        else:
            env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["HOME"] = self.dir
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["QZR_TEST_PROBE"] = self.probe
        # Sealed from the machine's session bus; and where dbus-x11 is installed, an unset address
        # would make the receiver start a bus of its own that outlives the test ("disabled:" is no
        # transport, so nothing is started). A test that wants a bus passes its address.
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        if self.alsa_conf:
            env["ALSA_CONFIG_PATH"] = self.alsa_conf
        if extra:
            env.update(extra)
        return env

    def start(self, *args, env=None, wait_listening=True):
        self.stderr = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen([self.exe, *args], cwd="/", env=self.env(env),
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.stderr.close()  # the child keeps its own copy
        if wait_listening:
            self.wait_listening()
        return self

    def run_second(self, *args, timeout=10):
        """Starts another copy from the same folder and returns its exit code."""
        p = subprocess.run([self.exe, *args], cwd="/", env=self.env(), capture_output=True, timeout=timeout)
        return p.returncode

    def listening(self):
        """True when this copy of the program listens on its port: a port that answers may belong to
        someone else, and then this copy is showing the bind failure instead."""
        return any(self._is_this_program(pid) for pid in listening_processes(self.port))

    def _is_this_program(self, pid):
        try:
            return os.readlink(f"/proc/{pid}/exe") == os.path.realpath(self.exe)
        except OSError:
            return False

    def wait_listening(self, timeout=10):
        wait_for(lambda: self.proc.poll() is not None or self.listening(), timeout, what="listening")
        if self.proc.poll() is not None:
            raise AssertionError(f"receiver ended with {self.proc.returncode}: {self.read_stderr()}")

    def net(self):
        """The receiver's network namespace, as /proc shows it."""
        return f"/proc/{self.proc.pid}/net"

    def unread(self, sock):
        """Bytes sent on this connection that the receiver has not read yet (None once it is gone)."""
        peer = ":%04X" % sock.getsockname()[1]
        for r in tcp_rows(self.net()):
            if r[1].endswith(":%04X" % self.port) and r[2].endswith(peer):
                return int(r[4].split(":")[1], 16)
        return None

    def wait_read(self, sock, timeout=10):
        """Until the receiver has read everything sent so far on this connection."""
        wait_for(lambda: self.unread(sock) == 0, timeout, step=0.005, what="the receiver to read what was sent")

    def sender_sockets(self):
        """The senders' connections that the receiver still holds open."""
        local = ":%04X" % self.port
        inodes = {f"socket:[{r[9]}]" for r in tcp_rows(self.net())
                  if r[1].endswith(local) and r[3] not in (LISTEN, TIME_WAIT)}
        held = []
        for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
            try:
                if os.readlink(f"/proc/{self.proc.pid}/fd/{fd}") in inodes:
                    held.append(int(fd))
            except OSError:
                pass
        return held

    def wait_senders_gone(self, timeout=10):
        """Until the receiver has closed every sender's connection: it closes one only once it has
        taken its end, so every line they sent has been handled by then."""
        wait_for(lambda: not self.sender_sockets(), timeout, what="the receiver to close every connection")

    def accept_queue(self):
        """Connections that wait in the listen queue for the receiver to accept them."""
        return sum(int(r[4].split(":")[1], 16) for r in tcp_rows(self.net())
                   if r[1].endswith(":%04X" % self.port) and r[3] == LISTEN)

    def wait_file_events_taken(self, timeout=10):
        """Until the receiver has read what the kernel told it of its log's file (a rename, an unlink)."""
        wait_for(lambda: not unread_descriptors(self.proc.pid, ("anon_inode:inotify",)), timeout, step=0.005,
                 what="the receiver to take its log's file events")

    def wait_signal_taken(self, signo, timeout=10):
        """Until the receiver has taken the signal: no thread has it pending, and its self-pipe, which
        a handled signal writes to, is read."""
        wait_for(lambda: signo not in pending_signals(self.proc.pid)
                 and not unread_descriptors(self.proc.pid, ("pipe:",)), timeout, step=0.005,
                 what=f"the receiver to take signal {signo}")

    def connect(self):
        try:
            return socket.create_connection(("127.0.0.1", self.port), timeout=10)
        except ConnectionRefusedError:
            # Say why nobody listens: a receiver that ended tells how, and what it wrote.
            if not self.proc:
                raise
            raise AssertionError(f"nothing listens on {self.port}; the receiver's exit: {self.proc.poll()}; "
                                 f"its standard error: {self.read_stderr()[-2000:]!r}") from None

    def send(self, data, close=True):
        s = self.connect()
        s.sendall(data)
        if close:
            s.close()
            return None
        return s

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_log(self, predicate, timeout=10, what="log"):
        return wait_for(lambda: predicate(self.log() or b""), timeout, what=what)

    def wait_log_endswith(self, tail, timeout=10):
        return self.wait_log(lambda b: b.endswith(tail), timeout, what=f"log ending with {tail!r}")

    def display(self):
        try:
            with open(os.path.join(self.probe, "display"), encoding="utf-8") as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def boxes(self):
        """(caption, text) of each box opened so far, and how many are open now."""
        try:
            with open(os.path.join(self.probe, "boxes"), encoding="utf-8") as f:
                lines = f.read().split("\n")[:-1]
        except FileNotFoundError:
            return [], 0
        opened = [tuple(l.split("\t", 2)[1:]) for l in lines if l.startswith("open\t")]
        closed = sum(1 for l in lines if l.startswith("closed\t"))
        return opened, len(opened) - closed

    def wait_boxes(self, count, timeout=10):
        return wait_for(lambda: len(self.boxes()[0]) >= count and self.boxes()[0], timeout,
                        what=f"{count} boxes")

    def dismiss_boxes(self, caption):
        """Presses OK on every box with this caption that is open now."""
        # Mapped windows only: Qt's hidden group leader carries the application title too, and
        # activating an unmapped window waits for xdotool's 15-second timeout.
        out = self.xserver.run("xdotool", "search", "--onlyvisible", "--name", caption)
        for wid in (int(x) for x in out.split()):
            self.xserver.run("xdotool", "windowactivate", "--sync", str(wid))
            self.xserver.run("xdotool", "key", "--window", str(wid), "Return")
        # The press above can leave Return down in the server; held, it auto-repeats into the
        # next box that takes the focus and closes it at once.
        self.xserver.run("xdotool", "keyup", "Return")

    def window_ids(self):
        return self.xserver.windows("Orvik Zarbelkinoth")

    def terminate(self, sig=signal.SIGTERM, timeout=10):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("receiver did not end")

    def read_stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def can_isolate_network():
    """True when this process may make network namespaces of its own (as root, say)."""
    try:
        return subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


SEND_STDIN = ("import socket, sys\n"
               "with socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10) as s:\n"
               "    s.sendall(sys.stdin.buffer.read())\n")


class IsolatedReceiver(Receiver):
    """A receiver alone in a network namespace of its own, so it keeps the default port 3356
    without meeting any other program of the machine. Senders reach it through run_inside().
    With `folder`, runs the program already there (an installed copy, `program` names the file to
    start) and keeps the test's own files (HOME, runtime dir, probe) in a scratch folder."""

    def __init__(self, folder=None, settings=None, xserver=None, program="qzr-signal-receiver",
                 alsa_file=True):
        super().__init__(xserver, settings=settings if folder is None else False, port=3356,
                         alsa_file=alsa_file)
        self.scratch = self.dir
        self.log_folder = self.dir
        if folder is not None:
            os.remove(self.exe)
            self.dir = self.log_folder = folder
        self.exe = os.path.join(self.dir, program)

    @property
    def log_path(self):
        return os.path.join(self.log_folder, "Log.txt")

    def env(self, extra=None):
        env = super().env()
        env["HOME"] = self.scratch
        if not self.xserver:
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.update(extra or {})
        return env

    def start(self, *args, env=None, wait_listening=True):
        self.stderr = open(self.stderr_path, "ab")
        ip = shutil.which("ip") or "/usr/sbin/ip"
        script = f"'{ip}' link set lo up && exec \"$0\" \"$@\""
        self.proc = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", script, self.exe, *args],
                                     cwd="/", env=self.env(env), stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)
        self.stderr.close()  # the child keeps its own copy
        if wait_listening:
            self.wait_listening()
        return self

    def _isolated(self):
        try:
            return os.readlink(f"/proc/{self.proc.pid}/ns/net") != os.readlink("/proc/self/ns/net")
        except OSError:
            return False

    def listening(self):
        if not self._isolated():
            return False
        # The namespace is the receiver's alone, so whatever listens in it is the receiver.
        return bool(listening_sockets(self.port, net=f"/proc/{self.proc.pid}/net"))

    def run_inside(self, args, **kwargs):
        """Runs a command (a sender) in the receiver's network namespace."""
        return subprocess.run(["nsenter", f"--net=/proc/{self.proc.pid}/ns/net", "--", *args], **kwargs)

    def connect(self):
        raise NotImplementedError("a socket of this process cannot reach the namespace; use send()")

    def send(self, data, close=True):
        assert close, "an isolated receiver is sent whole connections only"
        self.run_inside([sys.executable, "-c", SEND_STDIN, str(self.port)], input=data, check=True,
                        timeout=20)

    def cleanup(self):
        """Ends the process and removes the scratch folder; an adopted folder stays."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)


def socket_count(pid):
    """Sockets the process holds (files it opens for a moment do not count)."""
    fd_dir = f"/proc/{pid}/fd"
    count = 0
    for fd in os.listdir(fd_dir):
        try:
            count += os.readlink(os.path.join(fd_dir, fd)).startswith("socket:")
        except FileNotFoundError:
            pass
    return count


def open_accepted(receiver, count, batch=4):
    """Connections the receiver has accepted, opened a few at a time, each batch waiting until the
    receiver holds it: its tests count the receiver's sockets as they grow."""
    pid = receiver.proc.pid
    base = socket_count(pid)
    socks = []
    while len(socks) < count:
        for _ in range(min(batch, count - len(socks))):
            socks.append(receiver.connect())
        wait_for(lambda: socket_count(pid) - base >= len(socks), timeout=10, step=0.0005,
                 what="the receiver to accept")
    return socks


class BoxProbe:
    """Follows the receiver's box probe file as it grows: the boxes opened, how many are open now, and
    the most that were ever open at once. Reads only what was appended since the last look."""

    def __init__(self, receiver):
        self.path = os.path.join(receiver.probe, "boxes")
        self.offset = 0
        self.rest = b""
        self.opened = []
        self.closed = 0
        self.most_open = 0

    @property
    def open_now(self):
        return len(self.opened) - self.closed

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            fields = line.decode("utf-8").split("\t", 2)
            if fields[0] == "open":
                self.opened.append(tuple(fields[1:]))
                self.most_open = max(self.most_open, self.open_now)
            elif fields[0] == "closed":
                self.closed += 1
        return self


class BoxCloser:
    """Closes a receiver's boxes innermost first, the way each box's title-bar close button does
    (WM_DELETE_WINDOW), over one X connection of its own: fast enough for thousands of nested boxes.
    Needs the window manager, whose client list gives the boxes in the order they were mapped."""

    def __init__(self, xserver, receiver):
        import ctypes
        from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ubyte, c_ulong, c_void_p
        self.ct = ctypes
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = c_void_p
        x.XOpenDisplay.argtypes = [c_char_p]
        x.XDefaultRootWindow.restype = c_ulong
        x.XDefaultRootWindow.argtypes = [c_void_p]
        x.XInternAtom.restype = c_ulong
        x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
        x.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
                                         POINTER(c_ulong), POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong),
                                         POINTER(POINTER(c_ubyte))]
        x.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, c_void_p]
        x.XSync.argtypes = [c_void_p, c_int]
        x.XFree.argtypes = [c_void_p]
        x.XCloseDisplay.argtypes = [c_void_p]
        x.XSetErrorHandler.argtypes = [c_void_p]
        # A box can be gone by the time a request reaches it; such errors are expected.
        self.on_error = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self.on_error)
        self.dpy = x.XOpenDisplay(xserver.display.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open display {xserver.display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        atom = lambda name: x.XInternAtom(self.dpy, name, 0)
        self.client_list, self.wm_pid = atom(b"_NET_CLIENT_LIST"), atom(b"_NET_WM_PID")
        self.wm_protocols, self.wm_delete = atom(b"WM_PROTOCOLS"), atom(b"WM_DELETE_WINDOW")
        self.types = (POINTER, byref, c_int, c_long, c_ubyte, c_ulong, c_void_p)
        self.receiver = receiver
        self.main = set(receiver.window_ids()) if not receiver.proc or receiver.proc.poll() is None else set()
        self.pids = {}
        self.probe = BoxProbe(receiver)
        self.requests = 0

    def _cardinals(self, window, atom):
        POINTER, byref, c_int, c_long, c_ubyte, c_ulong, _ = self.types
        kind, fmt, n, after = c_ulong(), c_int(), c_ulong(), c_ulong()
        data = POINTER(c_ubyte)()
        if self.x.XGetWindowProperty(self.dpy, window, atom, 0, 1 << 16, 0, 0, byref(kind), byref(fmt),
                                     byref(n), byref(after), byref(data)) != 0 or not data:
            return []
        values = self.ct.cast(data, POINTER(c_ulong))
        out = [values[i] for i in range(n.value)]
        self.x.XFree(data)
        return out

    def boxes(self):
        """The receiver's open boxes, oldest first."""
        out = []
        for w in self._cardinals(self.root, self.client_list):
            if w in self.main:
                continue
            if w not in self.pids:
                self.pids[w] = (self._cardinals(w, self.wm_pid) or [None])[0]
            if self.pids[w] == self.receiver.proc.pid:
                out.append(w)
        return out

    def request_close(self, window):
        _, byref, c_int, c_long, _, c_ulong, c_void_p = self.types
        ct = self.ct

        class ClientMessage(ct.Structure):
            _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                        ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("l", c_long * 5)]

        class Event(ct.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", c_long * 24)]

        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.wm_protocols
        event.xclient.format = 32
        event.xclient.l[0] = self.wm_delete
        self.x.XSendEvent(self.dpy, window, 0, 0, byref(event))
        self.x.XSync(self.dpy, 0)
        self.requests += 1

    def close_one(self, patience=0.2):
        """Asks the innermost box to close; True once the window manager has seen it go. Only the
        innermost box listens, so when a newer box appears meanwhile the caller simply asks again."""
        boxes = self.boxes()
        if not boxes or len(boxes) < self.probe.update().open_now:
            return False  # a box the window manager has not taken in yet may be the innermost
        target = boxes[-1]
        self.request_close(target)
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            boxes = self.boxes()
            if target not in boxes:
                return True
            if boxes[-1] != target:
                return False
            time.sleep(0.0005)
        return False

    def close_all(self, finished=lambda probe: True, timeout=60):
        """Closes boxes as they come until finished(probe) holds and none is open."""
        deadline = time.monotonic() + timeout
        while not (finished(self.probe.update()) and self.probe.open_now == 0):
            if time.monotonic() > deadline:
                raise AssertionError(f"boxes still coming after {timeout} s: {len(self.probe.opened)} opened, "
                                     f"{self.probe.open_now} open")
            if self.receiver.proc.poll() is not None:
                raise AssertionError(f"receiver ended with {self.receiver.proc.returncode}")
            opened = len(self.probe.opened)
            if self.probe.open_now == 0 or not self.close_one():
                time.sleep(0.0005)
                continue
            # Closing a box lets the receiver read again, and the box that this brings usually
            # comes at once: asking the outer box to close before then would be wasted.
            settle = time.monotonic() + 0.02
            while len(self.probe.update().opened) == opened and time.monotonic() < settle:
                time.sleep(0.0005)
        return self.probe

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None
