"""End-to-end tests of the installed bridge on a headless GNOME Shell, both
browsers native Wayland clients: following the source browser, writes read
back with the user's clipboard, primary selection and window focus kept,
commits from Firefox, a browser killed in the middle of a session, and a
write refused while the bridge's shell extension is off. The tests' keys
and clicks go through mutter's RemoteDesktop session that the desktop holds
(tests/e2e/gnome_input.py), their view of windows and selections through
their own shell extension (tests/e2e/gnome_extension).

As on sway and KWin, Chromium sends no key events over AT-SPI under Wayland:
its commits are seen only from the keyboard's input devices
(ADDRESS_BRIDGE_INPUT_DEVICES), here a FIFO standing in for one.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_gnome.ChromiumGnomeTest
"""

import subprocess
import time
import unittest

import harness
from suites import (Committing, Following, KeepingSelections, KeysOnlyToTheField, PlainChromium, Session, Writing,
                    WritingWhatWasAsked, type_followed, word)
from test_wayland import DeviceCommitting, RegistryKeysBesideDevices, WaylandClipboard

REFUSED = "Unable to update target browser address bar"

# A program that asks the bridge's extension to keep the primary selection,
# as a write does, says whether it was kept whole, then gives it back when a
# line arrives on its standard input (or never, when it is killed first).
PRIMARY_SAVER = """
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(method, reply=None):
    return bus.call_sync("org.gnome.Shell", "/org/addressbridge/GnomeShell", "org.addressbridge.GnomeShell",
                         method, None, GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                         10000, None)
print("whole" if call("SavePrimary", "(b)").unpack()[0] else "not whole", flush=True)
sys.stdin.readline()
call("GivePrimaryBack")
print("given back", flush=True)
"""


class BridgeExtension:
    """The bridge's shell extension, which GNOME Shell needs to tell which window has the keyboard and
    to make one active: without it a write fails and the bridge says once on standard error how to
    enable it; following goes on; enabled again, the same bridge writes."""

    def test_a_write_fails_while_the_extension_is_off_and_succeeds_once_it_is_enabled(self):
        self.desktop.set_bridge_extension(False)
        self.addCleanup(self.desktop.set_bridge_extension, True)
        bridge = harness.Bridge(self.desktop, self.pid)
        try:
            for pid in (self.pid, self.other_pid):
                before = harness.address_text(pid)
                result, _ = bridge.set(pid, "example.org/%s" % word())
                self.assertEqual(result["message"], REFUSED)
                self.assertEqual(harness.address_text(pid), before)
            lines = bridge.error_output().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("gnome-extensions enable address-bridge@addressbridge", lines[0])
            type_followed(self.desktop, bridge, self.pid)
            self.desktop.set_bridge_extension(True)
            self.assert_written(self.other_pid, "example.org/%s" % word(), bridge=bridge)
            self.assertEqual(len(bridge.error_output().splitlines()), 1)
        except AssertionError:
            bridge.print_trace(self)
            raise
        finally:
            self.assertEqual(bridge.close(), 0)

    def test_the_extension_gives_the_primary_selection_back_after_a_browser_took_it(self):
        # The write selects the field's text through AT-SPI, which took
        # neither browser's primary selection here; Control+A, its fallback,
        # makes Chromium take it. The extension keeps it in the shell from
        # the write's start and owns it again with its text when the write
        # gives it back, or when the bridge leaves the bus without doing so.
        chromium = self.desktop.pids["chromium"]
        for ending in ("given back", "killed"):
            with self.subTest(ending=ending):
                text = ("the user's primary %s" % word()).encode()
                owner = self.desktop.own_selection("primary", [("text/plain;charset=utf-8", text)])
                self.addCleanup(owner.wait, 10)
                self.addCleanup(owner.kill)
                saver = subprocess.Popen(["/usr/bin/python3", "-c", PRIMARY_SAVER], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, env=self.desktop.env, text=True)
                self.addCleanup(saver.wait, 10)
                self.addCleanup(saver.kill)
                self.assertEqual(saver.stdout.readline().strip(), "whole")
                self.desktop.focus_address_bar(chromium)
                self.desktop.type(word())
                self.desktop.key("ctrl+a")
                harness.wait_until(
                    lambda: self.desktop.selection("primary", "text/plain;charset=utf-8") not in (None, text), 10,
                    "Chromium to take the primary selection")
                if ending == "given back":
                    saver.stdin.write("\n")
                    saver.stdin.flush()
                    self.assertEqual(saver.stdout.readline().strip(), "given back")
                else:
                    saver.kill()
                harness.wait_until(lambda: self.desktop.selection("primary", "text/plain;charset=utf-8") == text,
                                   10, "the primary selection given back")


class GnomeSuite(WaylandClipboard, Session, Following, Writing, DeviceCommitting, KeepingSelections,
                 WritingWhatWasAsked, KeysOnlyToTheField, BridgeExtension):
    desktop_class = harness.GnomeDesktop
    desktop_name = "gnome"
    # GNOME Shell has no way to send a key only while a window has the
    # keyboard: the bridge asks the shell which one has it before each key,
    # and mutter hands a key to the window that has the keyboard some 13 ms
    # after the call that sent it, so one chord on its way (Control and V)
    # may still reach a window the user switches to, and the paste it makes
    # there with it (seen: "keys 3"). That paste gets an empty clipboard:
    # the bridge gives the value only while the target has the keyboard
    # (the suite checks that nothing of it reached the page).
    keys_in_flight = 3
    # Whether a write takes the primary selection here depends on how the
    # browser selects the field's text (a write to Chromium left it with the
    # test's program, Chromium's Control+A takes it; the bridge's extension
    # gives it back): its program is not required to have ended, what the
    # user has afterwards is checked all the same.
    write_takes_primary = False

    def test_the_question_whether_the_bridge_still_owns_the_clipboard_waits_for_a_copy_the_shell_is_taking(self):
        # The shell takes a copy on its main thread. Before the bridge gives
        # the user's clipboard back, it asks whether its session still owns
        # the clipboard: a copy the shell is taking at that moment must be in
        # the answer, or the give-back, taken after the copy, would put the
        # saved clipboard over the one the user has just copied.
        tool = subprocess.Popen([harness.test_tool("gnome_clipboard", "GNOME_CLIPBOARD"), "the value"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.desktop.env)
        try:
            self.assertEqual(tool.stdout.readline().strip(), "ready")

            def owns():
                tool.stdin.write("\n")
                tool.stdin.flush()
                return tool.stdout.readline().strip()

            self.assertEqual(owns(), "1")
            # The user copies while the shell's main thread is held 800 ms,
            # in the same turn of its main loop; the question comes 250 ms in.
            self.desktop.tests_call("HoldThenCopy", harness.GLib.Variant("(us)", (800, "copied by the user")))
            time.sleep(0.25)
            self.assertEqual(owns(), "0")
            self.assertEqual(self.desktop.selection("clipboard", "text/plain;charset=utf-8"), b"copied by the user")
        finally:
            tool.stdin.close()
            tool.wait(10)


class ChromiumGnomeTest(GnomeSuite, PlainChromium, unittest.TestCase):
    browser = "chromium"
    other = "firefox"
    # Chromium sends no key events over AT-SPI here (see the module's text).
    chromium_commits = False


class FirefoxGnomeTest(GnomeSuite, RegistryKeysBesideDevices, Committing, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
