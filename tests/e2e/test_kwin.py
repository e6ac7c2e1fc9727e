"""End-to-end tests of the installed bridge on a headless KWin, both browsers
native Wayland clients: following the source browser, writes read back with
the user's clipboard, primary selection and window focus kept, commits from
Firefox, and a browser killed in the middle of a session. Keys come from
KWin's fake input (tests/e2e/kwin_keys), which KWin grants the bridge
through the .desktop file its installation puts beside it.

As on sway, Chromium sends no key events over AT-SPI under Wayland: its
commits are seen only from the keyboard's input devices
(ADDRESS_BRIDGE_INPUT_DEVICES), here a FIFO standing in for one.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_kwin.ChromiumKWinTest
"""

import subprocess
import threading
import time
import unittest

import harness
from suites import (Committing, Following, KeepingSelections, KeysOnlyToTheField, PlainChromium, Session, Writing,
                    WritingWhatWasAsked)
from test_wayland import DeviceCommitting, RegistryKeysBesideDevices, WaylandClipboard


class KWinSuite(WaylandClipboard, Session, Following, Writing, DeviceCommitting, KeepingSelections,
                WritingWhatWasAsked, KeysOnlyToTheField):
    desktop_class = harness.KWinDesktop
    desktop_name = "kwin"
    # KWin's fake input sends the paste's keys only, no text.
    types_text = False
    # KWin has no way to send a key only while a window has the keyboard:
    # the bridge asks KWin's main thread which one has it before each key
    # (about 0.3 ms before KWin takes the key) and waits until KWin has
    # taken the key before the next, so one chord on its way (Control and
    # V) may still reach a window the user switches to, and the paste it
    # makes there with it. That paste gets an empty clipboard: the bridge
    # gives the value only while KWin says the target has the keyboard (the
    # suite checks that nothing of it reached the page; with the check
    # before each key removed, "keys 3 text 0" in 4 runs of 4, with that
    # one removed too, the whole value reached the page in 3 of 4).
    keys_in_flight = 3

    def test_the_question_which_window_has_the_keyboard_waits_for_a_switch_kwin_is_making(self):
        # KWin carries out a switch on its main thread; while that thread is
        # busy, a key the bridge sends waits and is taken after the switch.
        # The bridge's question before each key must therefore wait too, and
        # its answer name the window that has the keyboard once it is done.
        self.desktop.focus_window(self.pid)
        tool = subprocess.Popen([harness.test_tool("kwin_active", "KWIN_ACTIVE")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=self.desktop.env)
        try:
            self.assertEqual(tool.stdout.readline().strip(), "ready")
            tool.stdin.write("\n")
            tool.stdin.flush()
            self.assertEqual(tool.stdout.readline().strip(), str(self.pid))
            # The user's switch, with KWin's main thread held 800 ms before it.
            switch = threading.Thread(target=self.desktop.kwin.activate, args=(self.other_pid,),
                                      kwargs={"hold_ms": 800})
            switch.start()
            # Well inside the hold: with a hold of 300 ms the answer to a
            # question asked 100 ms in came 306-309 ms after the call, so the
            # hold began within 9 ms of it; 250 ms leaves room for a loaded
            # machine, and the answer (at about 800 ms) stays within the
            # bridge's 1 s limit for a call to KWin.
            time.sleep(0.25)
            tool.stdin.write("\n")
            tool.stdin.flush()
            answer = tool.stdout.readline().strip()
            switch.join()
            self.assertEqual(answer, str(self.other_pid))
        finally:
            tool.stdin.close()
            tool.wait(10)
            self.desktop.focus_window(self.pid)


class ChromiumKWinTest(KWinSuite, PlainChromium, unittest.TestCase):
    browser = "chromium"
    other = "firefox"
    # Chromium sends no key events over AT-SPI here (see the module's text).
    chromium_commits = False


class FirefoxKWinTest(KWinSuite, RegistryKeysBesideDevices, Committing, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
