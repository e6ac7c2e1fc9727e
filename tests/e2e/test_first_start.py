"""A user's first start: accessibility is off on the desktop, and a browser
already runs. The bridge switches accessibility on and ends with status 3
(permissionRequired); the browser that ran before never joins the
accessibility bus (the bridge, started again, says so on standard error and
answers commands for it), and a browser started afterwards, as a user starts
it, is followed and written.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_first_start
"""

import subprocess
import unittest

import harness
from suites import type_followed, word


def accessibility_enabled(env):
    out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"],
                         capture_output=True, text=True, env=env, timeout=10, check=True)
    return out.stdout.split()[-1] == "true"


class FirstStartTest(unittest.TestCase):

    def setUp(self):
        self.desktop = harness.Desktop("first-start", browsers="none", accessibility="off")
        self.addCleanup(self.desktop.stop)

    def test_accessibility_switched_on_then_a_browser_started_afterwards_is_followed(self):
        early = self.desktop.start_browser("chromium")
        self.addCleanup(self.desktop.kill, early)
        self.assertFalse(accessibility_enabled(self.desktop.env))

        first = subprocess.run([harness.bridge_executable(), "--source-pid=%d" % early], input=b"",
                               capture_output=True, env=self.desktop.env, timeout=30)
        self.assertEqual((first.returncode, first.stdout), (3, b'{"type":"permissionRequired"}\n'))
        self.assertTrue(accessibility_enabled(self.desktop.env))

        # The browser that ran before stays off the bus: the bridge runs, says
        # so once, and answers every command for it.
        bridge = harness.Bridge(self.desktop, early)
        try:
            for _ in range(2):
                result, _ = bridge.set(early, "example.org/%s" % word())
                self.assertEqual((result["ok"], result["message"]),
                                 (False, "Target browser address bar is unavailable"))
            lines = bridge.error_output().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("process %d runs but is not on the accessibility bus" % early, lines[0])
            self.assertIn("start it again", lines[0])
        finally:
            self.assertEqual(bridge.close(), 0)

        # A browser started now joins the bus, and a bridge follows it.
        late = self.desktop.start_browser("chromium")
        harness.keep_plain(late)
        self.addCleanup(self.desktop.kill, late)
        harness.wait_until(lambda: self.desktop.browser_started(late), 60, "the new Chromium on the bus")
        bridge = harness.Bridge(self.desktop, late)
        try:
            type_followed(self.desktop, bridge, late)
            value = "example.org/%s" % word()
            result, _ = bridge.set(late, value)
            self.assertTrue(result["ok"], result)
            self.assertEqual(harness.address_text(late), value)
            self.assertEqual(bridge.error_output(), "")
        finally:
            self.assertEqual(bridge.close(), 0)


if __name__ == "__main__":
    unittest.main()
