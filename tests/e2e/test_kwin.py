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

import unittest

import harness
from suites import (Committing, Following, KeepingSelections, KeysOnlyToTheField, PlainChromium, Session, Writing,
                    WritingWhatWasAsked)
from test_wayland import DeviceCommitting, RegistryKeysBesideDevices, WaylandClipboard


class KWinSuite(WaylandClipboard, Session, Following, Writing, DeviceCommitting, KeepingSelections,
                WritingWhatWasAsked, KeysOnlyToTheField):
    desktop_class = harness.KWinDesktop
    desktop_name = "kwin"
    # KWin has no way to send a key only while a window has the keyboard:
    # the bridge asks which one has it before each key and waits until KWin
    # has taken the key before the next, so the key events of one chord
    # (Control and V) may still reach a window the user switches to.
    keys_in_flight = 2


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
