#!/usr/bin/env python3
"""Process-level figures of the protocol path, printed as tables (no pass or fail).

1. N set commands through address-bridge-simulated (a target whose field is
   settable and answers at once), beside, in the same run:
     - write_lines: a C loop writing N answer lines of the same size, one
       write() each (the limit of unbuffered output);
     - jq -c making the same answers from the same commands;
     - cat passing the commands through.
   Input comes through a pipe from cat, output goes through a pipe to wc -l
   (which also checks that every command was answered).
2. Peak resident memory of the bridge for 1,000,000 commands piped at once.
3. One command line of 100 MB: time and peak memory, beside jq -c.

    python3 bench/protocol_throughput.py [--bridge build/address-bridge-simulated]
        [--commands 100000] [--runs 5] [--flood 1000000] [--big-mb 100]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_PID = 100
ANSWER_FILTER = '{type:"commandResult",id:.id,ok:true,message:""}'

SCENARIO = {
    "applications": [{"pid": 99, "windows": []}, {
        "pid": TARGET_PID, "frontmost": True, "focused": "field",
        "windows": [{"role": "AXWindow", "children": [
            {"role": "AXToolbar", "children": [
                {"id": "field", "role": "AXTextField", "value": "", "settable": True}]}]}],
    }]
}


def command(i, value):
    return json.dumps({"id": str(i), "type": "set", "pid": TARGET_PID, "value": value},
                      separators=(",", ":"))


def write_commands(path, count, value):
    with open(path, "w") as out:
        for i in range(count):
            out.write(command(i, value))
            out.write("\n")


def run(argv, input_path, env=None):
    """Runs argv with input_path piped in by cat and its output piped to wc -l.
    Returns (seconds, peak resident KiB of argv's process, output lines,
    CPU seconds of argv's process).
    GNU time reports the peak: the process's own rusage would count the
    copy of this Python process that it was forked from."""
    rss_file = os.path.join(os.path.dirname(input_path or argv[0]), "rss")
    argv = ["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file] + argv
    start = time.perf_counter()
    feeder = subprocess.Popen(["cat", input_path] if input_path else ["true"], stdout=subprocess.PIPE)
    counter = subprocess.Popen(["wc", "-l"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    proc = subprocess.Popen(argv, stdin=feeder.stdout, stdout=counter.stdin, env=env)
    feeder.stdout.close()
    counter.stdin.close()
    proc.wait()
    lines = int(counter.stdout.read())
    counter.wait()
    seconds = time.perf_counter() - start
    feeder.wait()
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} ended with status {proc.returncode}")
    with open(rss_file) as f:
        rss, user, system = f.read().split()[-3:]
    return seconds, int(rss), lines, float(user) + float(system)


def best_of(runs, argv, input_path, env=None, expect_lines=None):
    results = [run(argv, input_path, env) for _ in range(runs)]
    for _, _, lines, _ in results:
        if expect_lines is not None and lines != expect_lines:
            sys.exit(f"{argv[0]}: {lines} lines out, {expect_lines} expected")
    return (statistics.median(r[0] for r in results), max(r[1] for r in results),
            statistics.median(r[3] for r in results))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", default="build/address-bridge-simulated")
    parser.add_argument("--commands", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--flood", type=int, default=1000000)
    parser.add_argument("--big-mb", type=int, default=100)
    parser.add_argument("--value", default="https://example.com/search?q=address+bridge")
    args = parser.parse_args()

    bridge = os.path.abspath(args.bridge)
    with tempfile.TemporaryDirectory() as tmp:
        scenario = os.path.join(tmp, "scenario.json")
        with open(scenario, "w") as out:
            json.dump(SCENARIO, out)
        env = dict(os.environ, ADDRESS_BRIDGE_SCENARIO=scenario)
        bridge_argv = [bridge, "--source-pid=99"]  # a source browser of its own: no addressInput lines

        writer = os.path.join(tmp, "write_lines")
        subprocess.run(["cc", "-O2", "-o", writer, os.path.join(HERE, "write_lines.c")], check=True)

        commands = os.path.join(tmp, "commands.jsonl")
        write_commands(commands, args.commands, args.value)
        answer = json.dumps({"type": "commandResult", "id": str(args.commands // 2), "ok": True, "message": ""},
                            separators=(",", ":"))

        n = args.commands
        rows = [
            ("address-bridge-simulated", bridge_argv, commands, env, n + 1),  # + "ready"
            ("write_lines (one write per line)", [writer, str(n), answer], None, None, n),
            ("jq -c", ["jq", "-c", ANSWER_FILTER], commands, None, n),
            ("cat", ["cat"], commands, None, n),
        ]
        measured = {name: best_of(args.runs, argv, path, e, lines) for name, argv, path, e, lines in rows}
        limit = measured["write_lines (one write per line)"][0]
        print(f"\n{n} set commands ({os.path.getsize(commands) / n:.0f} bytes each, answers of {len(answer) + 1} bytes),"
              f" median of {args.runs} runs\n")
        cpu_limit = measured["write_lines (one write per line)"][2]
        print(f"| {'program':34} | {'seconds':>8} | {'commands/s':>11} | {'vs write_lines':>14} "
              f"| {'CPU s':>6} | {'CPU vs write_lines':>18} | {'peak RSS MiB':>12} |")
        print(f"|{'-' * 36}|{'-' * 10}|{'-' * 13}|{'-' * 16}|{'-' * 8}|{'-' * 20}|{'-' * 14}|")
        for name, _, _, _, _ in rows:
            seconds, rss, cpu = measured[name]
            print(f"| {name:34} | {seconds:8.3f} | {n / seconds:11,.0f} | {limit / seconds:14.2f} "
                  f"| {cpu:6.2f} | {cpu / cpu_limit if cpu_limit else float('nan'):18.2f} | {rss / 1024:12.1f} |")

        if args.flood:
            flood = os.path.join(tmp, "flood.jsonl")
            write_commands(flood, args.flood, args.value)
            seconds, rss, _ = best_of(1, bridge_argv, flood, env, args.flood + 1)
            print(f"\n{args.flood} commands piped at once into address-bridge-simulated: "
                  f"{seconds:.2f} s, peak RSS {rss / 1024:.1f} MiB\n")
            os.unlink(flood)

        if args.big_mb:
            big = os.path.join(tmp, "big.jsonl")
            with open(big, "w") as out:
                out.write(command(1, "a" * (args.big_mb * 1000 * 1000 - 60)))
                out.write("\n")
            size = os.path.getsize(big)
            print(f"One command line of {size / 1e6:.0f} MB, median of 3 runs\n")
            print(f"| {'program':34} | {'seconds':>8} | {'peak RSS MiB':>12} | {'peak / line':>11} |")
            print(f"|{'-' * 36}|{'-' * 10}|{'-' * 14}|{'-' * 13}|")
            for name, argv, e, lines in (("address-bridge-simulated", bridge_argv, env, 2),
                                         ("jq -c", ["jq", "-c", ANSWER_FILTER], None, 1)):
                seconds, rss, _ = best_of(3, argv, big, e, lines)
                print(f"| {name:34} | {seconds:8.2f} | {rss / 1024:12.1f} | {rss * 1024 / size:11.2f} |")
            print()


if __name__ == "__main__":
    main()
