"""End-to-end tests of the set command's write on a real Chromium and Firefox ESR:
long values, the user's clipboard, primary selection and active window kept,
writes to a browser that just started or just navigated, no key reaching a page.

Run one browser's suite with, for example:
  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 -m unittest -v test_write.ChromiumWriteTest
"""

import os
import signal
import subprocess
import time
import unittest

import harness
from suites import (LONGEST, QUIET, KeepingSelections, KeysOnlyToTheField, Session, Writing, WritingWhatWasAsked,
                    word)

class Selections:
    """The desktop's X selections, through xclip (another X client, as a user's programs are)."""

    def __init__(self, desktop):
        self.env = desktop.env

    def offer(self, selection, data, target):
        # xclip stays in the background as the owner until another client takes
        # it; it takes the selection from there, a moment after it returns.
        subprocess.run(["xclip", "-i", "-selection", selection, "-t", target], input=data, check=True,
                       env=self.env)
        harness.wait_until(lambda: self.get(selection, target) == data, 10, "xclip serving %s" % selection)

    def get(self, selection, target):
        out = subprocess.run(["xclip", "-o", "-selection", selection, "-t", target], capture_output=True,
                             timeout=10, env=self.env)
        return out.stdout if out.returncode == 0 else None

    def drop(self, selection):
        """Leaves `selection` without owner: an xclip that serves one request and exits."""
        subprocess.run(["xclip", "-i", "-loops", "1", "-selection", selection], input=b"-", check=True,
                       env=self.env)

        def gone():
            # Until xclip owns it, the request goes to the owner before it.
            self.get(selection, "UTF8_STRING")
            return not self.owner_present(selection)

        harness.wait_until(gone, 10, "%s without owner" % selection)

    def owner_present(self, selection):
        return self.get(selection, "TARGETS") is not None


def png_image():
    return subprocess.run(["convert", "-size", "320x240", "plasma:", "png:-"], check=True,
                          capture_output=True).stdout


class WriteSuite(Session, Writing, KeepingSelections, WritingWhatWasAsked, KeysOnlyToTheField):
    desktop_name = "write"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.selections = Selections(cls.desktop)

    def test_the_selections_outlive_a_bridge_killed_in_the_middle_of_a_write(self):
        # Under Xvfb, writes to the browser a killed bridge was writing were
        # seen to fail for minutes afterwards (not understood yet): this test
        # runs on a desktop of its own (ctest e2e_write_killed_*).
        if os.environ.get("E2E_KILLED_WRITE") != "1":
            self.skipTest("runs on a desktop of its own: ctest e2e_write_killed_*")
        super().test_the_selections_outlive_a_bridge_killed_in_the_middle_of_a_write()

    # --- the trace ----------------------------------------------------------------

    def test_the_trace_names_each_step_and_keeps_off_standard_output(self):
        bridge = harness.Bridge(self.desktop, self.pid, env={"ADDRESS_BRIDGE_TRACE": "1"})
        try:
            value = "example.org/%s" % word()
            mark = bridge.mark()
            bridge.send({"id": "w", "type": "set", "pid": self.pid, "value": value})
            # A process that runs but is no browser on the bus: the trace says
            # so, and so does the one line for the user (once per process).
            bridge.send({"id": "n", "type": "set", "pid": 1, "value": "example.org"})
            bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == "n", 60, mark)
            results = {e["id"]: e for e in bridge.since(mark, "commandResult")}
            self.assertTrue(results["w"]["ok"], results)
            self.assertEqual(results["n"]["message"], "Target browser address bar is unavailable")
            self.assertEqual(harness.address_text(self.pid), value)
            lines = bridge.error_output(trace=True).splitlines()
            traced = [line for line in lines if line.startswith("address-bridge trace: +")]
            others = [line for line in lines if line not in traced]
            self.assertEqual(len(others), 1, lines)
            self.assertIn("process 1 runs but is not on the accessibility bus", others[0])
            steps = [line.split(" id ", 1)[1].split(" ", 1)[1] for line in traced]
            for expected in ("started: waited in the queue", "find the address field: found",
                             "focus the field: ok", "paste: ok", "read back: ok",
                             "give back what the write borrowed: done", "write: ok",
                             "find the address field: none in process 1"):
                self.assertIn(expected, steps)
            # The write answers once the field reads back and gives back what
            # it borrowed right after: the next command starts only then.
            order = [line.split(" id ", 1)[1] for line in traced]
            self.assertLess(order.index('"w" give back what the write borrowed: done'),
                            order.index('"n" started: waited in the queue'), order)
            # A field that did not take a text set through its EditableText
            # interface (Firefox's; Chromium's field has none) is not asked again.
            if self.browser == "firefox":
                self.assertIn('"w" set the text contents: not taken', order)
                again = "example.org/%s" % word()
                result, _ = bridge.set(self.pid, again)
                self.assertTrue(result["ok"], result)
                self.assertEqual(harness.address_text(self.pid), again)
                self.assertIn('"%s" set the text contents: not asked: not taken before' % result["id"],
                              [line.split(" id ", 1)[1] for line in bridge.error_output(trace=True).splitlines()
                               if line.startswith("address-bridge trace: +")])
        finally:
            # close() fails on any line on standard output that is not a protocol line.
            self.assertEqual(bridge.close(), 0)

    # --- values -------------------------------------------------------------------

    def test_writes_run_one_at_a_time_in_order_and_later_lines_are_still_read(self):
        mark = self.bridge.mark()
        long_value = LONGEST[:-8] + word()
        short_value = "example.org/%s" % word()
        self.bridge.send({"id": "long", "type": "set", "pid": self.pid, "value": long_value})
        self.bridge.process.stdin.write(b"not a command\n")
        self.bridge.send({"id": "short", "type": "set", "pid": self.other_pid, "value": short_value})
        self.bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == "short", 60, mark)
        events = self.bridge.since(mark)
        kinds = [e.get("id") or e.get("message") for e in events if e["type"] != "addressInput"]
        # The bad line is answered while the long write is still under way;
        # the writes are answered in the order they came.
        self.assertEqual(kinds, ["Invalid bridge command", "long", "short"])
        self.assertTrue(all(e.get("ok", True) for e in events), events)
        self.assertEqual(harness.address_text(self.pid), long_value)
        self.assertEqual(harness.address_text(self.other_pid), short_value)

    # --- what belongs to the user -------------------------------------------------

    def test_text_and_image_clipboards_and_the_primary_selection_are_kept(self):
        image = png_image()
        cases = [("clipboard", "text/plain;charset=utf-8", ("clipboard text ü 中 %s" % word()).encode()),
                 ("clipboard", "image/png", image),
                 ("primary", "UTF8_STRING", ("primary text é %s" % word()).encode())]
        for selection, target, data in cases:
            with self.subTest(selection=selection, target=target):
                self.selections.offer(selection, data, target)
                self.assertEqual(self.selections.get(selection, target), data)
                for pid in (self.pid, self.other_pid):
                    self.assert_written(pid, "https://example.org/%s/%s" % (word(), "x" * 300))
                    self.assertEqual(self.selections.get(selection, target), data)

    def test_selections_without_owner_stay_without_owner(self):
        # Selecting the field's text makes the browser the owner of PRIMARY; a
        # write to a desktop without any selection leaves none behind.
        for selection in ("clipboard", "primary"):
            self.selections.drop(selection)
        for pid in (self.pid, self.other_pid):
            self.assert_written(pid, "example.org/%s/%s" % (word(), "y" * 100))
            self.assertFalse(self.selections.owner_present("clipboard"))
            self.assertFalse(self.selections.owner_present("primary"))

    def test_the_active_window_is_the_same_after_writing_another_browser(self):
        self.desktop.focus_window(self.pid)
        focused = self.desktop.xdotool("getwindowfocus").strip()
        self.assert_written(self.other_pid, "example.net/%s" % word())
        self.assertEqual(self.desktop.xdotool("getwindowfocus").strip(), focused)
        self.assertTrue(harness.frame_active(self.pid))
        self.assertFalse(harness.frame_active(self.other_pid))

    def test_focus_inside_the_browser_is_put_back(self):
        # The user was in the page: after the write the keyboard is there again.
        self.desktop.focus_page(self.pid)
        self.assert_written(self.pid, "example.com/%s" % word())
        harness.wait_until(lambda: not harness.field_focused(self.pid), 5, "the page focused again")

    # --- browsers that just started or just navigated ------------------------------

    def test_first_write_to_a_freshly_started_browser(self):
        # The write is the first the bridge and this process see of the
        # browser's contents (a plain Chromium shows none until asked).
        fresh = self.desktop.start_browser(self.browser)
        harness.keep_plain(fresh)
        self.addCleanup(self.desktop.kill, fresh)
        self.assert_written(fresh, "https://example.com/fresh/%s" % word(), "%s-write-fresh.png" % self.browser)

    def test_a_write_after_the_first_window_closed_goes_to_the_window_left(self):
        # The user opens a second window and closes the first one, whose
        # field the bridge wrote before: it is gone with its window.
        fresh = self.desktop.start_browser(self.browser)
        self.addCleanup(self.desktop.kill, fresh)
        harness.wait_until(lambda: harness.address_field(fresh) is not None, 30, "the new browser's address bar")
        self.assert_written(fresh, "https://example.com/first-window/%s" % word())
        first = self.desktop.visible_windows(fresh)
        count = len(harness.windows(fresh))
        self.desktop.focus_address_bar(fresh)
        self.desktop.key("ctrl+n")
        harness.wait_until(lambda: len(harness.windows(fresh)) > count, 30, "a second window")
        for window in first:
            self.desktop.close_window(window)
        harness.wait_until(lambda: len(harness.windows(fresh)) == count, 30, "the first window closed")
        self.assert_written(fresh, "https://example.com/window-left/%s" % word())

    def test_write_right_after_return_navigated_the_field(self):
        for delay in (0.0, 0.3, 1.0):
            with self.subTest(delay=delay):
                self.desktop.focus_address_bar(self.pid)
                self.desktop.type("http://127.0.0.1:9/%s" % word())
                self.desktop.key("Return")
                time.sleep(delay)
                self.assert_written(self.pid, "https://example.com/after-return/%s" % word())
                self.desktop.blank_page(self.pid)

    def test_write_right_after_the_first_return_of_a_fresh_browser(self):
        # A browser that just started navigates late after its first Return
        # (Firefox moved focus off the field up to ~0.5 s after the key, and
        # put the committed address back when its error page committed): a
        # write answered before then was undone (1 of 17 such writes was,
        # before the write waited for the navigation).
        for _ in range(5):
            fresh = self.desktop.start_browser(self.browser)
            try:
                harness.wait_until(lambda: harness.address_field(fresh) is not None, 30,
                                   "the new browser's address bar")
                self.desktop.focus_address_bar(fresh)
                self.desktop.type("http://127.0.0.1:9/%s" % word())
                self.desktop.key("Return")
                self.assert_written(fresh, "https://example.com/after-first-return/%s" % word())
            finally:
                self.desktop.kill(fresh)

    def test_a_write_racing_a_navigation_sends_no_key_to_the_page(self):
        # The page focuses its text box when it loads; a key or a paste that
        # reached it would show in its title.
        # The page answers after a delay, so that it commits (and takes focus)
        # while the write is under way.
        lost = []
        with harness.KeyRecordingSite() as site:
            for wait_ms in (0, 100, 200, 300, 400, 600):
                with self.subTest(wait_ms=wait_ms):
                    self.desktop.focus_address_bar(self.pid)
                    self.desktop.type(site.url(wait_ms))
                    self.desktop.key("Return")
                    value = "https://example.com/race/%s" % word()
                    result, _ = self.bridge.set(self.pid, value, timeout=60)
                    harness.wait_until(lambda: any(t.startswith("keys ") for t in harness.window_titles(self.pid)),
                                       10, "the page loaded")
                    time.sleep(QUIET)
                    titles = [t for t in harness.window_titles(self.pid) if t.startswith("keys ")]
                    self.assertTrue(titles and all(t.startswith("keys 0") for t in titles), titles)
                    # The write waits for the navigation and starts over when
                    # the commit rewrites the field; a commit that comes
                    # later than it waits could still undo it, and then the
                    # answer says so (see docs/linux.md).
                    if not result["ok"]:
                        self.assertEqual(result["message"], "Unable to update target browser address bar")
                        lost.append(wait_ms)
                    self.desktop.blank_page(self.pid)
            self.assertLessEqual(len(lost), 1, "writes lost to the navigation at %r ms" % lost)

    # --- a target that stops answering --------------------------------------------

    def test_a_target_that_stops_answering_fails_and_the_selections_are_kept(self):
        doomed = self.desktop.start_browser(self.browser)
        self.addCleanup(self.desktop.kill, doomed)
        harness.wait_until(lambda: harness.address_field(doomed) is not None, 30, "the new browser's address bar")
        saved = ("saved clipboard %s" % word()).encode()
        self.selections.offer("clipboard", saved, "UTF8_STRING")
        mark = self.bridge.mark()
        self.bridge.send({"id": "stopped", "type": "set", "pid": doomed, "value": LONGEST})
        # The browser stops once the bridge offers the value on the clipboard,
        # in the middle of taking it.
        harness.wait_until(lambda: self.selections.get("clipboard", "UTF8_STRING") not in (saved, None), 30,
                           "the value offered on the clipboard")
        os.kill(doomed, signal.SIGSTOP)
        try:
            result = self.bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == "stopped", 90, mark)
            self.assertEqual(result["ok"], False)
            self.assertEqual(result["message"], "Unable to update target browser address bar")
            self.assertEqual(self.selections.get("clipboard", "UTF8_STRING"), saved)
        finally:
            os.kill(doomed, signal.SIGCONT)
        # The bridge goes on writing the others.
        self.assert_written(self.other_pid, "example.org/%s" % word())
        self.assertEqual(self.selections.get("clipboard", "UTF8_STRING"), saved)


class ChromiumWriteTest(WriteSuite, unittest.TestCase):
    browser = "chromium"
    other = "firefox"


class FirefoxWriteTest(WriteSuite, unittest.TestCase):
    browser = "firefox"
    other = "chromium"


if __name__ == "__main__":
    unittest.main()
