"""What every end-to-end suite shares: a desktop with both browsers for the
whole class, a fresh bridge per test that must end cleanly, and the tests that
hold on every desktop (X11 and Wayland), mixed into each suite with its
desktop. A suite class names its `browser`, the `other` browser, and its
`desktop_class` (harness.Desktop or harness.WaylandDesktop)."""

import os
import random
import shutil
import signal
import string
import time

import harness

# Long enough for a negative check (no further event) or a late change of
# the field (a completion, a navigation committing) to show: every reported
# event of these browsers arrives within tens of ms.
QUIET = 1.0

# The longest value the protocol allows, mixed with characters outside
# ASCII and outside the BMP: each is one user-perceived character.
LONGEST = ("https://example.org/" + "aé中😀" * 40000)[:131072]


def word():
    """A fresh lowercase word no history entry starts with (no autocompletion)."""
    return "q" + "".join(random.choice(string.ascii_lowercase) for _ in range(7))


def type_followed(desktop, bridge, pid):
    """Types a fresh word into the address bar of `pid`; returns it once `bridge` has reported it."""
    desktop.focus_address_bar(pid)
    text = word()
    desktop.type(text)
    bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == text, 10)
    return text


class Session:
    browser = None
    other = None
    desktop_class = harness.Desktop
    desktop_name = "session"

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.desktop_class("%s-%s" % (cls.desktop_name, cls.browser))
        cls.pid = cls.desktop.pids[cls.browser]
        cls.other_pid = cls.desktop.pids[cls.other]

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        for pid in (self.pid, self.other_pid):
            self.desktop.blank_page(pid)
        self.bridge = harness.Bridge(self.desktop, self.pid)

    def tearDown(self):
        if harness.test_failed(self):
            self.bridge.print_trace(self)
        alive = self.bridge.alive()
        # close() also fails when the bridge wrote anything but protocol lines.
        self.assertEqual(self.bridge.close(), 0)
        self.assertTrue(alive, "the bridge ended during the test")

    def wait_typed(self, text, since=0, bridge=None):
        """Waits for the typed text to be reported; on failure says what the field shows."""
        bridge = bridge or self.bridge
        try:
            return bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == text, 10, since)
        except AssertionError as failure:
            raise AssertionError("%s; typed %r, the field shows %r" % (failure, text, harness.address_text(self.pid)))

    def assert_answer_says_what_the_field_shows(self, result, pid, value, before):
        """Once the browser has gone quiet: the answer is ok exactly when the field holds the value,
        and a failed write left the field's text from before."""
        time.sleep(QUIET)
        shown = harness.address_text(pid)
        self.assertEqual(shown == value, result["ok"], (result, len(shown or "")))
        if not result["ok"]:
            self.assertEqual(shown, before)

    def typed_inputs(self, mark):
        return [e["value"] for e in self.bridge.since(mark, "addressInput")]

    def assert_written(self, pid, value, shot=None, bridge=None):
        """Sets the field of `pid`; the answer is ok and the field holds the value, still after a quiet
        while (nothing the browser does later, a completion or a load, changes it)."""
        result, seconds = (bridge or self.bridge).set(pid, value, timeout=60)
        self.assertEqual(result, {"type": "commandResult", "id": result["id"], "ok": True, "message": ""})
        self.assertEqual(harness.address_text(pid), value)
        time.sleep(QUIET)
        self.assertEqual(harness.address_text(pid), value)
        if shot:
            self.desktop.screenshot(pid, shot)
        return seconds


class Following:
    """Following the source browser's field."""

    def test_typing_reports_each_text_once(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        mark = self.bridge.mark()
        self.desktop.type(text)
        self.wait_typed(text, mark)
        time.sleep(QUIET)
        values = self.typed_inputs(mark)
        # The texts the field showed, in order, each once, ending with the whole
        # text. A notification reads the field as it is when it is handled, so
        # keys that arrive faster than they are handled may share one line.
        prefixes = [text[:n] for n in range(1, len(text) + 1)]
        reported = [v for v in values if v in prefixes]
        self.assertEqual(reported, sorted(set(reported), key=len))
        self.assertEqual(reported[-1], text)
        self.assertEqual(values[-1], text)
        for a, b in zip(values, values[1:]):
            self.assertNotEqual(a, b, "repeated addressInput %r" % a)

    def test_focus_away_and_back_reports_the_text_again(self):
        self.desktop.focus_address_bar(self.pid)
        text = word()
        self.desktop.type(text)
        self.wait_typed(text)
        self.desktop.focus_page(self.pid)
        mark = self.bridge.mark()
        self.desktop.focus_address_bar(self.pid)
        # The text was reported before; coming back reports it again.
        back = self.bridge.wait_for(lambda e: e["type"] == "addressInput", 10, mark)
        self.assertEqual(back["value"], harness.address_text(self.pid))

    def test_source_browser_killed_the_bridge_goes_on(self):
        doomed = self.desktop.start_browser(self.browser)
        bridge = harness.Bridge(self.desktop, doomed)
        try:
            type_followed(self.desktop, bridge, doomed)
            self.desktop.kill(doomed)
            result, _ = bridge.set(doomed, "example.com")
            self.assertEqual(result["message"], "Target browser address bar is unavailable")
            self.assert_written(self.pid, "example.com/%s" % word(), bridge=bridge)
            self.assertTrue(bridge.alive())
        finally:
            self.assertEqual(bridge.close(), 0)


class Committing:
    """Commits, where the browser's keys reach the bridge."""

    def test_return_and_keypad_enter_commit_once_each(self):
        for key in ("Return", "KP_Enter"):
            with self.subTest(key=key):
                self.desktop.focus_address_bar(self.pid)
                text = word()
                self.desktop.type(text)
                self.wait_typed(text)
                mark = self.bridge.mark()
                self.desktop.key(key)
                commit = self.bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
                self.assertEqual(commit["value"], text)
                time.sleep(QUIET)
                self.assertEqual(len(self.bridge.since(mark, "addressCommit")), 1)


class Writing:
    """Writes of every length, to the suite's browser and the other one."""

    def test_values_of_every_length_are_written_and_read_back(self):
        values = {
            "20": ("example.org/ü" + word())[:20],
            "2000": ("https://bücher.example/中文?q=😀&" + "ab€" * 700)[:2000],
            "131072": LONGEST,
        }
        for name, value in values.items():
            for pid, browser in ((self.pid, self.browser), (self.other_pid, self.other)):
                with self.subTest(length=name, browser=browser):
                    self.assert_written(pid, value, "%s-%s-write-%s.png" % (self.desktop.session, browser, name))

    def test_spaces_and_script_schemes_a_paste_would_lose_are_kept(self):
        # The ends a browser strips on paste, short and long: long ones were
        # once typed key by key (3,000 spaces took about a minute).
        values = {
            "short": "  javascript:void(%s) padded  " % word(),
            "long": " \u3000" * 1500 + "javaScript:" * 20 + "example.org/%s" % word() + " " * 3000,
            "spaces only": " " * 500,
        }
        for name, value in values.items():
            for pid, browser in ((self.pid, self.browser), (self.other_pid, self.other)):
                with self.subTest(value=name, browser=browser):
                    self.assert_written(pid, value)


    def test_a_write_just_after_return_on_an_address_that_cannot_be_reached_is_written(self):
        # Return on a host name: the browser tries it over https first, and
        # there is no network here. Chromium shows a notice over its whole
        # window for about a second before the error page, and while it
        # stands its toolbar is out of the accessibility tree. The write
        # comes as soon as the navigation shows in the window's title. The
        # suite's browser is new to the bridge; the other one's field was
        # found and written before.
        for pid, browser, before in ((self.pid, self.browser, False), (self.other_pid, self.other, True)):
            with self.subTest(browser=browser, written_before=before):
                if before:
                    self.assert_written(pid, "example.org/%s" % word())
                self.desktop.focus_address_bar(pid)
                self.desktop.type("%s.org" % word())
                titles = harness.window_titles(pid)
                self.desktop.key("Return")
                harness.wait_until(lambda: harness.window_titles(pid) != titles, 10, "a navigation of %d" % pid)
                value = "example.org/%s" % word()
                result, _ = self.bridge.set(pid, value, timeout=60)
                self.assertTrue(result["ok"], result)
                # A field written while the notice stood is out of the tree
                # until the notice goes: then it shows the value, and keeps it.
                harness.wait_until(lambda: harness.address_text(pid) is not None, 5, "the address field shown")
                self.assertEqual(harness.address_text(pid), value)
                time.sleep(QUIET)
                self.assertEqual(harness.address_text(pid), value)


class PlainChromium:
    """Chromium as people start it, from a menu with no flag: it registers on the accessibility bus
    with its windows only, and shows their contents (toolbar, address field, focus and text events)
    only once an assistive client asks for them. Each test starts a Chromium of its own that this
    process never asks (harness.keep_plain): only the bridge can make it show its contents. A desktop
    says whether Chromium's Return keys reach the bridge there (`chromium_commits`)."""

    chromium_commits = True

    def plain_chromium(self, **start):
        pid = self.desktop.start_browser("chromium", **start)
        harness.keep_plain(pid)
        self.addCleanup(self.desktop.kill, pid)
        return pid

    def assert_plain(self, pid):
        harness.wait_until(lambda: self.desktop.browser_started(pid), 60, "Chromium %d started" % pid)
        self.assertFalse(harness.exposes_contents(pid), "Chromium shows its contents before the bridge met it")

    def test_a_plain_chromium_is_followed_committed_and_written_as_source(self):
        pid = self.plain_chromium()
        self.assert_plain(pid)
        bridge = harness.Bridge(self.desktop, pid)
        try:
            text = type_followed(self.desktop, bridge, pid)
            if self.chromium_commits:
                mark = bridge.mark()
                self.desktop.key("Return")
                commit = bridge.wait_for(lambda e: e["type"] == "addressCommit", 10, mark)
                self.assertEqual(commit["value"], text)
            self.assert_written(pid, "example.org/%s" % word(), bridge=bridge)
            self.assertEqual(bridge.error_output(), "")
        finally:
            self.assertEqual(bridge.close(), 0)

    def test_a_plain_chromium_started_after_the_bridge_is_written_as_target(self):
        pid = self.plain_chromium()
        self.assert_plain(pid)
        self.assert_written(pid, "example.org/%s" % word())
        self.assertEqual(self.bridge.error_output(), "")

    def test_a_source_that_joins_the_bus_after_the_bridge_started_is_followed(self):
        # The process runs (it becomes Chromium a few seconds later) but is
        # not on the accessibility bus when the bridge starts: one line on
        # standard error says so, and the bridge follows it once it appears.
        pid = self.plain_chromium(delay=3, wait=False)
        bridge = harness.Bridge(self.desktop, pid)
        try:
            notice = "process %d runs but is not on the accessibility bus" % pid
            lines = bridge.error_output().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(notice, lines[0])
            harness.wait_until(lambda: self.desktop.browser_started(pid), 60, "Chromium %d started" % pid)
            # Nothing but its start: the bridge has switched its contents on by itself.
            harness.wait_until(lambda: harness.exposes_contents(pid), 10, "the bridge switching Chromium on")
            type_followed(self.desktop, bridge, pid)
            self.assertEqual(len(bridge.error_output().splitlines()), 1)
        finally:
            self.assertEqual(bridge.close(), 0)


def text_items(name, *types):
    return [(t, ("%s %s ü 中 %s" % (name, t, word())).encode()) for t in types]


class KeepingSelections:
    """What a write borrows outlives the bridge: the user's clipboard and primary selection, taken from
    programs that end once another program takes them (as most do), are there, every type byte for byte,
    after the bridge has ended, also when it is killed in the middle of a write. A desktop names its
    text type (`text_type`), and whether every write takes the primary selection there
    (`write_takes_primary`: its program must then have ended too)."""

    text_type = "text/plain;charset=utf-8"
    write_takes_primary = True
    # Whether a write can type text there when it cannot paste it.
    types_text = True

    def own(self, kind, items):
        owner = self.desktop.own_selection(kind, items)
        self.addCleanup(shutil.rmtree, owner.folder, True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.kill)
        return owner

    def assert_selection(self, kind, items):
        for mime, data in items:
            harness.wait_until(lambda: self.desktop.selection(kind, mime) == data, 10,
                               "%s %s given back (%d bytes)" % (kind, mime, len(data)))

    def users_selections(self):
        png = bytes(range(256)) * 1625  # 416,000 bytes of an image's worth
        clipboard = text_items("clipboard", self.text_type, "text/html") + [("image/png", png)]
        primary = text_items("primary", self.text_type)
        return clipboard, primary

    def test_a_clipboard_that_cannot_be_saved_whole_is_left_to_its_owner(self):
        # More types than a write saves: the clipboard is not taken. A short
        # value is typed instead (where the desktop lets a write type); a
        # longer one is not written, and the field keeps its text. The owner
        # is never replaced (it would end).
        items = [("application/x-address-bridge-%d" % i, b"type %d" % i) for i in range(257)]
        owner = self.own("clipboard", items)
        for value, written in (("example.org/%s" % word(), self.types_text),
                               ("example.org/%s/%s" % (word(), "z" * 100), False)):
            with self.subTest(length=len(value)):
                if written:
                    self.assert_written(self.other_pid, value)
                    continue
                before = harness.address_text(self.other_pid)
                result, _ = self.bridge.set(self.other_pid, value, timeout=60)
                self.assertEqual(result["message"], "Unable to update target browser address bar")
                time.sleep(QUIET)
                self.assertEqual(harness.address_text(self.other_pid), before)
        self.assertIsNone(owner.poll(), "the clipboard's owner ended: it was taken")
        self.assert_selection("clipboard", items[:2] + items[-2:])

    def test_a_primary_selection_that_cannot_be_saved_whole_fails_the_write(self):
        # Selecting the field's text would make the browser its owner: a
        # primary selection that cannot be saved whole is not taken, and
        # the write fails, its field and the clipboard as they were.
        if not self.write_takes_primary:
            self.skipTest("a write here leaves the primary selection to its owner")
        items = [("application/x-address-bridge-%d" % i, b"primary %d" % i) for i in range(257)]
        clipboard = [(self.text_type, ("clipboard %s" % word()).encode())]
        self.own("clipboard", clipboard)
        owner = self.own("primary", items)
        before = harness.address_text(self.other_pid)
        result, _ = self.bridge.set(self.other_pid, "example.org/%s" % word(), timeout=60)
        self.assertEqual(result["message"], "Unable to update target browser address bar")
        time.sleep(QUIET)
        self.assertEqual(harness.address_text(self.other_pid), before)
        self.assertIsNone(owner.poll(), "the primary selection's owner ended: it was taken")
        self.assert_selection("primary", items[:2] + items[-2:])
        self.assert_selection("clipboard", clipboard)

    def test_sets_sent_together_each_land_and_the_selections_are_the_users_after(self):
        # A host that sets the address again as soon as it has its answer:
        # each write starts right after the one before has given back what
        # it borrowed, into a field the last write has just changed, and
        # saves the user's selections again, not the last write's value.
        clipboard, primary = self.users_selections()
        self.own("clipboard", clipboard)
        self.own("primary", primary)
        values = [("https://example.org/%s/" % word()) + "ab" * 900, "example.net/%s" % word(),
                  ("example.com/%s/" % word()) + "é" * 500, "example.org/last/%s" % word()]
        mark = self.bridge.mark()
        for n, value in enumerate(values):
            self.bridge.send({"id": "together-%d" % n, "type": "set", "pid": self.pid, "value": value})
        self.bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == "together-3", 60, mark)
        answers = [e for e in self.bridge.since(mark) if e["type"] == "commandResult"]
        self.assertEqual([(e["id"], e["ok"]) for e in answers], [("together-%d" % n, True) for n in range(4)])
        self.assertEqual(harness.address_text(self.pid), values[-1])
        time.sleep(QUIET)
        self.assertEqual(harness.address_text(self.pid), values[-1])
        self.assert_selection("clipboard", clipboard)
        self.assert_selection("primary", primary)

    def test_the_selections_outlive_a_bridge_that_ends(self):
        clipboard, primary = self.users_selections()
        owners = {"clipboard": self.own("clipboard", clipboard), "primary": self.own("primary", primary)}
        bridge = harness.Bridge(self.desktop, self.pid)
        try:
            self.assert_written(self.other_pid, "example.org/%s" % word(), bridge=bridge)
            if not self.write_takes_primary:
                del owners["primary"]
            for owner in owners.values():
                owner.wait(10)  # the programs that copied have ended
        finally:
            self.assertEqual(bridge.close(), 0)
        self.assert_selection("clipboard", clipboard)
        self.assert_selection("primary", primary)

    def test_the_selections_outlive_a_bridge_killed_in_the_middle_of_a_write(self):
        # Killed once the write has taken the clipboard, or 20 ms after it has
        # selected the field's text: Control+V has gone, and the browser is
        # pasting (Chromium takes about 0.4 s for this value). A value with
        # spaces at its ends is pasted between marks that keys delete after
        # the paste: the stop lets them finish what the paste began.
        for sig, after_select, spaced in ((signal.SIGKILL, None, False), (signal.SIGTERM, None, False),
                                          (signal.SIGTERM, 0.02, False), (signal.SIGTERM, 0.02, True)):
            with self.subTest(signal=sig.name, after_select=after_select, spaced=spaced):
                clipboard, primary = self.users_selections()
                self.own("clipboard", clipboard)
                self.own("primary", primary)
                # The user works in the other browser while this one is written.
                self.desktop.focus_window(self.other_pid)
                keyboard = self.desktop.keyboard_window()
                before = harness.address_text(self.pid)
                value = " %s%s " % (LONGEST[:-10], word()) if spaced else LONGEST[:-8] + word()
                bridge = harness.Bridge(self.desktop, self.pid)
                try:
                    since = bridge.trace_mark()
                    bridge.send({"id": "long", "type": "set", "pid": self.pid, "value": value})
                    if after_select is None:
                        harness.wait_until(lambda: self.desktop.selection("clipboard", self.text_type) not in
                                           (clipboard[0][1], None), 20, "the value offered on the clipboard")
                    else:
                        bridge.wait_for_trace("select the field's text: ok", 20, since)
                        time.sleep(after_select)
                    bridge.process.send_signal(sig)
                    self.assertEqual(bridge.process.wait(20), -sig)
                    if sig != signal.SIGKILL:
                        # Stopped cleanly: the write was answered before the end,
                        # and the answer says what the field shows: a paste the
                        # browser was sent is carried out, and waited for.
                        result = bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == "long", 5)
                        self.assert_answer_says_what_the_field_shows(result, self.pid, value, before)
                finally:
                    bridge.close()
                self.assert_selection("clipboard", clipboard)
                self.assert_selection("primary", primary)
                harness.wait_until(lambda: self.desktop.keyboard_window() == keyboard, 10,
                                   "the keyboard back with the window that had it")
                self.desktop.blank_page(self.pid)

    def test_a_large_clipboard_and_one_of_many_types_are_whole_after_a_write(self):
        large = [(self.text_type, (b"0123456789abcdef" * 4096) * 1040)]  # 65 MiB
        many = [("application/x-address-bridge-%d" % i, os.urandom(64)) for i in range(70)]
        for name, items in (("65 MiB", large), ("70 types", many)):
            with self.subTest(clipboard=name):
                self.own("clipboard", items)
                self.assert_written(self.other_pid, "example.org/%s" % word())
                self.assert_selection("clipboard", items)


class WritingWhatWasAsked:
    """What is written is what was asked, or the write fails; a write has one deadline."""

    def test_a_control_character_is_replaced_never_dropped(self):
        value = "java\u0000script:alert(%s)" % word()
        result, _ = self.bridge.set(self.pid, value)
        self.assertTrue(result["ok"], result)
        # Dropping it would have joined a scheme the value did not hold.
        self.assertEqual(harness.address_text(self.pid), value.replace("\u0000", "\ufffd"))

    def test_a_value_too_long_to_write_fails_at_once_and_the_next_command_is_answered(self):
        # One grapheme cluster of a million code points: one character to the
        # protocol, four megabytes to the browser.
        huge = "a" + "\u0301" * 1000000
        before = harness.address_text(self.pid)
        result, seconds = self.bridge.set(self.pid, huge, timeout=60)
        self.assertEqual(result["message"], "Unable to update target browser address bar")
        self.assertLess(seconds, 10)
        self.assertEqual(harness.address_text(self.pid), before)
        self.assert_written(self.pid, "example.org/%s" % word())


class KeysOnlyToTheField:
    """No key and no paste reaches a window the user switches to during a write, and the keyboard
    stays where the user took it. A desktop that cannot check the keyboard in the same step as the key
    names how many key events of one chord already on its way may still arrive (`keys_in_flight`)."""

    keys_in_flight = 0

    def key_page_titles(self):
        titles = [t for t in harness.window_titles(self.other_pid) if t.startswith("keys ")]
        self.assertTrue(titles, "the page's title")
        return titles

    def keys_counted(self):
        """The key events and pastes the other browser's page has counted since it loaded."""
        return max(int(t.split()[1]) for t in self.key_page_titles())

    def test_a_paste_under_way_when_the_user_moves_is_answered_as_the_field_shows(self):
        # The user moves to the other browser 20 ms after the write selected
        # the field's text: Control+V has gone, and the browser is pasting a
        # long value (Chromium takes about 0.4 s, Firefox about 0.1 s). The
        # browser carries the paste out: the answer must say what the field
        # shows, and the keyboard stays where the user took it.
        for n in range(2):
            with self.subTest(run=n):
                self.desktop.focus_address_bar(self.pid)
                before = harness.address_text(self.pid)
                value = LONGEST[:-8] + word()
                command = "moved-%d" % n
                mark = self.bridge.mark()
                trace = self.bridge.trace_mark()
                self.bridge.send({"id": command, "type": "set", "pid": self.pid, "value": value})
                self.bridge.wait_for_trace('id "%s" select the field\'s text: ok' % command, 30, trace)
                time.sleep(0.02)
                self.desktop.focus_window(self.other_pid)
                result = self.bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == command, 60, mark)
                self.assert_answer_says_what_the_field_shows(result, self.pid, value, before)
                self.assertTrue(harness.frame_active(self.other_pid), "the keyboard was taken back")
                self.desktop.blank_page(self.pid)

    def test_no_key_reaches_a_window_the_user_switches_to_during_a_write(self):
        with harness.KeyRecordingSite() as site:
            # The other browser shows a page that counts the keys and pastes
            # that reach it; its text box has focus.
            self.desktop.focus_address_bar(self.other_pid)
            self.desktop.type(site.url())
            self.desktop.key("Return")
            harness.wait_until(lambda: any(t.startswith("keys ") for t in harness.window_titles(self.other_pid)),
                               10, "the page loaded")
            # The user moves to the other browser at given steps of the write, as the bridge's step
            # trace shows them (the trace file is read every millisecond; a write of this value
            # takes some tens of milliseconds in all): after the window was activated (the field is
            # focused and its text selected next), once the text is selected (Control+V goes next,
            # then, once the paste shows, Home, Delete, End and BackSpace take away the marks around
            # the spaces at the value's end), and once the paste showed (the switch lands at the
            # end of the write or just after it).
            keys_before = self.keys_counted()
            for n, step in enumerate(("activate the window", "select the field's text", "paste")):
                with self.subTest(after=step):
                    value = "example.org/%s/%s%s" % (word(), "bücher/中文/😀/" * 150, " " * 300)
                    command = "moved-%d" % n
                    mark = self.bridge.mark()
                    trace = self.bridge.trace_mark()
                    self.bridge.send({"id": command, "type": "set", "pid": self.pid, "value": value})
                    self.bridge.wait_for_trace('id "%s" %s:' % (command, step), 30, trace)
                    self.desktop.focus_window(self.other_pid)  # the user moves to the other browser
                    result = self.bridge.wait_for(lambda e: e["type"] == "commandResult" and e["id"] == command,
                                                  60, mark)
                    time.sleep(QUIET)
                    titles = self.key_page_titles()
                    keys = self.keys_counted()
                    arrived, keys_before = keys - keys_before, keys
                    self.assertLessEqual(arrived, self.keys_in_flight, titles)
                    # Whatever arrived, nothing of the value did.
                    self.assertTrue(all(t.split()[2:4] == ["text", "0"] for t in titles), titles)
                    self.assertTrue(harness.frame_active(self.other_pid), "the keyboard was taken back")
                    if not result["ok"]:
                        self.assertEqual(result["message"], "Unable to update target browser address bar")
