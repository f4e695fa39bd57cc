# SPDX-License-Identifier: MIT
"""The senders' guide in the README and its pages of details, run as written: its examples against
the real program on the default port, its log and settings samples against what the program really
writes and reads, and the way the window draws what UTF-8 and Windows-1250 senders write."""
import os
import re
import sys
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
SETTINGS = os.path.join(ROOT, "packaging", "ustawienia.ini")
RECORD_LINES = ["Zamówienie 17 opłacone", "Razem: 250,00 zł"]  # the text lines every example sends
HEADER = re.compile(rb"Zapis z ([1-9]|[12][0-9]|3[01])\.([1-9]|1[0-2])\.[0-9]{4} "
                    rb"godz\. ([0-9]|1[0-9]|2[0-3]):([0-9]|[1-5][0-9]):([0-9]|[1-5][0-9])(?=\r\n)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


GUIDE_PAGES = ["README.md", "docs/senders.md", "docs/settings.md"]  # the guide, its details, the settings


def readme_blocks():
    """The fenced code blocks of the README and the guide's pages of details: (language, text)."""
    return [block for page in GUIDE_PAGES
            for block in re.findall(r"^```(\w*)\n(.*?)^```$", read(os.path.join(ROOT, page)), re.M | re.S)]


def without_spdx(text):
    return "".join(line for line in text.splitlines(True) if "SPDX-License-Identifier" not in line)


def record_pattern(separator=b"=" * 45):
    """A record as the examples write it: separator, header, the two text lines, CR LF ends."""
    lines = [re.escape(separator), HEADER.pattern] + [re.escape(l.encode()) for l in RECORD_LINES]
    return re.compile(b"".join(l + b"\r\n" for l in lines) + b"\\Z")


class GuideExamples(unittest.TestCase):
    """Each example sender of the guide, run unchanged against the program on port 3356."""

    EXAMPLES = [  # name, file in examples/, command, README block language
        ("shell", "send.sh", ["sh"], "sh"),
        ("python", "send.py", [sys.executable], "python"),
        ("php", "send.php", ["php"], "php"),
    ]

    @classmethod
    def setUpClass(cls):
        if not harness.can_isolate_network():
            raise unittest.SkipTest("needs a network namespace of its own (run as root) to use port 3356")
        # The installed example settings: the examples only work if they really give port 3356.
        cls.receiver = harness.IsolatedReceiver(settings=read(SETTINGS))
        cls.receiver.start("background")

    @classmethod
    def tearDownClass(cls):
        cls.receiver.terminate()
        cls.receiver.cleanup()

    def tones_bytes(self):
        try:
            return os.path.getsize(self.receiver.tone_file)
        except FileNotFoundError:
            return 0

    def test_readme_shows_each_example_as_it_is_in_examples(self):
        blocks = readme_blocks()
        for name, file, _, language in self.EXAMPLES:
            with self.subTest(name):
                text = without_spdx(read(os.path.join(ROOT, "examples", file)))
                self.assertIn((language, text), blocks)

    def test_each_example_logs_its_record_and_sounds_its_tone(self):
        for name, file, command, _ in self.EXAMPLES:
            with self.subTest(name):
                before = len(self.receiver.log() or b"")
                tones = self.tones_bytes()
                sent = self.receiver.run_inside(command + [os.path.join("examples", file)], cwd=ROOT,
                                                capture_output=True, timeout=20)
                self.assertEqual(sent.returncode, 0, sent.stderr.decode(errors="replace"))
                # The previous example's record ends the same way: wait for this one's bytes.
                tail = RECORD_LINES[-1].encode() + b"\r\n"
                self.receiver.wait_log(lambda log: log[before:].endswith(tail), what="the example's record")
                self.assertRegex(self.receiver.log()[before:], record_pattern())
                # The tone line was taken as a tone (it is neither shown nor logged).
                harness.wait_for(lambda: self.tones_bytes() > tones, what="the example's tone")
                harness.wait_for(lambda: self.receiver.display() == RECORD_LINES + [""],
                                 what="the record in the window")

    def test_readme_log_sample_is_what_the_shell_example_writes(self):
        samples = [text for lang, text in readme_blocks() if text.startswith("=" * 45 + "\n")]
        self.assertEqual(len(samples), 1, "one log sample in the README")
        sample = samples[0].encode().replace(b"\n", b"\r\n")
        self.assertRegex(sample, record_pattern(), "the sample is a record of the examples")
        before = len(self.receiver.log() or b"")
        self.receiver.run_inside(["sh", os.path.join(ROOT, "examples", "send.sh")], check=True, timeout=20)
        self.receiver.wait_log_endswith(RECORD_LINES[-1].encode() + b"\r\n")
        written = self.receiver.log()[before:]
        self.assertEqual(HEADER.sub(b"<header>", written), HEADER.sub(b"<header>", sample))

    def test_readme_settings_sample_is_the_installed_example(self):
        self.assertIn(("ini", without_spdx(read(SETTINGS))), readme_blocks())


class ReadableText(unittest.TestCase):
    """Modern (UTF-8) and legacy (Windows-1250) senders both read well in the window and in the
    invalid-data box, while the log keeps their bytes exactly."""

    @classmethod
    def setUpClass(cls):
        cls.x = harness.XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.receiver = harness.Receiver(self.x)
        self.addCleanup(self.receiver.cleanup)
        self.receiver.start()

    def test_text_lines_in_either_encoding_are_drawn_as_written(self):
        rows = [  # name, bytes sent, row drawn
            ("utf-8", "Zażółć gęślą jaźń: 17 €".encode("utf-8"), "Zażółć gęślą jaźń: 17 €"),
            ("windows-1250", "Zażółć gęślą jaźń: 17 €".encode("cp1250"), "Zażółć gęślą jaźń: 17 €"),
            ("ascii", b"Order 17 paid", "Order 17 paid"),
            ("broken utf-8 is windows-1250", b"caf\xc3 \xb3adnie", "cafĂ ładnie"),
        ]
        self.receiver.send(b"".join(sent + b"\n" for _, sent, _ in rows))
        self.receiver.wait_log_endswith(rows[-1][1] + b"\r\n")
        self.assertEqual(self.receiver.log(), b"".join(sent + b"\r\n" for _, sent, _ in rows))
        harness.wait_for(lambda: len(self.receiver.display()) == len(rows) + 1, what="rows")
        for (name, _, drawn), shown in zip(rows, self.receiver.display()):
            with self.subTest(name):
                self.assertEqual(shown, drawn)

    def test_invalid_data_box_draws_the_line_in_either_encoding(self):
        rows = [  # name, tone line sent, box text
            ("utf-8", "<dzwiek=głośno>".encode("utf-8"), "Nieprawidłowe dane: <dzwiek=głośno>"),
            ("windows-1250", "<dzwiek=głośno>".encode("cp1250"), "Nieprawidłowe dane: <dzwiek=głośno>"),
            # The guide's CR LF pitfall: the CR stays in the line and spoils the value.
            ("cr lf", b"<dzwiek=440>\r", "Nieprawidłowe dane: <dzwiek=440>"),
        ]
        # One box at a time: each is read, then closed, before the next line is sent.
        for count, (name, sent, text) in enumerate(rows, 1):
            with self.subTest(name):
                self.receiver.send(sent + b"\n")
                opened = self.receiver.wait_boxes(count)
                self.assertEqual(opened[-1], ("Nieprawidłowe dane", text))

                def closed():
                    self.receiver.dismiss_boxes("Nieprawidłowe dane")
                    return self.receiver.boxes()[1] == 0
                harness.wait_for(closed, what="the box to close")
        self.receiver.send(b"after the boxes\n")
        self.receiver.wait_log_endswith(b"after the boxes\r\n")
        self.assertEqual(self.receiver.log(), b"after the boxes\r\n", "tone lines are never logged")


if __name__ == "__main__":
    unittest.main()
