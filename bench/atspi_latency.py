#!/usr/bin/python3
"""Measures the Linux bridge on a real desktop (scripts/e2e-env.sh):

- key -> "addressInput" latency in Chromium (median, p95): a key is
  synthesized with XTEST from this process, the clock stops when the
  bridge's line with the new text arrives on its standard output (taken
  by a thread that reads it). In the same run, following the same browser
  at the same time, the same for bench/plain_listener.py, a plain AT-SPI
  listener in Python that keeps the text from the events: the reference;
- the time of a set command (line written -> commandResult read) with a
  20-character and a 2,000-character value, on Chromium and on Firefox ESR;
- the bridge's resident memory (VmRSS) at the end.

With --wayland the desktop is the headless sway of `e2e-env.sh --session
wayland` (both browsers native Wayland clients) and only the set commands
are timed: there is no XTEST there, and a key from wtype costs a process
start of its own. With --kwin it is the headless KWin of `e2e-env.sh
--session kwin`, set commands only, and the bridge is the one installed from
ADDRESS_BRIDGE's build (stripped, as the package has it: KWin reads the
whole executable at each of its connections). With --gnome it is the
headless GNOME Shell of `e2e-env.sh --session gnome`, set commands only, the
bridge installed the same way (the shell finds its extension there).

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 bench/atspi_latency.py [--keys N] [--sets N (0: none)] [--wayland | --kwin | --gnome]
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


class Keyboard:
    """XTEST on an own connection: no process start between the clock and the key."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def tap(self, keysym):
        code = self.x.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


class Timed(harness.Bridge):
    """The bridge, each event stamped with the time its line arrived."""

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line.decode("utf-8"))
            event["_arrived"] = time.monotonic()
            with self._arrived:
                self.raw.append(line)
                self.events.append(event)
                self._arrived.notify_all()
        with self._arrived:
            self._arrived.notify_all()


class PlainListener:
    """bench/plain_listener.py on the same desktop; its texts with their arrival times."""

    def __init__(self, desktop, pid):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plain_listener.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script, str(pid)], stdout=subprocess.PIPE,
                                        env=desktop.env)
        self.lines = []
        self._arrived = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for(lambda e: e.get("ready"), 30)

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line.decode("utf-8"))
            event["_arrived"] = time.monotonic()
            with self._arrived:
                self.lines.append(event)
                self._arrived.notify_all()

    def mark(self):
        with self._arrived:
            return len(self.lines)

    def wait_for(self, predicate, timeout, since=0):
        deadline = time.monotonic() + timeout
        with self._arrived:
            while True:
                for e in self.lines[since:]:
                    if predicate(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the plain listener did not report; got %r" % self.lines[since:])
                self._arrived.wait(left)

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def key_latency(desktop, pid, count):
    """The bridge's and the plain listener's latencies for the same keys."""
    bridge = Timed(desktop, pid)
    plain = PlainListener(desktop, pid)
    keyboard = Keyboard()
    samples = []
    reference = []
    try:
        for round_ in range(count // 20 + 1):
            desktop.focus_address_bar(pid)
            desktop.key("BackSpace")
            bridge.wait_for(lambda e: e["type"] == "addressInput" and e["value"] == "", 10)
            typed = ""
            for i in range(min(20, count - len(samples))):
                letter = "abcdefghijklmnopqrstuvwxyz"[(i * 7 + round_) % 26]
                typed += letter
                mark = bridge.mark()
                plain_mark = plain.mark()
                start = time.monotonic()
                keyboard.tap(ord(letter))
                seen = bridge.wait_for(lambda e, t=typed: e["type"] == "addressInput" and e["value"] == t, 10, mark)
                heard = plain.wait_for(lambda e, t=typed: e.get("value") == t, 10, plain_mark)
                samples.append((seen["_arrived"] - start) * 1000)
                reference.append((heard["_arrived"] - start) * 1000)
                time.sleep(0.03)  # a fast typist's pace, so each key is measured alone
            if len(samples) >= count:
                break
    finally:
        plain.close()
        bridge.close()
    return samples, reference


def set_times(desktop, source_pid, target_pid, length, count):
    bridge = harness.Bridge(desktop, source_pid)
    times = []
    try:
        for i in range(count):
            value = ("example.com/%d/" % i + "abcdefghij" * (length // 10 + 1))[:length]
            result, seconds = bridge.set(target_pid, value, timeout=120)
            if not result["ok"]:
                raise RuntimeError("set failed: %r" % result)
            if harness.address_text(target_pid) != value:
                raise RuntimeError("the address bar does not show the value")
            times.append(seconds * 1000)
        rss = bridge.resident_kib()
    finally:
        bridge.close()
    return times, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keys", type=int, default=100)
    parser.add_argument("--sets", type=int, default=5)
    parser.add_argument("--wayland", action="store_true", help="on a headless sway; set commands only")
    parser.add_argument("--kwin", action="store_true",
                        help="on a headless KWin (KDE Plasma), the bridge as installed; set commands only")
    parser.add_argument("--gnome", action="store_true",
                        help="on a headless GNOME Shell, the bridge as installed; set commands only")
    args = parser.parse_args()
    desktop, name = harness.benchmark_desktop("bench", args.wayland, args.kwin, args.gnome)
    where = "" if name == "X11" else " (%s)" % name
    try:
        chromium, firefox = desktop.pids["chromium"], desktop.pids["firefox"]
        if not (args.wayland or args.kwin or args.gnome):
            keys, reference = key_latency(desktop, chromium, args.keys)
            print("key -> addressInput, Chromium: median %.1f ms, p95 %.1f ms (%d keys)" %
                  (statistics.median(keys), percentile(keys, 95), len(keys)))
            print("key -> text, plain listener (same keys, same run): median %.1f ms, p95 %.1f ms" %
                  (statistics.median(reference), percentile(reference, 95)))
        rss = 0
        for name, pid in (("Chromium", chromium), ("Firefox ESR", firefox)) if args.sets > 0 else ():
            for length in (20, 2000, 131072):
                times, rss_now = set_times(desktop, pid, pid, length, args.sets if length == 20 else 3)
                rss = max(rss, rss_now)
                print("set command, %s%s, %d characters: median %.0f ms (min %.0f, max %.0f, %d runs)" %
                      (name, where, length, statistics.median(times), min(times),
                       max(times), len(times)))
        if args.sets > 0:
            print("bridge resident memory (VmRSS, largest seen): %.1f MiB" % (rss / 1024.0))
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
