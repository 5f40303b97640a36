#!/usr/bin/env python3
"""Start-up time and idle memory of two shell binaries, in one run, as ratios.

Both programs run alternately in the isolated environment of the end-to-end
tests (tests/e2e/harness.py): a private Xvfb with a window manager, real HTTPS
for the test host names, a fresh HOME for every start. The panel address
serves one small page (the one bench/sandbox_cost.py uses), which reports the
wall-clock time of its load event.

  time to loaded  from just before the program is started to the page's load
                  event (both on the machine's wall clock);
  idle memory     after the page has loaded and the shell has been left idle:
                  the resident set size (RSS, /proc/PID/smaps_rollup) of the
                  shell, of its web processes, and of the shell with every
                  process below it (network process, sandbox helpers) summed,
                  and the proportional set size (PSS) of that whole.

A first start of each program warms the page cache and is not counted. Each
figure is the median over the rounds; the ratio is after / before.

usage: startup_cost.py --before PATH --after PATH [--rounds N] [--idle S] [--json OUT]
"""

import argparse
import json
import os
import statistics
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH_DIR, "..", "tests", "e2e"))
sys.path.insert(0, BENCH_DIR)
import harness  # noqa: E402
from sandbox_cost import PAGE, memory_kib  # noqa: E402

METRICS = [("loaded_s", "time to loaded (s)"), ("shell_rss_mib", "shell RSS (MiB)"),
           ("web_rss_mib", "web processes RSS (MiB)"), ("shell_web_rss_mib", "shell + web processes RSS (MiB)"),
           ("total_rss_mib", "shell and all below it, RSS (MiB)"),
           ("total_pss_mib", "shell and all below it, PSS (MiB)"), ("processes", "processes")]


def measure(env, path, idle):
    env.reset()
    env.routes.set(harness.PANEL_PATH, PAGE, host=harness.APP_HOST)
    started = time.time()
    program = env.launch([os.path.abspath(path)])
    try:
        report = env.reports.expect("bench-load", timeout=60)
        figures = {key: 0.0 for key, _ in METRICS}
        figures["loaded_s"] = report["data"]["at"] / 1000 - started
        time.sleep(idle)
        processes = [(program.pid, "shell")] + harness.descendants(program.pid)
        figures["processes"] = len(processes)
        for pid, name in processes:
            got = memory_kib(pid)
            if got is None:
                continue
            pss, rss = (v / 1024 for v in got)
            figures["total_pss_mib"] += pss
            figures["total_rss_mib"] += rss
            if pid == program.pid:
                figures["shell_rss_mib"] += rss
                figures["shell_web_rss_mib"] += rss
            if name.startswith("WebKitWebProces"):
                figures["web_rss_mib"] += rss
                figures["shell_web_rss_mib"] += rss
        return figures
    finally:
        program.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True, help="the earlier build of the shell")
    parser.add_argument("--after", required=True, help="the later build of the shell")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--idle", type=float, default=3.0, help="seconds of idling before memory is read")
    parser.add_argument("--json", help="also write every round's figures to this file")
    args = parser.parse_args()
    harness.enter_namespaces(private_tmp=False)
    builds = {"before": args.before, "after": args.after}
    rounds = {name: [] for name in builds}
    with harness.Environment() as env:
        for path in builds.values():
            measure(env, path, 0)
        for i in range(args.rounds):
            order = list(builds) if i % 2 == 0 else list(reversed(builds))
            for name in order:
                harness.log(f"round {i + 1} of {args.rounds}: {name}")
                rounds[name].append(measure(env, builds[name], args.idle))
    medians = {name: {key: statistics.median(r[key] for r in rounds[name]) for key, _ in METRICS} for name in builds}
    print(f"median of {args.rounds} round(s), {args.idle:g} s idle before memory")
    print(f"{'figure':<40}{'before':>10}{'after':>10}{'ratio':>8}")
    for key, label in METRICS:
        before, after = medians["before"][key], medians["after"][key]
        ratio = after / before if before else float("nan")
        print(f"{label:<40}{before:>10.3f}{after:>10.3f}{ratio:>8.3f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": rounds, "medians": medians, "config": vars(args)}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
