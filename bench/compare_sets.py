#!/usr/bin/python3
"""Times set commands of two builds of the bridge side by side, on one desktop
of its own (scripts/e2e-env.sh), in alternating rounds so that both see the
same machine load: each round starts each build once per browser and times
one set command (line written -> commandResult read).

With --wayland the desktop is the headless sway of `e2e-env.sh --session
wayland`, both browsers native Wayland clients.

With --spaces N the value ends with N spaces (an end a browser strips on
paste). A failed set is counted and printed with the times of the others.

With --sets N each bridge gets N set commands, 0.3 s apart (--apart S:
S seconds after the answer to the one before; 0 sends each as soon as the
one before is answered, as a host that sets the address again at once):
the first set of a bridge and the later ones are printed apart (the first
also starts what a bridge starts once).

With --copied, before each set another program (tests/e2e/selection_owner,
named by SELECTION_OWNER or found beside the bridge's build) owns the
clipboard and the primary selection with a short text each, as after the
user copied and selected something: each write then saves both from that
program rather than from the bridge's own keeper.

With --behind, before each set the other browser's address bar gets the
keyboard, as when the user works in another window: each write then
activates the target's window first.

  /usr/bin/python3 bench/compare_sets.py BEFORE_EXECUTABLE AFTER_EXECUTABLE [--length N] [--spaces N] [--rounds N]
      [--sets N] [--apart SECONDS] [--copied] [--behind] [--wayland]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--length", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--spaces", type=int, default=0)
    parser.add_argument("--sets", type=int, default=1)
    parser.add_argument("--apart", type=float, default=0.3)
    parser.add_argument("--copied", action="store_true")
    parser.add_argument("--behind", action="store_true")
    parser.add_argument("--wayland", action="store_true")
    args = parser.parse_args()
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    desktop = harness.WaylandDesktop("compare") if args.wayland else harness.Desktop("compare")
    text_type = "text/plain;charset=utf-8"
    times = {}
    failed = {}
    try:
        for round_number in range(args.rounds):
            for build, executable in builds.items():
                os.environ["ADDRESS_BRIDGE"] = executable
                for browser, pid in desktop.pids.items():
                    bridge = harness.Bridge(desktop, pid)
                    try:
                        for n in range(args.sets):
                            which = "first" if n == 0 else "later"
                            value = ("%d%d%s/" % (round_number, n, build) +
                                     "example.com/abcdefghij" * (args.length // 10 + 1))
                            value = value[:args.length] + " " * args.spaces
                            if n and args.apart > 0:
                                time.sleep(args.apart)
                            if args.behind:
                                other = [p for b, p in desktop.pids.items() if b != browser][0]
                                desktop.focus_address_bar(other)
                                # Until both browsers have taken the change of window.
                                time.sleep(0.3)
                            owners = []
                            if args.copied:
                                for kind in ("clipboard", "primary"):
                                    owners.append(desktop.own_selection(kind, [(text_type, b"copied %d" % n)]))
                                # Until the owner's ownership has reached every client.
                                time.sleep(0.1)
                            result, seconds = bridge.set(pid, value, timeout=120)
                            for owner in owners:
                                # Each ends once the write takes its selection.
                                try:
                                    owner.wait(timeout=10)
                                except subprocess.TimeoutExpired:
                                    owner.kill()
                                    owner.wait()
                                owner.stdout.close()
                                shutil.rmtree(owner.folder, ignore_errors=True)
                            key = (build, browser, which)
                            times.setdefault(key, [])
                            if result["ok"]:
                                times[key].append(seconds * 1000)
                            else:
                                failed[key] = failed.get(key, 0) + 1
                                print("%s %s %s: %r" % (build, browser, which, result), file=sys.stderr)
                    finally:
                        bridge.close()
    finally:
        desktop.stop()
    for (build, browser, which), values in sorted(times.items(), key=lambda item: (item[0][1], item[0][2],
                                                                                   item[0][0] != "before")):
        fails = failed.get((build, browser, which), 0)
        label = "%-6s %-8s %s set, %d characters + %d spaces" % (build, browser, which, args.length, args.spaces)
        if not values:
            print("%s: %d failed" % (label, fails))
            continue
        print("%s: median %.1f ms (min %.1f, max %.1f, %d ok, %d failed)" %
              (label, statistics.median(values), min(values), max(values), len(values), fails))


if __name__ == "__main__":
    main()
