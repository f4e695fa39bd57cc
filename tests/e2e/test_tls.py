# SPDX-License-Identifier: MIT
"""Senders over TLS with the clients senders use (openssl s_client, Python's ssl, PHP's streams,
socat, ncat), each showing a certificate of its own and checking the desk's: the pinned one's lines
are logged byte for byte; a sender with another certificate or none, plaintext to the TLS port and
TLS to the plain port do nothing harmful; and a TLS setting that cannot be met keeps every port shut."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import harness

PATIENCE = 30
LINE = "Zamówienie 17 opłacone"


def make_certificate(folder, name):
    """A sender's certificate and key, as the senders' guide makes them; returns (cert, key, fingerprint)."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "3650", "-subj", "/CN=" + name, "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    printed = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert], check=True,
                             capture_output=True, text=True).stdout
    return cert, key, printed.strip().split("=", 1)[1]


def listening(port):
    return bool(harness.listening_sockets(port))


class OverTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in ("openssl", "socat", "ncat", "php"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh tests)")
        cls.keys = tempfile.mkdtemp(prefix="qzr-tls-keys-")
        cls.cert, cls.key, cls.pin = make_certificate(cls.keys, "sklep")
        cls.other_cert, cls.other_key, _ = make_certificate(cls.keys, "obcy")
        cls.tls_port = harness.free_port()
        cls.receiver = harness.Receiver(settings=None)
        with open(os.path.join(cls.receiver.dir, "ustawienia.ini"), "w", newline="") as f:
            f.write(f"[WinSock]\r\nport={cls.receiver.port}\r\n[TLS]\r\nport={cls.tls_port}\r\nnadawcy={cls.pin}\r\n")
        cls.receiver.start("background", env={"QT_QPA_PLATFORM": "offscreen"})
        harness.wait_for(lambda: listening(cls.tls_port), timeout=PATIENCE, what="the TLS port")
        cls.desk_cert = os.path.join(cls.receiver.dir, "certyfikat.pem")

    @classmethod
    def tearDownClass(cls):
        cls.receiver.cleanup()
        shutil.rmtree(cls.keys, ignore_errors=True)

    def logged(self, line):
        self.receiver.wait_log(lambda b: (line + "\r\n").encode() in b, timeout=PATIENCE, what=repr(line))

    def not_logged(self, line):
        # A line after it, on the plain port, is the sign that the receiver has read what came before.
        self.markers = getattr(self, "markers", 0) + 1
        marker = f"marker {self.markers}"
        subprocess.run(["nc", "-N", "127.0.0.1", str(self.receiver.port)], input=(marker + "\n").encode(),
                       check=True, timeout=PATIENCE)
        self.logged(marker)
        self.assertNotIn(line.encode(), self.receiver.log())

    def client(self, command, line, **kw):
        return subprocess.run(command, input=(line + "\n").encode(), capture_output=True, timeout=PATIENCE, **kw)

    def python_client(self, line, cert=None, key=None):
        script = """
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
if sys.argv[3]:
    context.load_cert_chain(sys.argv[3], sys.argv[4])
with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as raw:
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.sendall(sys.stdin.buffer.read())
"""
        return self.client(["python3", "-c", script, str(self.tls_port), self.desk_cert, cert or "", key or ""], line)

    def test_1_each_client_with_the_pinned_certificate_is_logged_byte_for_byte(self):
        fingerprint = self.receiver.read_stderr()
        desk_pin = subprocess.run([self.receiver.exe, "--fingerprint"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        self.assertIn(desk_pin, fingerprint, "told on standard error at the start")
        php = """
$context = stream_context_create(['ssl' => [
    'peer_fingerprint' => ['sha256' => str_replace(':', '', $argv[2])],
    'verify_peer' => false, 'verify_peer_name' => false,
    'local_cert' => $argv[3], 'local_pk' => $argv[4]]]);
$s = stream_socket_client('tls://127.0.0.1:' . $argv[1], $errno, $error, 10, STREAM_CLIENT_CONNECT, $context);
if (!$s) { fwrite(STDERR, "$error\\n"); exit(1); }
fwrite($s, stream_get_contents(STDIN));
fclose($s);
"""
        clients = {
            "openssl": ["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}", "-quiet", "-no_ign_eof",
                        "-CAfile", self.desk_cert, "-verify_return_error", "-cert", self.cert, "-key", self.key],
            "php": ["php", "-r", php, "--", str(self.tls_port), desk_pin, self.cert, self.key],
            "socat": ["socat", "-", f"OPENSSL:127.0.0.1:{self.tls_port},cafile={self.desk_cert},"
                                   f"commonname=localhost,cert={self.cert},key={self.key}"],
            "ncat": ["ncat", "--ssl", "--ssl-verify", "--ssl-trustfile", self.desk_cert, "--ssl-cert", self.cert,
                     "--ssl-key", self.key, "localhost", str(self.tls_port)],
        }
        for name, command in clients.items():
            with self.subTest(client=name):
                line = f"{LINE} ({name})"
                p = self.client(command, line)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.logged(line)
        with self.subTest(client="python"):
            p = self.python_client(f"{LINE} (python)", self.cert, self.key)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.logged(f"{LINE} (python)")

    def test_2_another_certificate_none_and_plaintext_are_refused(self):
        self.python_client("from a stranger", self.other_cert, self.other_key)
        self.not_logged("from a stranger")
        self.python_client("from nobody")
        self.not_logged("from nobody")
        subprocess.run(["nc", "-N", "127.0.0.1", str(self.tls_port)], input=b"plaintext\n", timeout=PATIENCE)
        self.not_logged("plaintext")
        refusals = self.receiver.read_stderr()
        self.assertRegex(refusals, r"refused a TLS connection from 127\.0\.0\.1: its certificate is not among tls "
                                   r"nadawcy; the certificate it showed: [0-9A-F:]{95}")

    def test_3_tls_to_the_plain_port_leaves_the_receiver_serving(self):
        # Its handshake's bytes are bytes like any other there; nothing answers, and the client gives up
        # after a wait of its own, which is what is tried here.
        script = """
import socket, ssl, sys
raw = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
try:
    ssl.create_default_context().wrap_socket(raw, server_hostname="localhost")
except (TimeoutError, socket.timeout):
    sys.exit(3)
"""
        p = subprocess.run(["python3", "-c", script, str(self.receiver.port)], capture_output=True, timeout=PATIENCE)
        self.assertEqual(p.returncode, 3, p.stderr)
        p = self.python_client(f"{LINE} (after TLS on the plain port)", self.cert, self.key)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.logged(f"{LINE} (after TLS on the plain port)")

    def test_9_sigterm_ends_it_with_the_log_complete(self):
        with socket.create_connection(("127.0.0.1", self.tls_port)) as idle:
            # An open connection in its handshake does not hold the end back.
            self.receiver.proc.send_signal(signal.SIGTERM)
            self.assertEqual(self.receiver.wait(PATIENCE), 0)
        self.assertTrue(self.receiver.log().endswith(f"{LINE} (after TLS on the plain port)\r\n".encode()))


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M).group(1))


@unittest.skipIf(os.environ.get("QZR_SANITIZED") == "1",
                 "memory bounds mean nothing under ASan, whose quarantine and shadow memory inflate RSS")
class TenThousandOpen(unittest.TestCase):
    def test_ten_thousand_idle_tls_connections_stay_within_150_mib(self):
        import resource
        import ssl
        count = 10000
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < count + 500:
            self.skipTest(f"the descriptor limit ({hard}) is below {count} connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        tls_port = harness.free_port()
        r = harness.Receiver(settings=None)
        self.addCleanup(r.cleanup)
        with open(os.path.join(r.dir, "ustawienia.ini"), "w", newline="") as f:
            f.write(f"[WinSock]\r\nport={r.port}\r\n[TLS]\r\nport={tls_port}\r\n")
        r.start("background", env={"QT_QPA_PLATFORM": "offscreen"})
        harness.wait_for(lambda: listening(tls_port), timeout=PATIENCE, what="the TLS port")
        before = status_kib(r.proc.pid, "VmRSS")
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        open_ones = []
        for _ in range(count):
            raw = socket.create_connection(("127.0.0.1", tls_port))
            open_ones.append(context.wrap_socket(raw))
        # Every one admitted and idle: a line through each shows the receiver's side of its handshake
        # is over too (under load it lags behind the client's).
        for i, s in enumerate(open_ones):
            s.sendall(b"line %d\n" % i)
        r.wait_log(lambda b: b.count(b"\r\n") >= count, timeout=PATIENCE * 4, what="a line from each")
        peak = (status_kib(r.proc.pid, "VmHWM") - before) / 1024
        per = (status_kib(r.proc.pid, "VmRSS") - before) * 1024 / count
        print(f"\n{count:,} idle TLS connections: peak +{peak:.1f} MiB, {per / 1024:.1f} KiB each while idle",
              flush=True)
        self.assertLess(status_kib(r.proc.pid, "VmHWM") / 1024, 150)
        # Then each starts a record of the largest size and sends half of it (by hand, under the TLS
        # layer): held like unfinished lines, within their budget; past it, a connection is closed.
        half = bytes([23, 3, 3, 0x40, 0x00]) + os.urandom(8000)
        for s in open_ones:
            with socket.socket(fileno=os.dup(s.fileno())) as raw:
                raw.sendall(half)
        harness.wait_for(lambda: "would pass the budget" in r.read_stderr(), timeout=PATIENCE * 2,
                         what="a connection closed past the budget")
        peak_with_records = status_kib(r.proc.pid, "VmHWM") / 1024
        print(f"half a record on each: peak {peak_with_records:.1f} MiB", flush=True)
        self.assertLess(peak_with_records, 150)
        fresh = context.wrap_socket(socket.create_connection(("127.0.0.1", tls_port)))
        fresh.sendall(b"still served\n")
        fresh.close()
        r.wait_log(lambda b: b.endswith(b"still served\r\n"), timeout=PATIENCE, what="a new sender's line")
        for s in open_ones:
            s.close()
        self.assertEqual(r.terminate(timeout=PATIENCE * 2), 0)


class Fingerprint(unittest.TestCase):
    def test_without_a_certificate_it_says_so_makes_nothing_and_ends_with_1(self):
        r = harness.Receiver(None)
        self.addCleanup(r.cleanup)
        before = sorted(os.listdir(r.dir))
        p = subprocess.run([r.exe, "--fingerprint"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertIn("certyfikat.pem", p.stderr)
        self.assertIn("[TLS] port", p.stderr)
        self.assertEqual(sorted(os.listdir(r.dir)), before)


class FailsClosed(unittest.TestCase):
    def test_a_tls_setting_that_cannot_be_met_keeps_every_port_shut(self):
        for name, tls in [("a malformed pin", "nadawcy=5B:1F\r\n"), ("a key of another certificate", "")]:
            with self.subTest(name):
                tls_port = harness.free_port()
                r = harness.Receiver(settings=None)
                try:
                    with open(os.path.join(r.dir, "ustawienia.ini"), "w", newline="") as f:
                        f.write(f"[WinSock]\r\nport={r.port}\r\n[TLS]\r\nport={tls_port}\r\n{tls}")
                    if not tls:
                        folder = tempfile.mkdtemp()
                        cert, _, _ = make_certificate(folder, "desk")
                        _, key, _ = make_certificate(folder, "other")
                        shutil.copy(cert, os.path.join(r.dir, "certyfikat.pem"))
                        shutil.copy(key, os.path.join(r.dir, "klucz.pem"))
                        shutil.rmtree(folder)
                    r.start("background", env={"QT_QPA_PLATFORM": "offscreen"}, wait_listening=False)
                    opened = harness.wait_for(lambda: r.boxes()[0], timeout=PATIENCE, what="the box")
                    print(name, opened)
                    self.assertFalse(listening(r.port) or listening(tls_port))
                finally:
                    r.cleanup()


if __name__ == "__main__":
    unittest.main()


class GuideExamplesOverTls(unittest.TestCase):
    """The senders' guide's TLS examples, run unchanged in a folder of their own on port 3357 against
    a desk alone in a network namespace, each showing the certificate that the guide's script makes
    and that the desk pins; and shown in the guide as they are in examples/tls."""

    FOLDER = os.path.join(os.path.dirname(__file__), "../../examples/tls")
    EXAMPLES = [  # file, command, the guide's block language
        ("send-openssl.sh", ["sh"], "sh"), ("send-socat.sh", ["sh"], "sh"), ("send-ncat.sh", ["sh"], "sh"),
        ("send.py", ["python3"], "python"), ("send.php", ["php"], "php"),
    ]

    @classmethod
    def setUpClass(cls):
        if not harness.can_isolate_network():
            raise unittest.SkipTest("needs a network namespace of its own (run as root) to use port 3357")
        for program in ("openssl", "socat", "ncat", "php"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh tests)")
        cls.sender = tempfile.mkdtemp(prefix="qzr-tls-sender-")
        made = subprocess.run(["sh", os.path.join(cls.FOLDER, "make-sender-certificate.sh")], cwd=cls.sender,
                              capture_output=True, text=True, check=True)
        pin = made.stdout.strip().split("=", 1)[1]
        cls.key_mode = os.stat(os.path.join(cls.sender, "sender.key")).st_mode & 0o777
        cls.receiver = harness.IsolatedReceiver(
            settings=f"[WinSock]\r\nport=3356\r\n[TLS]\r\nport=3357\r\nnadawcy={pin}\r\n")
        cls.receiver.start("background")
        harness.wait_for(lambda: listening_in(cls.receiver, 3357), timeout=PATIENCE, what="the TLS port")
        shutil.copy(os.path.join(cls.receiver.dir, "certyfikat.pem"), os.path.join(cls.sender, "desk.pem"))
        desk_pin = subprocess.run([cls.receiver.exe, "--fingerprint"], capture_output=True, text=True,
                                  check=True).stdout
        with open(os.path.join(cls.sender, "desk-fingerprint.txt"), "w") as f:
            f.write(desk_pin)

    @classmethod
    def tearDownClass(cls):
        cls.receiver.terminate()
        cls.receiver.cleanup()
        shutil.rmtree(cls.sender, ignore_errors=True)

    def test_the_sender_key_is_its_owners_alone(self):
        self.assertEqual(self.key_mode, 0o600)

    def test_each_example_logs_its_record(self):
        record = re.compile(rb"={45}\r\nZapis z [^\r]*\r\n" + "Zamówienie 17 opłacone\r\nRazem: 250,00 zł\r\n".encode()
                            + rb"\Z")
        for file, command, _ in self.EXAMPLES:
            with self.subTest(example=file):
                before = self.receiver.log() or b""
                p = self.receiver.run_inside([*command, os.path.join(self.FOLDER, file)], cwd=self.sender,
                                             capture_output=True, timeout=PATIENCE)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.receiver.wait_log(lambda b: record.search(b[len(before):]) is not None, timeout=PATIENCE,
                                       what=f"the record of {file}")

    def test_the_guide_shows_each_example_as_it_is(self):
        with open(os.path.join(os.path.dirname(__file__), "../../docs/senders.md"), encoding="utf-8") as f:
            blocks = re.findall(r"^```(\w*)\n(.*?)^```$", f.read(), re.M | re.S)
        for file, _, language in self.EXAMPLES + [("make-sender-certificate.sh", None, "sh")]:
            with self.subTest(example=file):
                with open(os.path.join(self.FOLDER, file), encoding="utf-8") as f:
                    text = "".join(l for l in f.read().splitlines(True) if "SPDX-License-Identifier" not in l)
                self.assertIn((language, text), blocks)


def listening_in(receiver, port):
    return bool(harness.listening_sockets(port, receiver.net()))
