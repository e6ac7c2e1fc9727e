#!/usr/bin/python3
"""Times set commands of two builds of the bridge side by side, on one desktop
of its own (scripts/e2e-env.sh), in alternating rounds so that both see the
same machine load: each round starts each build once per browser and times
one set command (line written -> commandResult read).

With --wayland the desktop is the headless sway of `e2e-env.sh --session
wayland`, both browsers native Wayland clients.

With --spaces N the value ends with N spaces (an end a browser strips on
paste). A failed set is counted and printed with the times of the others.

  /usr/bin/python3 bench/compare_sets.py BEFORE_EXECUTABLE AFTER_EXECUTABLE [--length N] [--spaces N] [--rounds N]
      [--wayland]
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--length", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--spaces", type=int, default=0)
    parser.add_argument("--wayland", action="store_true")
    args = parser.parse_args()
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    desktop = harness.WaylandDesktop("compare") if args.wayland else harness.Desktop("compare")
    times = {}
    failed = {}
    try:
        for round_number in range(args.rounds):
            for build, executable in builds.items():
                os.environ["ADDRESS_BRIDGE"] = executable
                for browser, pid in desktop.pids.items():
                    bridge = harness.Bridge(desktop, pid)
                    try:
                        value = ("%d%s/" % (round_number, build) + "example.com/abcdefghij" * (args.length // 10 + 1))
                        value = value[:args.length] + " " * args.spaces
                        result, seconds = bridge.set(pid, value, timeout=120)
                    finally:
                        bridge.close()
                    times.setdefault((build, browser), [])
                    if result["ok"]:
                        times[(build, browser)].append(seconds * 1000)
                    else:
                        failed[(build, browser)] = failed.get((build, browser), 0) + 1
                        print("%s %s: %r" % (build, browser, result), file=sys.stderr)
    finally:
        desktop.stop()
    for (build, browser), values in sorted(times.items()):
        fails = failed.get((build, browser), 0)
        if not values:
            print("%-6s %-8s %d characters + %d spaces: %d failed" % (build, browser, args.length, args.spaces, fails))
            continue
        print("%-6s %-8s %d characters + %d spaces: median %.0f ms (min %.0f, max %.0f, %d ok, %d failed)" %
              (build, browser, args.length, args.spaces, statistics.median(values), min(values), max(values),
               len(values), fails))


if __name__ == "__main__":
    main()
