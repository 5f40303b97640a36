#!/usr/bin/env python3
"""Transport benchmark: the shell's page-to-native calls against a bare baseline.

Both programs run in one pass, in the isolated environment of the end-to-end
tests (tests/e2e/harness.py), with the same page served as the panel address
https://app.velko.test/app/workspace-admin?standalone=1. The page calls
window.__VELKO_SHELL__.invoke in both: in the shell that is the real page API
(access check, JSON parse, command body); in bench_bare_transport it is the
same fetch POST to the "velko-ipc" scheme answered at once. Reported are the
round-trip latency of sequential small calls and the throughput of base64
pieces, and for each the shell's cost as a multiple of the baseline's.

usage: run_transport_bench.py --bare PATH [--shell PATH] [--json OUT]
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bare_transport_page.js")


def page(config):
    return ("<!doctype html><html><head><meta charset=\"utf-8\">"
            f"<script>window.VELKO_BENCH_CONFIG = {json.dumps(config)};</script>"
            "<script src=\"/bench/bare_transport_page.js\"></script></head><body></body></html>")


def measure(env, argv, config, timeout):
    env.reset()
    env.routes.set(harness.PANEL_PATH, page(config), host=harness.APP_HOST)
    with open(PAGE_SCRIPT, encoding="utf-8") as f:
        env.routes.set("/bench/bare_transport_page.js", harness.Response(f.read(), "text/javascript"))
    program = env.launch(argv)
    try:
        report = env.reports.expect("bench", timeout=timeout)
    except harness.HarnessError:
        errors = [r["data"] for r in env.reports.all()]
        raise harness.HarnessError(f"{argv[0]} gave no benchmark result; page errors: {errors};"
                                   f" stderr: {program.stderr()[-2000:]}")
    finally:
        program.kill()
    return report["data"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bare", required=True, help="bench_bare_transport binary")
    parser.add_argument("--shell", help="velko-workspace-admin binary (omit to measure the baseline only)")
    parser.add_argument("--calls", type=int, default=10000, help="a multiple of 100")
    parser.add_argument("--total-mib", type=int, default=64)
    parser.add_argument("--pieces-mib", default="1,4")
    parser.add_argument("--latency-command", default="core:app|name")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()

    harness.enter_namespaces()
    config = {"calls": args.calls, "warmup": min(200, args.calls), "batch": 100, "latency_command": args.latency_command,
              "begin_command": "velko_update_begin", "chunk_command": "velko_update_chunk",
              "total_mib": args.total_mib, "pieces_mib": [int(p) for p in args.pieces_mib.split(",")]}
    results = {"config": config, "rounds": args.rounds, "bare": [], "shell": []}
    with harness.Environment() as env:
        # Rounds alternate between the two programs so that a slow spell of the
        # machine weighs on both; each figure is the median over the rounds.
        for _ in range(args.rounds):
            results["bare"].append(measure(env, [os.path.abspath(args.bare), harness.PANEL_URL], config,
                                           args.timeout))
            if args.shell:
                results["shell"].append(measure(env, [os.path.abspath(args.shell)], config, args.timeout))

    rows = [("latency mean (ms/call)", lambda r: r["latency"]["mean_ms"], False),
            ("latency p50 of 100-call batches (ms/call)", lambda r: r["latency"]["batch_p50_ms"], False),
            ("latency p95 of 100-call batches (ms/call)", lambda r: r["latency"]["batch_p95_ms"], False)]
    for i, piece in enumerate(config["pieces_mib"]):
        rows.append((f"throughput {piece} MiB pieces (MiB/s)", lambda r, i=i: r["throughput"][i]["mib_per_s"], True))
    ratios = {}
    print(f"median of {args.rounds} round(s); shell cost x = shell time / bare time")
    print(f"{'metric':<44}{'bare':>12}{'shell':>12}{'shell cost x':>14}")
    for label, get, higher_is_better in rows:
        bare = statistics.median(get(r) for r in results["bare"])
        line = f"{label:<44}{bare:>12.4f}"
        if results["shell"]:
            shell = statistics.median(get(r) for r in results["shell"])
            ratio = (bare / shell if higher_is_better else shell / bare) if bare and shell else float("nan")
            ratios[label] = ratio
            line += f"{shell:>12.4f}{ratio:>14.2f}"
        print(line)
    results["shell_cost_ratio"] = ratios
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
