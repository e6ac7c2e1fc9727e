"""End-to-end tests of the bridge on a headless sway, both browsers native
Wayland clients: following the source browser, writes read back with the
user's clipboard, primary selection and window focus kept, commits from
Firefox, and a browser killed in the middle of a session.

Chromium sends no key events over AT-SPI under Wayland: its commits are seen
only where the user names the keyboard's input devices
(ADDRESS_BRIDGE_INPUT_DEVICES). The headless compositor has no keyboard
device, so a FIFO stands in for one and the tests write the kernel's records
into it.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_wayland.ChromiumWaylandTest
"""

import os
import shutil
import struct
import tempfile
import time
import unittest

import harness
from suites import (QUIET, Committing, Following, KeepingSelections, KeysOnlyToTheField, PlainChromium, Session,
                    Writing, WritingWhatWasAsked, word)

# The kernel's names (linux/input-event-codes.h).
EV_SYN, EV_KEY, SYN_REPORT = 0, 1, 0
KEY_ENTER, KEY_KPENTER = 28, 96
PRESS, RELEASE, REPEAT = 1, 0, 2
DEVICES = "ADDRESS_BRIDGE_INPUT_DEVICES"


class FifoKeyboard:
    """A FIFO in place of a keyboard's event device: `press` writes the records the kernel gives for
    a key (struct input_event: time, type, code, value), each packet closed by a SYN_REPORT. Its write
    end is held open from before the bridge starts until after it ends: the end of the file would
    remove the device."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="address-bridge-keyboard-")
        self.path = os.path.join(self.dir, "event-keyboard")
        os.mkfifo(self.path, 0o600)
        self.fd = os.open(self.path, os.O_RDWR)

    def send(self, code, value):
        os.write(self.fd, struct.pack("@llHHi", 0, 0, EV_KEY, code, value) +
                 struct.pack("@llHHi", 0, 0, EV_SYN, SYN_REPORT, 0))

    def unplug(self):
        """The writer goes: the bridge reads the end of the file, as a keyboard unplugged."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def close(self):
        self.unplug()
        shutil.rmtree(self.dir, ignore_errors=True)


class DeviceCommitting:
    """Commits from the keyboard's input device, with the bridge started with ADDRESS_BRIDGE_INPUT_DEVICES."""

    def device_bridge(self, devices):
        """Replaces the test's bridge with one that reads keys from `devices`; a keyboard made
        here is closed after the bridge."""
        self.assertEqual(self.bridge.close(), 0)
        self.bridge = harness.Bridge(self.desktop, self.pid, env={DEVICES: devices})

    def keyboard(self):
        keyboard = FifoKeyboard()
        self.addCleanup(keyboard.close)  # cleanups run after tearDown, which ends the bridge
        return keyboard

    def type_into_field(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        self.desktop.type(text)
        self.wait_typed(text)
        return text

    def assert_no_commit(self, mark):
        time.sleep(QUIET)
        self.assertEqual(self.bridge.since(mark, "addressCommit"), [])

    def test_return_and_keypad_enter_from_the_input_device_commit_once_each(self):
        keyboard = self.keyboard()
        self.device_bridge(keyboard.path)
        text = self.type_into_field()
        for code in (KEY_ENTER, KEY_KPENTER):
            with self.subTest(key=code):
                mark = self.bridge.mark()
                keyboard.send(code, PRESS)
                commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
                self.assertEqual(commit["value"], text)
                keyboard.send(code, RELEASE)
                time.sleep(QUIET)
                self.assertEqual(len(self.bridge.since(mark, "addressCommit")), 1)
        # The key held down: the kernel's repeats are no commits.
        mark = self.bridge.mark()
        keyboard.send(KEY_ENTER, REPEAT)
        keyboard.send(KEY_ENTER, REPEAT)
        self.assert_no_commit(mark)
        # Return with the page focused is not the address field's. The key comes a moment after the
        # click, as a person's does: a browser answers a question about the field's focus at once but
        # sends the event that tells the bridge on its own time (Firefox fires its accessibility events
        # at its next refresh). On GNOME Shell a Return sent as soon as Firefox's field read unfocused
        # was taken as a commit once in a CI run, most likely before that event was out.
        self.desktop.focus_page(self.pid)
        time.sleep(QUIET)
        mark = self.bridge.mark()
        keyboard.send(KEY_ENTER, PRESS)
        self.assert_no_commit(mark)
        self.assertEqual(self.bridge.error_output(), "")


class WaylandClipboard:
    """The user's clipboard, primary selection and window focus around a write, read and offered by
    other programs, as the desktop's harness has them (wl-clipboard and selection_owner, or on GNOME
    the tests' extension and RemoteDesktop sessions)."""

    def copy(self, kind, text):
        """Another program copies `text` to `kind` and serves it until another program takes it, as
        wl-copy does. (wl-copy itself finds no primary selection on KWin 5.27 until a program has set
        one: KWin announces none while it is empty.)"""
        owner = self.desktop.own_selection(kind, [("text/plain;charset=utf-8", text.encode())])
        self.addCleanup(shutil.rmtree, owner.folder, True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.kill)

    def test_clipboard_primary_and_window_focus_are_kept(self):
        clipboard = "user clipboard ✓ %s" % word()
        primary = "user primary %s" % word()
        self.copy("clipboard", clipboard)
        self.copy("primary", primary)
        # The user works in the other browser while this one is written.
        self.desktop.focus_window(self.other_pid)
        focused = self.desktop.focused_window()
        self.assertEqual(focused, self.desktop.window_id_of(self.other_pid))
        self.assert_written(self.pid, "example.org/%s" % word())
        self.assertEqual(self.desktop.selection("clipboard", "text/plain;charset=utf-8"), clipboard.encode())
        self.assertEqual(self.desktop.selection("primary", "text/plain;charset=utf-8"), primary.encode())
        self.assertEqual(self.desktop.focused_window(), focused)
        self.assertTrue(harness.frame_active(self.other_pid))


    def test_a_clipboard_in_several_types_is_given_back_whole(self):
        # Another program owns the clipboard with several types at once, as a
        # copy from a browser or an office program does.
        content = [
            ("text/html", ("<b>rich ✓ %s</b>" % word()).encode()),
            ("text/plain;charset=utf-8", ("rich ✓ %s" % word()).encode()),
            ("image/png", os.urandom(300000)),
            ("application/x-private-format", bytes(range(256)) * 4),
        ]
        owner = self.desktop.own_selection("clipboard", content, until_taken=False)
        try:
            self.assert_written(self.pid, "example.org/%s" % word())
        finally:
            owner.stdin.close()
            owner.wait(timeout=10)
            owner.stdout.close()
            shutil.rmtree(owner.folder, ignore_errors=True)
        # The program that copied has ended; the clipboard holds what it held.
        self.assertEqual(self.desktop.selection_types("clipboard"), [mime for mime, _ in content])
        for mime, data in content:
            self.assertEqual(self.desktop.selection("clipboard", mime), data, mime)


class WaylandSuite(WaylandClipboard, Session, Following, Writing, DeviceCommitting, KeepingSelections,
                   WritingWhatWasAsked, KeysOnlyToTheField):
    desktop_class = harness.WaylandDesktop
    desktop_name = "wayland"
    # sway has no grab: the focused window is read just before each key,
    # which goes out on the bridge's own virtual keyboard right after the
    # answer, so a switch that falls in those microseconds lets one chord's
    # two key-downs through (never seen since the keys stopped starting a
    # wtype process each). A paste (Control+V's two key-downs and the
    # paste) counts three and fails the test.
    keys_in_flight = 2


class ChromiumWaylandTest(WaylandSuite, PlainChromium, unittest.TestCase):
    browser = "chromium"
    other = "firefox"
    # Chromium sends no key events over AT-SPI here (see the module's text).
    chromium_commits = False


class RegistryKeysBesideDevices(DeviceCommitting):
    """Where the browser's keys reach the registry (Firefox): keys from a device are not counted twice,
    and the registry's keys count again once no device is read."""

    def test_with_an_input_device_keys_are_not_taken_from_the_registry_too(self):
        # wtype's virtual keyboard does not pass through the kernel: its Return reaches the registry
        # only, which the bridge does not listen to while it reads a device (or a real key would
        # count twice).
        self.device_bridge(self.keyboard().path)
        self.type_into_field()
        mark = self.bridge.mark()
        self.desktop.key("Return")
        self.assert_no_commit(mark)

    def test_when_every_input_device_has_gone_keys_come_from_the_registry(self):
        keyboard = self.keyboard()
        self.device_bridge(keyboard.path)
        keyboard.unplug()
        harness.wait_until(lambda: "every input device has gone" in self.bridge.error_output(), 10,
                           "the bridge to say the device has gone")
        text = self.type_into_field()
        mark = self.bridge.mark()
        self.desktop.key("Return")
        commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
        self.assertEqual(commit["value"], text)
        self.assertEqual(len(self.bridge.error_output().splitlines()), 1)

    def test_when_no_input_device_opens_keys_come_from_the_registry(self):
        self.device_bridge(os.path.join(tempfile.gettempdir(), "address-bridge-no-such-device"))
        lines = self.bridge.error_output().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("no input device could be opened", lines[0])
        text = self.type_into_field()
        mark = self.bridge.mark()
        self.desktop.key("Return")
        commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
        self.assertEqual(commit["value"], text)


class FirefoxWaylandTest(WaylandSuite, RegistryKeysBesideDevices, Committing, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
