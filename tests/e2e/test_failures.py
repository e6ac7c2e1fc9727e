"""Real failures under a running bridge: a target browser killed, the
accessibility registry stopped (and started again by the bus on the next
call), the accessibility bus gone, the X server gone. Each test gets a desktop of its own, since
it breaks it, and runs in a Python process of its own (ctest runs them so),
since libatspi stays connected to the first desktop's bus. The bridge must stay up, answer every command with a catalogue
line, and print nothing but protocol lines (Bridge.close() checks every
line); where the failure can heal, it must follow the source browser again."""

import subprocess
import time
import unittest

import harness
from suites import word


class FailuresTest(unittest.TestCase):
    browser = "chromium"

    def setUp(self):
        self.desktop = harness.Desktop("failures")
        self.addCleanup(self.desktop.stop)
        self.pid = self.desktop.pids[self.browser]
        self.desktop.blank_page(self.pid)
        self.bridge = harness.Bridge(self.desktop, self.pid)

    def tearDown(self):
        if harness.test_failed(self):
            self.bridge.print_trace(self)
        alive = self.bridge.alive()
        self.assertEqual(self.bridge.close(), 0)
        self.assertTrue(alive, "the bridge ended during the test")

    def stop_service(self, name):
        subprocess.run([harness.ENV_SCRIPT, "kill", name, "--dir", self.desktop.dir], check=True,
                       capture_output=True)

    def typed_is_followed(self, timeout=20):
        mark = self.bridge.mark()
        self.desktop.focus_address_bar(self.pid)
        text = word()
        self.desktop.type(text)
        return self.bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == text, timeout, mark)

    def test_target_browser_killed_is_unavailable(self):
        target = self.desktop.start_browser("chromium")
        harness.wait_until(lambda: harness.address_field(target) is not None, 30, "the target's address bar")
        value = "example.com/%s" % word()
        result, _ = self.bridge.set(target, value)
        self.assertTrue(result["ok"], result)
        self.desktop.kill(target)
        for _ in range(3):
            result, _ = self.bridge.set(target, value)
            self.assertEqual((result["ok"], result["message"]), (False, "Target browser address bar is unavailable"))
        self.typed_is_followed()

    def test_registry_stopped_and_started_again(self):
        self.typed_is_followed()
        self.stop_service("registry")
        # Without the registry no application can be looked up: the command is
        # answered all the same. The bus starts the registry again on demand.
        result, _ = self.bridge.set(self.pid, "example.com/%s" % word())
        self.assertIn(result["message"], ("", "Target browser address bar is unavailable"))
        # Once it is back, typing is followed and writes work again.
        deadline = time.monotonic() + 60
        while True:
            try:
                self.typed_is_followed(10)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        value = "example.com/%s" % word()
        result, _ = self.bridge.set(self.pid, value)
        self.assertTrue(result["ok"], result)

    def test_accessibility_bus_gone(self):
        self.typed_is_followed()
        self.stop_service("a11y-bus")
        # Nothing can be reached any more: every command is answered, as
        # unavailable, and the bridge stays up until its input ends.
        for _ in range(3):
            result, _ = self.bridge.set(self.pid, "example.com/%s" % word(), timeout=30)
            self.assertEqual((result["ok"], result["message"]), (False, "Target browser address bar is unavailable"))

    def test_x_server_gone(self):
        self.typed_is_followed()
        self.stop_service("xvfb")
        # The browsers and the registry end with their X server, and every
        # registry the bus starts again ends at once. Commands are answered
        # all the same, promptly, for as long as the host sends them.
        for _ in range(4):
            started = time.monotonic()
            result, _ = self.bridge.set(self.pid, "example.com/%s" % word(), timeout=30)
            self.assertEqual((result["ok"], result["message"]), (False, "Target browser address bar is unavailable"))
            self.assertLess(time.monotonic() - started, 10, "the answer waited for the registry")
            time.sleep(2)


if __name__ == "__main__":
    unittest.main()
