#!/usr/bin/env python3
"""Every figure of the shell against its bare baselines, in one run, as a table with ratios.

Run (as root, or where user namespaces are allowed) from a Release build:

  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release \\
        -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test
  cmake --build build-rel --target velko-workspace-admin bench_bare_extension \\
        bench_bare_transport bench_bare_window bench_lag_probe
  python3 bench/all_figures.py [--build build-rel] [--rounds 9] [--json out.json]

or `cmake --build build-rel --target bench_all_figures`, which does the same.
Every program runs in the isolated environment of the end-to-end tests
(tests/e2e/harness.py: Xvfb at 1920x1080 with a window manager, real HTTPS for
the test host names, a fresh HOME for every start), each measurement a fresh
start. Each round goes through every measurement below, and within each
through the programs in an order that starts one further along every round;
each figure is the median over the rounds, and every ratio is taken between
medians of the same run:

  upload      200 MiB through velko_update_begin and one velko_update_chunk per
              1 MiB or 4 MiB piece, as bench/update_delivery.py does it (the
              page listens to the progress event as a panel does; the shell
              stores the file, hands it to a stand-in opener and the stored
              bytes are checked), MiB/s from begin to the last chunk's answer;
              the bare extension and the bare scheme get the same calls.
  lag         how late the lag probe's 1 ms timeout (bench/lag_probe.cc, the
              same library preloaded into every program) ran on the program's
              main loop during the upload: p95 and max, for 4 MiB pieces.
  small call  `core:app|version` called one after another, as
              bench/run_transport_bench.py does it: the median of the means of
              500-call batches, in ms per call.
  start-up    from just before the program starts to the page's load event,
              sandboxed, the shell against the bare window (bench_bare_window:
              a sandboxed window with one web view and nothing else), as
              bench/sandbox_cost.py measures it;
  PSS         of the main process after the page has loaded and the program
              has idled 5 s, the shell against the bare window.

Transport figures are compared with the bare extension (the mechanism of the
shell's transport), the upload also with the bare scheme; start-up and memory
with the bare window. The window size row shows every program's window as the
window manager has it, from a first start of each that also warms the page
cache, checks that the lag probe is in the program's own process and in none
of the engine's processes below it, and is not counted.
"""

import argparse
import json
import os
import statistics
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH_DIR, "..", "tests", "e2e"))
sys.path.insert(0, BENCH_DIR)
import harness  # noqa: E402
import lag_probe  # noqa: E402
import programs as bench_programs  # noqa: E402
import run_transport_bench  # noqa: E402
import sandbox_cost  # noqa: E402
import update_delivery  # noqa: E402

SHELL_IN_BUILD = os.path.join("src", "main", "velko-workspace-admin")
BASELINES_IN_BUILD = {"extension": "bench_bare_extension", "scheme": "bench_bare_transport",
                      "window": "bench_bare_window"}
SMALL_CALL = "core:app|version"
# The page's clock ticks in whole milliseconds, so small calls are timed in
# batches this long: a batch's mean is then exact to 2 microseconds.
CALL_BATCH = 500
# A bar in a Markdown table cell ends the cell, even in code, unless escaped.
SMALL_CALL_CELL = SMALL_CALL.replace("|", "\\|")


def maps_probe(pid):
    """Whether the process has the lag probe loaded; None when it is gone."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return lag_probe.LIBRARY in f.read()
    except OSError:
        return None


def window_size(env, argv, probe):
    """The size of the program's window once its page has loaded, and whether the window manager maximised it.

    The program runs with the lag probe, which must be loaded in its own process and in none of the engine's
    processes below it: otherwise the lag figures would not be the UI process's."""
    env.reset()
    env.routes.set(harness.PANEL_PATH, sandbox_cost.PAGE, host=harness.APP_HOST)
    program = env.launch(argv, extra_env=probe.environment())
    try:
        env.reports.expect("bench-load", timeout=60)
        children = [name for pid, name in harness.descendants(program.pid) if maps_probe(pid)]
        if not maps_probe(program.pid) or children:
            raise harness.HarnessError(f"{argv[0]}: the lag probe is not in the main process alone"
                                       f" (main: {maps_probe(program.pid)}, children: {children})")
        window = env.x.find_window(program.pid)
        try:
            harness.wait_until(lambda: env.x.is_maximized(window), 5, "the window to be maximised")
        except harness.HarnessError:
            pass  # reported as it is
        _, _, width, height = env.x.geometry(window)
        return {"width": width, "height": height, "maximized": env.x.is_maximized(window)}
    finally:
        program.kill()


def median(rounds, key):
    return statistics.median(r[key] for r in rounds)


def ratio(a, b):
    return a / b if b else float("nan")


def table(results, shells, pieces, lag_piece):
    """The Markdown table of the medians: one row per figure, one column per shell and its ratio."""
    med = {name: {kind: {key: median(rounds, key) for key in rounds[0]} for kind, rounds in kinds.items() if rounds}
           for name, kinds in results["rounds"].items()}
    ratio_heads = ["ratio"] if len(shells) == 1 else [f"ratio ({s})" for s in shells]
    head = ["figure"] + shells + ["bare extension", "bare scheme / bare window"] + ratio_heads + ["goal"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]

    def row(figure, values, extension, other, ratios, goal):
        lines.append("| " + " | ".join([figure] + values + [extension, other] + ratios + [goal]) + " |")

    for piece in pieces:
        kind = f"upload_{piece}"
        ext, scheme = med["extension"][kind]["upload_mib_s"], med["scheme"][kind]["upload_mib_s"]
        row(f"{results['config']['total_mib']} MiB upload, {piece} MiB pieces (MiB/s)",
            [f"{med[s][kind]['upload_mib_s']:.1f}" for s in shells], f"{ext:.1f}", f"scheme {scheme:.1f}",
            [f"{ratio(med[s][kind]['upload_mib_s'], ext):.2f} (to scheme"
             f" {ratio(med[s][kind]['upload_mib_s'], scheme):.2f})" for s in shells],
            ">= 1.0 to extension (stretch: >= 1.0 to scheme)")
    kind = f"upload_{lag_piece}"
    lag = {n: (med[n][kind]["lag_p95_ms"], med[n][kind]["lag_max_ms"]) for n in shells + ["extension", "scheme"]}
    row(f"UI main-loop lag during the upload, p95 / max, {lag_piece} MiB pieces (ms)",
        [f"{lag[s][0]:.2f} / {lag[s][1]:.1f}" for s in shells],
        f"{lag['extension'][0]:.2f} / {lag['extension'][1]:.1f}",
        f"scheme {lag['scheme'][0]:.2f} / {lag['scheme'][1]:.1f}",
        [f"{ratio(lag[s][0], lag['extension'][0]):.1f}x / {ratio(lag[s][1], lag['extension'][1]):.1f}x"
         for s in shells], "p95 <= 3 ms, max <= 8 ms")
    call = {n: med[n]["call"]["p50_ms"] for n in shells + ["extension", "scheme"]}
    row(f"small call `{SMALL_CALL_CELL}`, p50 (ms)", [f"{call[s]:.3f}" for s in shells], f"{call['extension']:.3f}",
        f"scheme {call['scheme']:.3f}", [f"{ratio(call[s], call['extension']):.2f}" for s in shells],
        "<= 1.1 to extension")
    start = {n: med[n]["start"]["startup_s"] for n in shells + ["window"]}
    row("start-up to load, sandboxed (s)", [f"{start[s]:.3f}" for s in shells], "",
        f"window {start['window']:.3f}", [f"{ratio(start[s], start['window']):.3f}" for s in shells],
        "<= 1.02 to window")
    pss = {n: med[n]["start"]["shell_pss_mib"] for n in shells + ["window"]}
    row(f"main-process PSS after {results['config']['idle_s']:g} s idle (MiB)", [f"{pss[s]:.1f}" for s in shells],
        "", f"window {pss['window']:.1f}", [f"{pss[s] - pss['window']:+.1f} MiB" for s in shells],
        "<= window + 3 MiB")
    sizes = results["window_sizes"]

    def size(n):
        s = sizes[n]
        return f"{s['width']}x{s['height']}" + ("" if s["maximized"] else " (not maximised)")

    row("window size (px)", [size(s) for s in shells], size("extension"),
        f"scheme {size('scheme')}, window {size('window')}", ["" for _ in shells], "the same for all")
    return "\n".join(lines), med


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(BENCH_DIR, "..", "build-rel"),
                        help="the Release build whose programs run (default: build-rel beside bench/)")
    parser.add_argument("--shell", action="append", default=[], metavar="[NAME=]PATH",
                        help="a shell binary, instead of the build's; may be repeated to compare builds")
    for name, binary in BASELINES_IN_BUILD.items():
        parser.add_argument(f"--bare-{name}", metavar="PATH", help=f"{binary}, instead of the build's")
    parser.add_argument("--lag-probe", metavar="LIBRARY", help=f"{lag_probe.LIBRARY}, instead of the build's")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--total-mib", type=int, default=200)
    parser.add_argument("--pieces-mib", default="1,4", help="piece sizes of the upload, comma-separated")
    parser.add_argument("--lag-piece-mib", type=int, default=4, help="the piece size whose lag the table shows")
    parser.add_argument("--calls", type=int, default=10000, help=f"small calls per round, a multiple of {CALL_BATCH}")
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idling before memory is read")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--json", help="also write every round's figures, the medians and the table to this file")
    args = parser.parse_args()

    if args.calls <= 0 or args.calls % CALL_BATCH:
        parser.error(f"--calls must be a positive multiple of {CALL_BATCH}")
    pieces = [int(p) for p in args.pieces_mib.split(",")]
    if any(args.total_mib % p for p in pieces):
        parser.error("--total-mib must be a multiple of every piece size")
    if args.lag_piece_mib not in pieces:
        parser.error("--lag-piece-mib must be one of --pieces-mib")
    bench_dir = os.path.join(args.build, "bench")
    shells = []
    for option in args.shell or [os.path.join(args.build, SHELL_IN_BUILD)]:
        name, path = bench_programs.named_option(option, "shell")
        shells.append(bench_programs.Program(name, path, is_shell=True))
    baselines = {name: bench_programs.Program(name, getattr(args, f"bare_{name}")
                                              or os.path.join(bench_dir, binary))
                 for name, binary in BASELINES_IN_BUILD.items()}
    probe_library = args.lag_probe or os.path.join(bench_dir, lag_probe.LIBRARY)
    names = [s.name for s in shells]
    if len(set(names)) != len(names) or set(names) & set(baselines):
        parser.error("every shell needs a name of its own (--shell NAME=PATH), none of "
                     + ", ".join(baselines))
    for p in shells + list(baselines.values()):
        if not os.access(p.path, os.X_OK):
            parser.error(f"{p.name}: {p.path} is not an executable file (build the targets the usage names)")
    if not os.path.isfile(probe_library):
        parser.error(f"no lag probe at {probe_library} (build the bench_lag_probe target)")

    transport = shells + [baselines["extension"], baselines["scheme"]]
    startup = shells + [baselines["window"]]
    config = {"total_mib": args.total_mib, "pieces_mib": pieces, "calls": args.calls, "idle_s": args.idle,
              "small_call": SMALL_CALL}
    upload_config = {"total_mib": args.total_mib, "filename": "velko-bench-2.0.deb", "install": True,
                     "warmup": 50, "settle_ms": 700, "listen": True}
    call_config = {"calls": args.calls, "warmup": 200, "batch": CALL_BATCH, "latency_command": SMALL_CALL,
                   "begin_command": "velko_update_begin", "chunk_command": "velko_update_chunk",
                   "total_mib": args.total_mib, "pieces_mib": []}
    kinds = [f"upload_{p}" for p in pieces] + ["call", "start"]
    results = {"config": config, "rounds": {p.name: {k: [] for k in kinds}
                                             for p in shells + list(baselines.values())},
               "argv": {p.name: [p.path] + p.args for p in shells + list(baselines.values())}}
    print("programs:\n" + bench_programs.describe(shells + list(baselines.values()), "extension"), flush=True)

    harness.enter_namespaces(private_tmp=False)
    with harness.Environment() as env:
        stand_ins, opener_log = update_delivery.opener_stand_in(env)
        probe = lag_probe.LagProbe(probe_library, env.root)
        results["window_sizes"] = {p.name: window_size(env, p.argv(harness.PANEL_URL), probe)
                                   for p in shells + list(baselines.values())}
        for i in range(args.rounds):
            for piece in pieces:
                for program in bench_programs.round_order(transport, i):
                    harness.log(f"round {i + 1} of {args.rounds}: upload in {piece} MiB pieces, {program.name}")
                    got = update_delivery.measure(env, program.argv(harness.PANEL_URL),
                                                  dict(upload_config, piece_mib=piece), args.timeout, stand_ins,
                                                  opener_log, program.is_shell, probe)
                    results["rounds"][program.name][f"upload_{piece}"].append(
                        {key: got[key] for key in ("upload_mib_s", "lag_p50_ms", "lag_p95_ms", "lag_max_ms",
                                                   "lag_samples", "main_cpu_ms_per_piece")})
            for program in bench_programs.round_order(transport, i):
                harness.log(f"round {i + 1} of {args.rounds}: small calls, {program.name}")
                got = run_transport_bench.measure(env, program.argv(harness.PANEL_URL), call_config, args.timeout)
                results["rounds"][program.name]["call"].append(
                    {"p50_ms": got["latency"]["batch_p50_ms"], "mean_ms": got["latency"]["mean_ms"]})
            for program in bench_programs.round_order(startup, i):
                harness.log(f"round {i + 1} of {args.rounds}: start-up and memory, {program.name}")
                got = sandbox_cost.measure(env, program.argv(harness.PANEL_URL), args.idle)
                results["rounds"][program.name]["start"].append(
                    {key: got[key] for key in ("startup_s", "shell_pss_mib", "total_pss_mib")})

    text, medians = table(results, [s.name for s in shells], pieces, args.lag_piece_mib)
    print(f"\nmedian of {args.rounds} round(s); ratios within this run")
    print(text)
    if args.json:
        results["medians"] = medians
        results["table"] = text
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
