"""End-to-end tests of the bridge on a headless sway, both browsers native
Wayland clients: following the source browser, writes read back with the
user's clipboard, primary selection and window focus kept, commits from
Firefox, and a browser killed in the middle of a session.

Chromium sends no key events over AT-SPI under Wayland: its commits are not
seen there, and no test expects them.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_wayland.ChromiumWaylandTest
"""

import random
import string
import subprocess
import time
import unittest

import harness

QUIET = 1.0
LONGEST = ("https://example.org/" + "aé中😀" * 40000)[:131072]


def word():
    """A fresh lowercase word no history entry starts with (no autocompletion)."""
    return "q" + "".join(random.choice(string.ascii_lowercase) for _ in range(7))


class WaylandSelections:
    """The compositor's clipboard and primary selection, through wl-clipboard (another client, as a
    user's programs are)."""

    def __init__(self, desktop):
        self.env = desktop.env

    def offer(self, primary, data, mime):
        subprocess.run(["wl-copy", *(["--primary"] if primary else []), "--type", mime], input=data, check=True,
                       env=self.env, timeout=10)

    def get(self, primary, mime):
        out = subprocess.run(["wl-paste", *(["--primary"] if primary else []), "--no-newline", "--type", mime],
                             capture_output=True, env=self.env, timeout=10)
        return out.stdout if out.returncode == 0 else None


class WaylandSuite:
    browser = None
    other = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.WaylandDesktop("wayland-" + cls.browser)
        cls.pid = cls.desktop.pids[cls.browser]
        cls.other_pid = cls.desktop.pids[cls.other]
        cls.selections = WaylandSelections(cls.desktop)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        for pid in (self.pid, self.other_pid):
            self.desktop.blank_page(pid)
        self.bridge = harness.Bridge(self.desktop, self.pid)

    def tearDown(self):
        self.assertTrue(self.bridge.alive(), "the bridge ended during the test")
        self.assertEqual(self.bridge.close(), 0)
        for line in self.bridge.raw:
            self.assertTrue(line.startswith("{") and line.endswith("}\n"), line)

    def wait_typed(self, text, since=0, bridge=None):
        bridge = bridge or self.bridge
        try:
            return bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == text, 10, since)
        except AssertionError as failure:
            raise AssertionError("%s; typed %r, the field shows %r" % (failure, text, harness.address_text(self.pid)))

    def assert_written(self, pid, value, bridge=None):
        result, seconds = (bridge or self.bridge).set(pid, value, timeout=60)
        self.assertEqual(result, {"type": "commandResult", "id": result["id"], "ok": True, "message": ""})
        self.assertEqual(harness.address_text(pid), value)
        time.sleep(QUIET)
        self.assertEqual(harness.address_text(pid), value)
        return seconds

    # --- following the source browser -------------------------------------------

    def test_typing_reports_each_text_once(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        mark = self.bridge.mark()
        self.desktop.type(text)
        self.wait_typed(text, mark)
        time.sleep(QUIET)
        values = [e["value"] for e in self.bridge.since(mark, "addressInput")]
        prefixes = [text[:n] for n in range(1, len(text) + 1)]
        reported = [v for v in values if v in prefixes]
        self.assertEqual(reported, sorted(set(reported), key=len))
        self.assertEqual(values[-1], text)
        for a, b in zip(values, values[1:]):
            self.assertNotEqual(a, b, "repeated addressInput %r" % a)

    def test_focus_away_and_back_reports_the_text_again(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        self.desktop.type(text)
        self.wait_typed(text)
        self.desktop.focus_page(self.pid)
        mark = self.bridge.mark()
        self.desktop.focus_address_bar(self.pid)
        back = self.bridge.wait_for(lambda e: e["type"] == "addressInput", 10, mark)
        self.assertEqual(back["value"], harness.address_text(self.pid))

    # --- writes -------------------------------------------------------------------

    def test_values_of_every_length_are_written_and_read_back(self):
        values = {
            "20": ("example.org/ü" + word())[:20],
            "2000": ("https://bücher.example/中文?q=😀&" + "ab€" * 700)[:2000],
            "131072": LONGEST,
        }
        for name, value in values.items():
            for pid in (self.pid, self.other_pid):
                with self.subTest(length=name, pid=pid):
                    self.assert_written(pid, value)

    def test_spaces_and_script_schemes_a_paste_would_lose_are_kept(self):
        self.assert_written(self.pid, "  javascript:%s  " % word())

    def test_clipboard_primary_and_window_focus_are_kept(self):
        clipboard = "user clipboard ✓ %s" % word()
        primary = "user primary %s" % word()
        self.selections.offer(False, clipboard.encode(), "text/plain;charset=utf-8")
        self.selections.offer(True, primary.encode(), "text/plain;charset=utf-8")
        # The user works in the other browser while this one is written.
        self.desktop.focus_window(self.other_pid)
        focused = self.desktop.focused_window()
        self.assertEqual(focused, self.desktop.window_id_of(self.other_pid))
        self.assert_written(self.pid, "example.org/%s" % word())
        self.assertEqual(self.selections.get(False, "text/plain;charset=utf-8"), clipboard.encode())
        self.assertEqual(self.selections.get(True, "text/plain;charset=utf-8"), primary.encode())
        self.assertEqual(self.desktop.focused_window(), focused)
        self.assertTrue(harness.frame_active(self.other_pid))

    def test_source_browser_killed_the_bridge_goes_on(self):
        # The source is one more Firefox in both suites: a second Chromium on this
        # compositor exits by itself shortly after its start.
        doomed = self.desktop.start_browser("firefox")
        bridge = harness.Bridge(self.desktop, doomed)
        try:
            self.desktop.focus_address_bar(doomed)
            text = word()
            self.desktop.type(text)
            bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == text, 10)
            self.desktop.kill(doomed)
            result, _ = bridge.set(doomed, "example.com")
            self.assertEqual(result["message"], "Target browser address bar is unavailable")
            self.assert_written(self.pid, "example.com/%s" % word(), bridge=bridge)
            self.assertTrue(bridge.alive())
        finally:
            self.assertEqual(bridge.close(), 0)


class ChromiumWaylandTest(WaylandSuite, unittest.TestCase):
    browser = "chromium"
    other = "firefox"


class FirefoxWaylandTest(WaylandSuite, unittest.TestCase):
    browser = "firefox"
    other = "chromium"

    def test_return_and_keypad_enter_commit_once_each(self):
        for key in ("Return", "KP_Enter"):
            with self.subTest(key=key):
                self.desktop.focus_address_bar(self.pid)
                text = word()
                self.desktop.type(text)
                self.wait_typed(text)
                mark = self.bridge.mark()
                self.desktop.key(key)
                commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
                self.assertEqual(commit["value"], text)
                time.sleep(QUIET)
                self.assertEqual(len(self.bridge.since(mark, "addressCommit")), 1)


if __name__ == "__main__":
    unittest.main()
