#!/usr/bin/python3
"""What the bridge costs the user's Chromium: a Chromium started plainly shows
assistive clients its windows only, and the bridge switches its whole
interface on (docs/linux.md, "First steps"). On a desktop of its own
(scripts/e2e-env.sh, X11), each round starts three fresh Chromiums on a busy
page of this script's own (300 list items, 30 of them and a clock rewritten
every 50 ms), one after the other, so all see the same machine: one left
plain; one switched on by the call the bridge makes, sent from this script,
which listens to no event; one followed by the bridge (which switches it on
and listens to its focus and text events). For each it takes,
after a settling time, the CPU time of all the browser's processes over the
measuring window (as a share of one core) and, at its end, their
proportional resident memory (PSS, shared pages divided among the sharers)
and the sum of their resident sizes (RSS). The bridge's own CPU share is
printed beside.

  ADDRESS_BRIDGE=build/address-bridge /usr/bin/python3 bench/switch_on_cost.py [--rounds N] [--seconds S]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

BUSY_PAGE = b"""<!doctype html><title>busy</title><h1 id=clock></h1><ul id=list></ul><script>
const list = document.getElementById('list');
for (let i = 0; i < 300; i++) { const li = document.createElement('li'); li.textContent = 'item ' + i; list.appendChild(li); }
let n = 0;
setInterval(() => {
  n++;
  document.getElementById('clock').textContent = new Date().toISOString();
  for (let i = 0; i < 30; i++) { const k = (n * 30 + i) % 300; list.children[k].textContent = 'item ' + k + ' tick ' + n; }
}, 50);
</script>"""

TICKS = os.sysconf("SC_CLK_TCK")


class BusySite(harness.LocalSite):
    PAGE = BUSY_PAGE


def session_members(leader):
    """The processes of the session that `leader` leads (the browser and its helpers)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == leader:  # field 6, the session id
            members.append(int(entry))
    return members


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def memory_kib(pids):
    pss = rss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def measure(pid, settle, seconds, bridge=None):
    time.sleep(settle)
    members = session_members(pid)
    start, wall = cpu_ticks(members), time.monotonic()
    bridge_start = cpu_ticks([bridge.process.pid]) if bridge else 0
    time.sleep(seconds)
    elapsed = time.monotonic() - wall
    members = session_members(pid)
    cpu = (cpu_ticks(members) - start) / TICKS / elapsed * 100
    bridge_cpu = (cpu_ticks([bridge.process.pid]) - bridge_start) / TICKS / elapsed * 100 if bridge else 0.0
    pss, rss = memory_kib(members)
    return cpu, pss, rss, bridge_cpu, len(members)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30.0, help="measuring window per browser")
    parser.add_argument("--settle", type=float, default=10.0, help="time after the start before measuring")
    args = parser.parse_args()
    desktop = harness.Desktop("switch-on-cost", browsers="none")
    modes = ["plain", "switched on, nothing listening", "switched on and followed by the bridge"]
    results = {mode: [] for mode in modes}
    try:
        with BusySite() as site:
            os.environ["E2E_START_PAGE"] = site.url("busy.html")
            for round_ in range(args.rounds):
                # Alternate which goes first, so that neither always meets a warmer machine.
                order = list(modes)
                if round_ % 2:
                    order.reverse()
                for mode in order:
                    pid = desktop.start_browser("chromium")
                    harness.keep_plain(pid)
                    bridge = None
                    try:
                        harness.wait_until(lambda: desktop.browser_started(pid), 60, "Chromium started")
                        if mode == modes[2]:
                            bridge = harness.Bridge(desktop, pid)
                        elif mode == modes[1]:
                            # What the bridge asks, from this process, which listens to no event.
                            harness.application_of(pid).get_attributes()
                        if mode != "plain":
                            harness.wait_until(lambda: harness.exposes_contents(pid), 10, "Chromium switched on")
                        else:
                            assert not harness.exposes_contents(pid)
                        results[mode].append(measure(pid, args.settle, args.seconds, bridge))
                        if mode == "plain":
                            assert not harness.exposes_contents(pid), "the plain Chromium was switched on"
                    finally:
                        if bridge:
                            bridge.close()
                        desktop.kill(pid)
    finally:
        desktop.stop()
    print("Chromium on a busy page, %d rounds of %.0f s (median, min-max):" % (args.rounds, args.seconds))
    print("| Chromium | CPU (% of one core) | PSS (MiB) | RSS sum (MiB) | processes | bridge CPU (% of one core) |")
    print("|---|---|---|---|---|---|")
    for mode, rows in results.items():
        def col(i, scale=1.0, fmt="%.1f"):
            values = [r[i] * scale for r in rows]
            return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values), max(values))
        print("| %s | %s | %s | %s | %s | %s |" % (mode, col(0), col(1, 1 / 1024.0, "%.0f"), col(2, 1 / 1024.0, "%.0f"),
                                             col(4, 1.0, "%d"), col(3) if mode == modes[2] else "-"))


if __name__ == "__main__":
    main()
