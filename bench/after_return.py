#!/usr/bin/python3
"""Writes sent right after a Return in the address bar, on a desktop of its own
(scripts/e2e-env.sh), with the bridge named by ADDRESS_BRIDGE:

- racing: the address typed is a local page that answers 0 to 600 ms late (and
  focuses its own text box when it loads); the write is sent as soon as the
  Return has gone out.
- fresh: a browser just started, its first Return to an address that refuses
  the connection, and the write at once.

For each it prints how many writes were answered ok, how many of those the
browser undid within 2 s of the answer (the field no longer shows the value or
the shorter form Firefox shows of it), how many were answered "Unable to
update…", how many waited for the navigation of the Return (for it to begin, or for
the field to keep the value through it: the bridge knew the Return was the
field's; its trace says so), the set times, and for the writes that waited
how long those two steps took and what part of the set time that was.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 bench/after_return.py [--browser firefox] [--rounds N] [--fresh N]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from suites import word  # noqa: E402
from write_split import steps_of  # noqa: E402

NAVIGATION_STEPS = ("wait for the navigation of a commit key", "keep the value through the navigation")


def shown(pid, value):
    text = harness.address_text(pid)
    return text in (value, value.split("://", 1)[-1])


def write_and_watch(bridge, pid, value, counts, times, waits):
    result, seconds = bridge.set(pid, value, timeout=60)
    times.append(seconds)
    steps = steps_of(bridge.error_output(trace=True), result["id"])
    if any(step in steps for step in NAVIGATION_STEPS):
        counts["waited"] += 1
        waited = sum(steps.get(step, 0.0) for step in NAVIGATION_STEPS) / 1000
        waits.append((waited, waited / seconds))
    if not result["ok"]:
        counts["failed"] += 1
        return
    counts["ok"] += 1
    end = time.monotonic() + 2.0
    while time.monotonic() < end:
        if not shown(pid, value):
            counts["undone"] += 1
            return
        time.sleep(0.02)


def report(name, counts, times, waits):
    print("%s: %d writes, %d ok, %d of them undone, %d failed, %d waited for the Return's navigation; set time "
          "median %.2f s, max %.2f s" % (name, len(times), counts["ok"], counts["undone"], counts["failed"],
                                         counts["waited"], statistics.median(times), max(times)))
    if waits:
        print("%s: the navigation's steps in the writes that waited, median %.2f s (%.2f-%.2f), %.0f %% of their set "
              "time (%.0f-%.0f %%)" % (name, statistics.median(w for w, _ in waits), min(w for w, _ in waits),
                                       max(w for w, _ in waits), 100 * statistics.median(p for _, p in waits),
                                       100 * min(p for _, p in waits), 100 * max(p for _, p in waits)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--browser", default="firefox", choices=("firefox", "chromium"))
    parser.add_argument("--rounds", type=int, default=8, help="racing rounds of six writes")
    parser.add_argument("--fresh", type=int, default=10, help="browsers started for the fresh case")
    args = parser.parse_args()
    desktop = harness.Desktop("after-return")
    pid = desktop.pids[args.browser]
    bridge = harness.Bridge(desktop, pid)
    try:
        counts, times, waits = {"ok": 0, "undone": 0, "failed": 0, "waited": 0}, [], []
        with harness.KeyRecordingSite() as site:
            for _ in range(args.rounds):
                for wait_ms in (0, 100, 200, 300, 400, 600):
                    desktop.blank_page(pid)
                    desktop.focus_address_bar(pid)
                    desktop.type(site.url(wait_ms))
                    desktop.key("Return")
                    write_and_watch(bridge, pid, "https://example.com/race/%s" % word(), counts, times, waits)
        if times:
            report("racing", counts, times, waits)
        counts, times, waits = {"ok": 0, "undone": 0, "failed": 0, "waited": 0}, [], []
        for _ in range(args.fresh):
            fresh = desktop.start_browser(args.browser)
            try:
                harness.wait_until(lambda: harness.address_field(fresh) is not None, 30, "the new address bar")
                desktop.focus_address_bar(fresh)
                desktop.type("http://127.0.0.1:9/%s" % word())
                desktop.key("Return")
                write_and_watch(bridge, fresh, "https://example.com/fresh/%s" % word(), counts, times, waits)
            finally:
                desktop.kill(fresh)
        if times:
            report("fresh", counts, times, waits)
    finally:
        bridge.close()
        desktop.stop()


if __name__ == "__main__":
    main()
