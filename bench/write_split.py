#!/usr/bin/python3
"""Where the time of a write goes: set commands to both browsers on a desktop
of its own (scripts/e2e-env.sh), with the bridge named by ADDRESS_BRIDGE and
its trace on (ADDRESS_BRIDGE_TRACE=1). For each browser and length it prints
the median time of the set command as the host sees it (line written ->
commandResult read) and the median time of each traced step of the write,
the give-back that follows the answer included
(a step traced more than once in a command, as when a write starts over,
counts with its sum).

Each write has a bare paste before it in the same round, each replacing a
text of the same length (a write of that length first): the
project's own bench/bare_paste (named by BARE_PASTE, built as
build/bench/bare_paste) owns the clipboard with a value of the same length
and sends Control+A and Control+V to the address field, focused beforehand
(under X11 through XTEST, on sway through a virtual keyboard of its own
as a write does there);
its time runs from owning the clipboard to the text-changed event that
shows the value. That is the floor a write cannot beat. The last line is the
write's median over the bare paste's.

With --wayland the desktop is the headless sway of `e2e-env.sh --session
wayland`, both browsers native Wayland clients; with --kwin the headless KWin
and with --gnome the headless GNOME Shell of the end-to-end tests, the bridge
the one installed from ADDRESS_BRIDGE's build, the write split without a bare
paste (that program speaks neither KWin's fake input nor GNOME's remote
desktop).

With --before EXECUTABLE an older build runs beside ADDRESS_BRIDGE's, each round
both builds in turn on the same desktop, and each column is printed for both
(under X11 and sway; on KWin and GNOME Shell the installed bridge is the one
of ADDRESS_BRIDGE's build).

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 bench/write_split.py [--rounds N] [--lengths 20,2000]
      [--wayland | --kwin | --gnome] [--before EXECUTABLE]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from suites import word  # noqa: E402

TRACE_LINE = re.compile(r'^address-bridge trace: \+[0-9.]+ ms \(step ([0-9.]+) ms\) id "([^"]*)" ([^:]+): (.*)$')


def steps_of(trace, command_id):
    """{step: milliseconds} of one command, in the order the steps came."""
    steps = {}
    for line in trace.splitlines():
        match = TRACE_LINE.match(line)
        if match and match.group(2) == command_id:
            steps[match.group(3)] = steps.get(match.group(3), 0.0) + float(match.group(1))
    return steps


class BarePaste:
    """bench/bare_paste on the desktop: one value in, its milliseconds (or None) out."""

    def __init__(self, desktop, pid, wayland):
        executable = os.environ.get("BARE_PASTE") or os.path.join(harness.REPO, "build", "bench", "bare_paste")
        self.process = subprocess.Popen([executable] + (["--wayland"] if wayland else []) + [str(pid)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=desktop.env, text=True)

    def paste(self, value):
        self.process.stdin.write(value + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        return None if answer in ("", "-") else float(answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def wait_for_give_back(bridge, command_id, limit=3.0):
    """A write answers once the field reads back; what it borrowed is given back just after. The
    split waits for that step's line (a write that borrowed nothing has none)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        trace = bridge.error_output(trace=True)
        if ('id "%s" save what the write borrows' % command_id not in trace
                or 'id "%s" give back what the write borrowed' % command_id in trace):
            return
        time.sleep(0.01)


def value_of(length, round_number):
    head = "example.org/%d%s/" % (round_number, word())
    return (head + "bücher/中文/😀/abcdefgh" * (length // 20 + 1))[:length]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--lengths", default="20,2000,131072")
    parser.add_argument("--wayland", action="store_true")
    parser.add_argument("--kwin", action="store_true")
    parser.add_argument("--gnome", action="store_true")
    parser.add_argument("--before")
    args = parser.parse_args()
    lengths = [int(n) for n in args.lengths.split(",")]
    # The bare paste speaks XTEST or sway's protocols only: on KWin and GNOME Shell only the write is split.
    scripted = args.kwin or args.gnome
    if args.before and scripted:
        parser.error("--before runs under X11 and sway only")
    builds = [("", harness.bridge_executable())]
    if args.before:
        builds = [("before", os.path.abspath(args.before)), ("after", os.path.abspath(harness.bridge_executable()))]
    desktop, where = harness.benchmark_desktop("split", args.wayland, args.kwin, args.gnome)
    totals = {}   # (browser, length, build) -> [ms]
    splits = {}   # (browser, length, build) -> {step: [ms]}
    order = []    # the steps in the order first seen
    failed = {}
    bare_totals = {}  # (browser, length, build) -> [ms]
    bare_failed = {}
    try:
        for browser, pid in desktop.pids.items():
            bridges = {}
            bare = None
            try:
                for build, executable in builds:
                    os.environ["ADDRESS_BRIDGE"] = executable
                    bridges[build] = harness.Bridge(desktop, pid, env={"ADDRESS_BRIDGE_TRACE": "1"})
                bare = None if scripted else BarePaste(desktop, pid, args.wayland)
                for round_number in range(args.rounds):
                    for length in lengths:
                        for build, _ in builds:
                            bridge = bridges[build]
                            key = (browser, length, build)
                            # Both the bare paste and the write replace a text of the same length: the field
                            # gets one first (selecting and replacing 131,072 characters costs the browser
                            # tens of milliseconds, whatever is pasted over them).
                            primed, _ = bridge.set(pid, value_of(length, round_number + 2 * args.rounds), timeout=120)
                            wait_for_give_back(bridge, primed["id"])
                            if bare:
                                desktop.focus_address_bar(pid)
                                ms = bare.paste(value_of(length, round_number + args.rounds))
                                if ms is None:
                                    bare_failed[key] = bare_failed.get(key, 0) + 1
                                else:
                                    bare_totals.setdefault(key, []).append(ms)
                            # The write would otherwise wait for the field to be quiet (150 ms after its last
                            # change, a rule of its own) after the paste or the priming write.
                            time.sleep(0.3)
                            result, seconds = bridge.set(pid, value_of(length, round_number), timeout=120)
                            wait_for_give_back(bridge, result["id"])
                            if not result["ok"]:
                                failed[key] = failed.get(key, 0) + 1
                            else:
                                totals.setdefault(key, []).append(seconds * 1000)
                                for step, ms in steps_of(bridge.error_output(trace=True), result["id"]).items():
                                    if step not in order:
                                        order.append(step)
                                    splits.setdefault(key, {}).setdefault(step, []).append(ms)
            finally:
                if bare:
                    bare.close()
                for bridge in bridges.values():
                    bridge.close()
    finally:
        desktop.stop()

    keys = [(browser, length, build) for browser in desktop.pids for length in lengths for build, _ in builds]

    def label(key):
        return " ".join(str(part) for part in key if part != "")

    width = max(18, max(len(label(key)) for key in keys) + 2)

    def cell(values):
        return "%*s" % (width, "%.1f" % statistics.median(values) if values else "-")

    print("%s, %d rounds, medians in ms" % (where, args.rounds))
    print("%-40s" % "" + "".join("%*s" % (width, label(key)) for key in keys))
    print("%-40s" % "set command (host)" + "".join(cell(totals.get(key)) for key in keys))
    for step in order:
        print("%-40s" % step[:40] + "".join(cell(splits.get(key, {}).get(step)) for key in keys))
    if bare_totals:
        print("%-40s" % "bare paste" + "".join(cell(bare_totals.get(key)) for key in keys))
        print("%-40s" % "set command / bare paste" + "".join(
            "%*s" % (width, "%.2fx" % (statistics.median(totals[key]) / statistics.median(bare_totals[key]))
                     if key in totals and key in bare_totals else "-") for key in keys))
    if failed:
        print("failed sets: %s" % ", ".join("%s: %d" % (label(key), count) for key, count in sorted(failed.items())))
    if bare_failed:
        print("bare pastes not shown in time: %s" % ", ".join(
            "%s: %d" % (label(key), count) for key, count in sorted(bare_failed.items())))


if __name__ == "__main__":
    main()
