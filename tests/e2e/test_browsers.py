"""End-to-end behaviour of address-bridge on a real Chromium and Firefox ESR.

Run one browser's suite with, for example:
  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_browsers.ChromiumTest
"""

import os
import signal
import subprocess
import sys
import time
import unittest

import harness
from suites import QUIET, Committing, Following, PlainChromium, Session, word


class BrowserSuite(Session, Following, Committing):
    desktop_name = "browsers"

    def test_typing_while_the_committed_page_loads_is_followed(self):
        # Return loads a page, and the address bar gets the keyboard back while
        # it loads. Firefox then reports focus on the loading page (its "Try
        # Again" button) after the address field got it, and that page keeps
        # its own FOCUSED element while the field has the keyboard.
        for pause in (0, 0.1, 0.2, 0, 0.1, 0.2):
            # Firefox puts the loading page's address back into the field when
            # the page commits: a second word typed right after Return (pause
            # 0) is replaced then and never shows. Such a round is played again
            # a little later (at most three times).
            for attempt in range(3):
                self.desktop.focus_address_bar(self.pid)
                self.desktop.type(word())
                self.desktop.key("Return")
                time.sleep(pause + 0.1 * attempt)
                self.desktop.key("ctrl+l")
                second = word()
                self.desktop.type(second)
                try:
                    harness.wait_until(lambda: second in (harness.address_text(self.pid) or ""), 5,
                                       "the second word in the field")
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
            # The browser may mix both words while the page loads: what counts
            # is that the last text reported is the one the field shows.
            self.wait_reported_as_shown(second)

    def wait_reported_as_shown(self, typed):
        deadline = time.monotonic() + 10
        while True:
            inputs = self.typed_inputs(0)
            shown = harness.address_text(self.pid)
            if typed in shown and inputs and inputs[-1] == shown:
                return
            if time.monotonic() > deadline:
                self.fail("typed %r; the field shows %r, the last text reported is %r" % (typed, shown, inputs[-1:]))
            time.sleep(0.05)

    def test_holding_return_commits_once(self):
        # Return in an empty address field loads nothing, so focus stays in the
        # field while the key repeats: only the auto-repeat rule keeps the
        # repeated presses from committing.
        # Firefox once moved focus to the page during the hold (a CI run): the
        # repeats then went untested, and the round is played again, at most
        # three times in all.
        for attempt in range(3):
            self.desktop.focus_address_bar(self.pid)
            mark = self.bridge.mark()
            self.desktop.type(word())
            self.desktop.key("ctrl+a", "BackSpace")
            self.wait_typed("", mark)
            mark = self.bridge.mark()
            # Held past the keyboard's auto-repeat delay (660 ms): the browser
            # receives a stream of repeated presses.
            self.desktop.xdotool("keydown", "Return")
            time.sleep(1.5)
            self.desktop.xdotool("keyup", "Return")
            commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
            self.assertEqual(commit["value"], "")
            time.sleep(QUIET)
            if harness.field_focused(self.pid):
                break
            self.assertLess(attempt, 2, "focus left the address field each time: the repeats went untested")
        self.assertEqual(len(self.bridge.since(mark, "addressCommit")), 1)

    def test_no_commit_while_the_source_window_is_not_active(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        self.desktop.type(text)
        self.wait_typed(text)
        # The other browser gets the keys, and reports them to the registry.
        self.desktop.focus_address_bar(self.other_pid)
        mark = self.bridge.mark()
        self.desktop.type(word())
        self.desktop.key("Return")
        time.sleep(QUIET + 1.0)
        self.assertEqual(self.bridge.since(mark, "addressCommit"), [])
        self.assertFalse(harness.frame_active(self.pid))

    # --- writing ---------------------------------------------------------------

    def test_set_writes_the_address_bar(self):
        self.assert_written(self.pid, "https://example.org/path?q=%s" % word(), "%s-set.png" % self.browser)

    def test_set_writes_characters_off_the_keyboard_map(self):
        self.assert_written(self.pid, "https://bücher.example/中文?emoji=😀&x=É", "%s-set-unicode.png" % self.browser)

    def test_set_writes_another_browser(self):
        self.assert_written(self.other_pid, "example.net/%s" % word(), "%s-set-other.png" % self.other)

    def completing_browser(self):
        """A browser that completes typed addresses from its history."""
        return self.pid

    def test_set_removes_the_completion_the_browser_adds(self):
        # A browser completes a typed prefix of an address it has visited and
        # selects the completion; the address bar must still end up holding
        # the value exactly as sent.
        pid = self.completing_browser()
        with harness.LocalSite() as site:
            url = site.url("completion-target.html")
            for _ in range(2):  # typed and visited twice: a strong candidate for completion
                self.desktop.focus_address_bar(pid)
                self.desktop.type(url)
                self.desktop.key("Return")
                harness.wait_until(lambda: any(t.startswith(site.TITLE) for t in harness.window_titles(pid)), 10,
                                   "the page loaded")
            prefix = url.split("://", 1)[1][:-len("target.html")]
            # The premise: typing the prefix makes the browser show more than was
            # typed. Firefox records visits in its history database a little
            # later, so the prefix is typed again until the completion shows.
            completed = lambda: (harness.address_text(pid) or "").startswith(prefix + "target")
            for attempt in range(6):
                self.desktop.focus_address_bar(pid)
                self.desktop.type(prefix)
                try:
                    harness.wait_until(completed, 5, "the browser completing %r" % prefix)
                    break
                except AssertionError:
                    if attempt == 5:
                        raise
            self.desktop.focus_page(pid)
            # A completion can arrive after the answer: once the browser has
            # gone quiet, the field must still hold exactly the value.
            self.assert_written(pid, prefix, "%s-set-completed.png" % self.browser)

    def test_set_to_a_process_that_is_not_a_browser_is_unavailable(self):
        for pid in (self.bridge.process.pid, 1, 32767):
            with self.subTest(pid=pid):
                result, _ = self.bridge.set(pid, "example.com")
                self.assertEqual(result["ok"], False)
                self.assertEqual(result["message"], "Target browser address bar is unavailable")


class ChromiumTest(BrowserSuite, PlainChromium, unittest.TestCase):
    browser = "chromium"
    other = "firefox"

    def test_a_window_without_an_address_field_is_answered_after_a_second_look_and_a_signal_ends_the_look(self):
        # A program with a window and no toolbar: the bridge looks at it again
        # for a while, as at a browser rebuilding its window, then answers;
        # the next command is carried out. A signal while it looks ends the
        # looking: the command is answered, then the process ends by the
        # signal.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plain_window.py")
        window = subprocess.Popen([sys.executable, script], env=self.desktop.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(window.wait)
        self.addCleanup(window.kill)
        self.assertEqual(window.stdout.readline().strip(), "shown")
        harness.wait_until(lambda: harness.window_titles(window.pid) == ["Not a browser"], 20,
                           "the program's window on the bus")
        result, _ = self.bridge.set(window.pid, "example.org")
        self.assertEqual((result["ok"], result["message"]), (False, "Target browser address bar is unavailable"))
        self.assert_written(self.pid, "example.org/%s" % word())

        bridge = harness.Bridge(self.desktop, self.pid)
        try:
            since = bridge.trace_mark()
            bridge.send({"id": "looking", "type": "set", "pid": window.pid, "value": "example.org"})
            bridge.wait_for_trace('id "looking" started', 10, since)
            time.sleep(0.5)
            bridge.process.send_signal(signal.SIGTERM)
            bridge.process.wait(10)
            self.assertEqual(bridge.process.returncode, -signal.SIGTERM)
            result = bridge.wait_for(lambda e: e["type"] == "commandResult", 5)
            self.assertEqual((result["id"], result["ok"], result["message"]),
                             ("looking", False, "Target browser address bar is unavailable"))
        finally:
            bridge.close()


    def test_address_bar_focused_without_a_focus_event_is_followed(self):
        # After loading about:blank from its address bar, Chromium says the
        # page has focus but leaves the keyboard in the address bar, and a
        # later Control+L focuses the address bar without a focus event. A
        # bridge started then finds the page focused.
        self.desktop.focus_address_bar(self.pid)
        self.desktop.type(word())
        self.desktop.key("Return")
        harness.wait_until(lambda: not harness.field_focused(self.pid), 10, "the page focused")
        self.desktop.focus_address_bar(self.pid)
        self.desktop.type("about:blank")
        self.desktop.key("Return")
        harness.wait_until(lambda: harness.page_is_blank(self.pid) and not harness.field_focused(self.pid), 10,
                           "about:blank shown")
        bridge = harness.Bridge(self.desktop, self.pid)
        try:
            self.desktop.focus_address_bar(self.pid)
            text = word()
            self.desktop.type(text)
            self.wait_typed(text, bridge=bridge)
        finally:
            self.assertEqual(bridge.close(), 0)


class FirefoxTest(BrowserSuite, unittest.TestCase):
    browser = "firefox"
    other = "chromium"

    def completing_browser(self):
        # The suite's Firefox does not complete addresses (its tests type many
        # made-up words); this one keeps Firefox's default.
        pid = self.desktop.start_browser("firefox", E2E_FIREFOX_AUTOFILL="1")
        self.addCleanup(self.desktop.kill, pid)
        harness.wait_until(lambda: harness.address_field(pid) is not None, 30, "the new Firefox's address bar")
        return pid


if __name__ == "__main__":
    unittest.main()
