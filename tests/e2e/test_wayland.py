"""End-to-end tests of the bridge on a headless sway, both browsers native
Wayland clients: following the source browser, writes read back with the
user's clipboard, primary selection and window focus kept, commits from
Firefox, and a browser killed in the middle of a session.

Chromium sends no key events over AT-SPI under Wayland: its commits are not
seen there, and no test expects them.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_wayland.ChromiumWaylandTest
"""

import os
import subprocess
import tempfile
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


    def test_a_clipboard_in_several_types_is_given_back_whole(self):
        # Another program owns the clipboard with several types at once, as a
        # copy from a browser or an office program does.
        owner_tool = os.environ.get("SELECTION_OWNER") or os.path.join(
            os.path.dirname(os.path.abspath(os.environ["ADDRESS_BRIDGE"])), "tests", "e2e", "selection_owner")
        self.assertTrue(os.access(owner_tool, os.X_OK), "selection_owner not built: %s" % owner_tool)
        content = [
            ("text/html", ("<b>rich ✓ %s</b>" % word()).encode()),
            ("text/plain;charset=utf-8", ("rich ✓ %s" % word()).encode()),
            ("image/png", os.urandom(300000)),
            ("application/x-private-format", bytes(range(256)) * 4),
        ]
        with tempfile.TemporaryDirectory() as folder:
            args = [owner_tool]
            for i, (mime, data) in enumerate(content):
                path = os.path.join(folder, str(i))
                with open(path, "wb") as f:
                    f.write(data)
                args += [mime, path]
            owner = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.desktop.env)
            try:
                self.assertEqual(owner.stdout.readline(), b"ready\n")
                self.assert_written(self.pid, "example.org/%s" % word())
            finally:
                owner.stdin.close()
                owner.wait(timeout=10)
                owner.stdout.close()
        # The program that copied has ended; the clipboard holds what it held.
        listing = subprocess.run(["wl-paste", "--list-types"], capture_output=True, env=self.desktop.env, timeout=10)
        self.assertEqual(listing.stdout.decode().split(), [mime for mime, _ in content])
        for mime, data in content:
            self.assertEqual(self.selections.get(False, mime), data, mime)


class ChromiumWaylandTest(WaylandSuite, unittest.TestCase):
    browser = "chromium"
    other = "firefox"


class FirefoxWaylandTest(WaylandSuite, Committing, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
