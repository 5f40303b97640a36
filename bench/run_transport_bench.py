#!/usr/bin/env python3
"""Transport benchmark: page-to-native calls of the shell and of bare baselines, side by side.

Every program runs in one pass, in the isolated environment of the end-to-end
tests (tests/e2e/harness.py), with the same page served as the panel address
https://app.velko.test/app/workspace-admin?standalone=1. The page calls
window.__VELKO_SHELL__.invoke in each: in a shell that is the real page API
(access check, JSON parse, command body); in a baseline it is the same call
shape over one bare primitive answered at once with the body length:
bench_bare_transport (a fetch POST to the "velko-ipc" scheme),
bench_bare_message (a script message handler with reply, posted to from the
page's world or relayed from a private world) or bench_bare_extension (a web
process extension sending user messages with replies). Reported are the
round-trip latency of sequential small calls and the throughput of base64
pieces, and for each program its figures as ratios to the reference
baseline's ("message-main", the bare script message handler with reply, when
it runs).

usage: run_transport_bench.py [programs] [--rounds N] [--json OUT]
e.g.:  run_transport_bench.py --bare-dir build-rel/bench --shell build-rel/src/main/velko-workspace-admin
       run_transport_bench.py --bare build-rel/bench/bench_bare_transport --shell build-rel/src/main/velko-workspace-admin
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import programs as bench_programs  # noqa: E402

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
    parser = argparse.ArgumentParser(description=__doc__ + "\n" + bench_programs.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    bench_programs.add_options(parser)
    parser.add_argument("--calls", type=int, default=10000, help="a multiple of 100")
    parser.add_argument("--total-mib", type=int, default=64)
    parser.add_argument("--pieces-mib", default="1,4")
    parser.add_argument("--latency-command", default="core:app|name")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    programs, reference = bench_programs.programs_from(args, parser)

    harness.enter_namespaces(private_tmp=False)
    config = {"calls": args.calls, "warmup": min(200, args.calls), "batch": 100, "latency_command": args.latency_command,
              "begin_command": "velko_update_begin", "chunk_command": "velko_update_chunk",
              "total_mib": args.total_mib, "pieces_mib": [int(p) for p in args.pieces_mib.split(",")]}
    results = {"config": config, "rounds": args.rounds, "reference": reference,
               "programs": {p.name: {"argv": [p.path] + p.args, "shell": p.is_shell, "rounds": []} for p in programs}}
    print(f"programs:\n{bench_programs.describe(programs, reference)}", flush=True)
    with harness.Environment() as env:
        # Rounds go through every program, each round starting one further
        # along, so that a slow spell of the machine weighs on all of them;
        # each figure is the median over the rounds.
        for i in range(args.rounds):
            for program in bench_programs.round_order(programs, i):
                harness.log(f"round {i + 1} of {args.rounds}: {program.name}")
                results["programs"][program.name]["rounds"].append(
                    measure(env, program.argv(harness.PANEL_URL), config, args.timeout))

    rows = [("latency mean (ms/call)", lambda r: r["latency"]["mean_ms"]),
            ("latency p50 of 100-call batches (ms/call)", lambda r: r["latency"]["batch_p50_ms"]),
            ("latency p95 of 100-call batches (ms/call)", lambda r: r["latency"]["batch_p95_ms"])]
    for i, piece in enumerate(config["pieces_mib"]):
        rows.append((f"throughput {piece} MiB pieces (MiB/s)", lambda r, i=i: r["throughput"][i]["mib_per_s"]))
    names = [p.name for p in programs]
    width = max(12, max(len(n) for n in names) + 2)
    medians = {label: {n: statistics.median(get(r) for r in results["programs"][n]["rounds"]) for n in names}
               for label, get in rows}
    print(f"median of {args.rounds} round(s)")
    print(f"{'metric':<44}" + "".join(f"{n:>{width}}" for n in names))
    for label, _ in rows:
        print(f"{label:<44}" + "".join(f"{medians[label][n]:>{width}.4f}" for n in names))
    # Ratios are figure / reference figure: above 1 is slower for latency,
    # below 1 is slower for throughput.
    ratios = {n: {} for n in names}
    print(f"\nratio to {reference} (program / {reference}; latency: lower is better, throughput: higher)")
    print(f"{'metric':<44}" + "".join(f"{n:>{width}}" for n in names))
    for label, _ in rows:
        ref = medians[label][reference]
        line = f"{label:<44}"
        for n in names:
            ratio = medians[label][n] / ref if ref else float("nan")
            ratios[n][label] = ratio
            line += f"{ratio:>{width}.3f}"
        print(line)
    results["medians"] = medians
    results["ratios"] = ratios
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
