"""End-to-end tests of the bridge on a headless sway, both browsers native
Wayland clients: following the source browser, writes read back with the
user's clipboard, primary selection and window focus kept, commits from
Firefox, and a browser killed in the middle of a session.

Chromium sends no key events over AT-SPI under Wayland: its commits are not
seen there, and no test expects them.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_wayland.ChromiumWaylandTest
"""

import subprocess
import unittest

import harness
from suites import Committing, Following, Session, Writing, word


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


class WaylandSuite(Session, Following, Writing):
    desktop_class = harness.WaylandDesktop
    desktop_name = "wayland"
    # A second Chromium on this compositor exits by itself shortly after its
    # start: the browser killed is one more Firefox in both suites.
    doomed_browser = "firefox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.selections = WaylandSelections(cls.desktop)

    # --- what belongs to the user -------------------------------------------------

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


class ChromiumWaylandTest(WaylandSuite, unittest.TestCase):
    browser = "chromium"
    other = "firefox"


class FirefoxWaylandTest(WaylandSuite, Committing, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
