#!/usr/bin/env python3
"""What the web sandbox costs: start-up to the first page load, and idle memory, sandboxed vs not.

Two builds of the same tree run in one pass, in the isolated environment of
the end-to-end tests (tests/e2e/harness.py): the shell as shipped
(VELKO_WEB_SANDBOX=ON) and a build with -DVELKO_WEB_SANDBOX=OFF. Both load the
same small page as the panel address; it reports the wall-clock time of its
load event.

  start-up  from just before the program is started to the page's load event
            (both on the machine's wall clock);
  memory    after the page has loaded and the shell has been left idle for a
            while: the proportional set size (PSS, from /proc/PID/smaps_rollup)
            and the resident set size (RSS) of the shell and of every process
            below it (network process, web process, and with the sandbox the
            bubblewrap parents and xdg-dbus-proxy), summed; and the shell's,
            the web processes' and the sandbox helpers' shares on their own.

Rounds alternate which build starts first; each figure is the median over the
rounds, and the ratios are sandboxed / unsandboxed.

usage: sandbox_cost.py --sandboxed PATH --unsandboxed PATH [--rounds N] [--idle S] [--json OUT]
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body { font: 16px sans-serif; margin: 2em; }</style></head>
<body><h1>Workspace admin</h1><p>A page of text and a little style, like the panel's first paint.</p>
<script>
window.addEventListener('load', function () {
  var at = Date.now();
  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'bench-load', at: at}),
                    headers: {'Content-Type': 'text/plain'}});
});
</script></body></html>"""


def memory_kib(pid):
    """(PSS, RSS) of one process in KiB, or None when it is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] in ("Pss:", "Rss:"):
                    values[parts[0]] = int(parts[1])
    except OSError:
        return None
    return values.get("Pss:", 0), values.get("Rss:", 0)


def measure(env, argv, idle):
    """Start-up to the page's load and the memory after `idle` seconds of one start of the command line argv."""
    env.reset()
    env.routes.set(harness.PANEL_PATH, PAGE, host=harness.APP_HOST)
    started = time.time()
    program = env.launch(argv)
    try:
        report = env.reports.expect("bench-load", timeout=60)
        load_s = report["data"]["at"] / 1000 - started
        time.sleep(idle)
        processes = [(program.pid, "shell")] + harness.descendants(program.pid)
        figures = {"startup_s": load_s, "processes": len(processes), "shell_pss_mib": 0.0, "web_pss_mib": 0.0,
                   "helper_pss_mib": 0.0, "total_pss_mib": 0.0, "total_rss_mib": 0.0}
        for pid, name in processes:
            got = memory_kib(pid)
            if got is None:
                continue
            pss, rss = (v / 1024 for v in got)
            figures["total_pss_mib"] += pss
            figures["total_rss_mib"] += rss
            if pid == program.pid:
                figures["shell_pss_mib"] += pss
            if name.startswith("WebKitWebProces"):
                figures["web_pss_mib"] += pss
            if name in ("bwrap", "xdg-dbus-proxy"):
                figures["helper_pss_mib"] += pss
        return figures
    finally:
        program.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sandboxed", required=True, help="the shell built with VELKO_WEB_SANDBOX=ON")
    parser.add_argument("--unsandboxed", required=True, help="the shell built with VELKO_WEB_SANDBOX=OFF")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--idle", type=float, default=3.0, help="seconds of idling before memory is read")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    harness.enter_namespaces(private_tmp=False)
    builds = {"sandboxed": args.sandboxed, "unsandboxed": args.unsandboxed}
    rounds = {name: [] for name in builds}
    with harness.Environment() as env:
        # A first start of each warms the page cache, so that neither build
        # pays for reading the libraries from disk in the figures.
        for path in builds.values():
            measure(env, [os.path.abspath(path)], 0)
        for i in range(args.rounds):
            order = list(builds) if i % 2 == 0 else list(reversed(builds))
            for name in order:
                harness.log(f"round {i + 1} of {args.rounds}: {name}")
                rounds[name].append(measure(env, [os.path.abspath(builds[name])], args.idle))
    metrics = [("startup_s", "start-up to page load (s)"), ("shell_pss_mib", "shell process PSS (MiB)"),
               ("web_pss_mib", "web process PSS (MiB)"), ("helper_pss_mib", "bwrap and xdg-dbus-proxy PSS (MiB)"),
               ("total_pss_mib", "shell and all below it, PSS (MiB)"),
               ("total_rss_mib", "shell and all below it, RSS (MiB)"), ("processes", "processes")]
    medians = {name: {key: statistics.median(r[key] for r in rounds[name]) for key, _ in metrics} for name in builds}
    print(f"median of {args.rounds} round(s), {args.idle:g} s idle before memory")
    print(f"{'metric':<40}{'sandboxed':>12}{'unsandboxed':>13}{'ratio':>8}")
    for key, label in metrics:
        on, off = medians["sandboxed"][key], medians["unsandboxed"][key]
        ratio = on / off if off else float("nan")
        print(f"{label:<40}{on:>12.3f}{off:>13.3f}{ratio:>8.3f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": rounds, "medians": medians, "config": vars(args)}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
