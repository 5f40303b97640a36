#!/usr/bin/env python3
"""Update delivery benchmark: a 64 MiB installer through the real window, against bare baselines.

Run by hand (as root, or where user namespaces are allowed), from a Release build:

  cmake -S /work/main -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release \\
        -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test
  cmake --build build-rel --target velko-workspace-admin bench_bare_transport bench_bare_message bench_bare_extension
  python3 bench/update_delivery.py --shell build-rel/src/main/velko-workspace-admin \\
        --bare-dir build-rel/bench [--rounds 5] [--no-listen] [--json out.json] \\
        [--lag-probe build-rel/bench/libbench_lag_probe.so]

or `cmake --build build-rel --target bench_update_delivery`, which does the same.
The old form `--shell PATH --bare build-rel/bench/bench_bare_transport` still
works; the programs can be chosen as described below, with or without a shell.

All programs load the same page (bench/update_delivery_page.js) as the panel
address https://app.velko.test/app/workspace-admin?standalone=1, inside the
isolated environment of the end-to-end tests (tests/e2e/harness.py). The page
calls velko_update_begin on a ".deb" name, velko_update_chunk once per 1 MiB
piece (base64 text, 1.33 MiB a call) and velko_update_install. In the shell
those are the real commands: the file is written to TMPDIR/velko-update, one
progress event per piece reaches the page's listener (with --no-listen the
page registers none, which isolates the cost of delivering the events), and the
hand-off starts "xdg-open". That xdg-open is a stand-in put first on PATH: it
records its argument and exits 0, because a real desktop opener would start a
package installer. The shell's exit 900 ms after the hand-off is not timed. In
bench_bare_transport the same calls are answered at once with the body length.

Reported, as the median over rounds that alternate between the programs:
- delivery throughput (MiB of file per second, begin to install answer) of
  each, and each one's as a ratio to the reference baseline's (goal for a
  shell: at least 0.85); the same from begin to the last chunk's answer (the
  upload) and for the chunks alone;
- the page-side round trip of one piece, p50 and p95;
- the main thread's CPU time per piece, read from /proc/<pid>/task/<pid>/stat
  before and after the delivery, which is what the delivery costs the UI thread;
- the program's peak memory (VmHWM from /proc/<pid>/status, sampled every
  20 ms up to the exit), its growth over the idle program's and its excess
  over the baseline's peak, in pieces (goal: a small multiple of one piece,
  not of the file);
- with --lag-probe, how late the lag probe's 1 ms timeout (bench/lag_probe.cc,
  the same in every program) ran on the program's main loop during the
  upload: p50, p95 and max.
The shell's run also checks that the stored file is byte for byte what the
page sent, that the stand-in opener got its path, and that the shell exited 0.
"""

import argparse
import functools
import hashlib
import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import lag_probe  # noqa: E402
import programs as bench_programs  # noqa: E402

PAGE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_delivery_page.js")
MiB = 1024 * 1024
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def page(config):
    return ("<!doctype html><html><head><meta charset=\"utf-8\">"
            f"<script>window.VELKO_BENCH_CONFIG = {json.dumps(config)};</script>"
            "<script src=\"/bench/update_delivery_page.js\"></script></head><body></body></html>")


@functools.lru_cache(maxsize=4)
def piece_bytes(size):
    """The bytes of one piece, as update_delivery_page.js makes them."""
    out = bytearray(size)
    seed = 12345
    for i in range(size):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = seed >> 24
    return bytes(out)


class Sampler:
    """Reads VmHWM, VmRSS and the main thread's CPU time of one process every 20 ms until it ends."""

    def __init__(self, pid):
        self.pid = pid
        self.latest = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, name=f"sampler-{pid}", daemon=True)
        self._thread.start()

    def read(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{self.pid}/task/{self.pid}/stat") as f:
                text = f.read()
        except OSError:
            return None
        if "VmHWM" not in fields:  # a zombie has no memory lines
            return None
        after = text[text.rindex(")") + 2:].split()
        # utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
        cpu = (int(after[11]) + int(after[12])) / CLOCK_TICK
        kib = lambda name: int(fields[name].split()[0])  # noqa: E731
        return {"hwm": kib("VmHWM") * 1024, "rss": kib("VmRSS") * 1024, "cpu_s": cpu}

    def _loop(self):
        while not self._stop.is_set():
            sample = self.read()
            if sample is None:
                return
            self.latest = sample
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


def opener_stand_in(env):
    """A folder holding the stand-in xdg-open, to go first on PATH, and the file it records its arguments in."""
    stand_ins = os.path.join(env.root, "stand-ins")
    opener_log = os.path.join(env.root, "xdg-open.log")
    harness.install_recorder(stand_ins, "xdg-open", opener_log)
    return stand_ins, opener_log


def measure(env, argv, config, timeout, stand_ins, opener_log, is_shell, probe=None):
    """One delivery by one program; with a lag probe (bench/lag_probe.py) also the lateness of the program's
    main loop during the upload."""
    env.reset()
    env.routes.set(harness.PANEL_PATH, page(config), host=harness.APP_HOST)
    with open(PAGE_SCRIPT, encoding="utf-8") as f:
        env.routes.set("/bench/update_delivery_page.js", harness.Response(f.read(), "text/javascript"))
    if os.path.exists(opener_log):
        os.unlink(opener_log)
    path = stand_ins + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
    extra_env = {"PATH": path}
    probe_env = probe.environment() if probe else {}
    extra_env.update(probe_env)
    program = env.launch(argv, extra_env=extra_env)
    sampler = Sampler(program.pid)
    lag = None
    try:
        try:
            env.reports.expect("ready", timeout=timeout)
            if probe:
                probe.clear(probe_env)
            time.sleep(0.1)
            idle = sampler.read() or sampler.latest
            data = env.reports.expect("delivery", timeout=timeout)["data"]
        except harness.HarnessError:
            errors = [r["data"] for r in env.reports.all()]
            raise harness.HarnessError(f"{argv[0]} gave no delivery result; page reports: {errors};"
                                       f" stderr: {program.stderr()[-2000:]}")
        done = sampler.read() or sampler.latest
        if probe:
            lag = lag_probe.lateness(probe.samples(program, probe_env), data["upload_from_ms"], data["upload_to_ms"])
        if is_shell:
            rc = program.wait(30)
            if rc != 0:
                raise harness.HarnessError(f"the shell exited with {rc} after the hand-off")
        sampler.stop()
        peak = sampler.latest or done
    finally:
        sampler.stop()
        program.kill()
    result = dict(data)
    pieces = data["pieces"]
    result.update({
        "idle_hwm": idle["hwm"], "idle_rss": idle["rss"], "peak_hwm": peak["hwm"],
        "growth_pieces": (peak["hwm"] - idle["hwm"]) / data["piece_bytes"],
        "main_cpu_ms_per_piece": (done["cpu_s"] - idle["cpu_s"]) * 1000 / pieces,
        "delivery_mib_s": data["total_bytes"] / MiB / (data["delivery_ms"] / 1000),
        "chunks_mib_s": data["total_bytes"] / MiB / (data["chunks_ms"] / 1000),
        "upload_mib_s": data["total_bytes"] / MiB / (data["upload_ms"] / 1000),
    })
    if lag:
        result.update({"lag_samples": lag["samples"], "lag_p50_ms": lag["p50_ms"], "lag_p95_ms": lag["p95_ms"],
                       "lag_max_ms": lag["max_ms"]})
    if is_shell:
        check_shell_run(program, data, config, opener_log)
    return result


def check_shell_run(program, data, config, opener_log):
    stored = os.path.join(program.dirs.tmp, "velko-update", config["filename"])
    if data["installed"] != stored:
        raise harness.HarnessError(f"install answered {data['installed']!r}, not {stored!r}")
    if config["listen"]:
        if data["events"] != data["pieces"]:
            raise harness.HarnessError(f"the page got {data['events']} progress events for {data['pieces']} pieces")
        want_event = {"received": data["total_bytes"], "total": data["total_bytes"], "percent": 100}
        if data["last_event"] != want_event:
            raise harness.HarnessError(f"last progress event {data['last_event']}, expected {want_event}")
    opened = harness.recorded(opener_log)
    if opened != [stored]:
        raise harness.HarnessError(f"the stand-in opener was started with {opened}, expected [{stored!r}]")
    piece = piece_bytes(data["piece_bytes"])
    want = hashlib.sha256()
    for _ in range(data["pieces"]):
        want.update(piece)
    got = hashlib.sha256()
    with open(stored, "rb") as f:
        while block := f.read(4 * MiB):
            got.update(block)
    if got.digest() != want.digest():
        raise harness.HarnessError("the stored installer differs from the bytes the page sent")
    os.unlink(stored)


def main():
    parser = argparse.ArgumentParser(description=__doc__ + "\n" + bench_programs.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    bench_programs.add_options(parser)
    parser.add_argument("--total-mib", type=int, default=64)
    parser.add_argument("--piece-mib", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-listen", action="store_true",
                        help="the page does not listen to the progress event (isolates the cost of delivering it)")
    parser.add_argument("--lag-probe", metavar="LIBRARY",
                        help="the lag probe (a build's bench/libbench_lag_probe.so): also report how late the main"
                             " loop of each program ran during the upload")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    if args.total_mib % args.piece_mib:
        parser.error("--total-mib must be a multiple of --piece-mib")
    programs, reference = bench_programs.programs_from(args, parser)

    harness.enter_namespaces(private_tmp=False)
    config = {"total_mib": args.total_mib, "piece_mib": args.piece_mib, "filename": "velko-bench-2.0.deb",
              "install": True, "warmup": 50, "settle_ms": 700,
              "listen": not args.no_listen}
    results = {"config": config, "rounds": args.rounds, "reference": reference,
               "programs": {p.name: {"argv": [p.path] + p.args, "shell": p.is_shell, "rounds": []} for p in programs}}
    print(f"programs:\n{bench_programs.describe(programs, reference)}", flush=True)
    with harness.Environment() as env:
        stand_ins, opener_log = opener_stand_in(env)
        probe = lag_probe.LagProbe(args.lag_probe, env.root) if args.lag_probe else None
        # Rounds go through every program, each round starting one further
        # along, so that a slow spell of the machine weighs on all of them;
        # each figure is the median over the rounds.
        for i in range(args.rounds):
            for program in bench_programs.round_order(programs, i):
                harness.log(f"round {i + 1} of {args.rounds}: {program.name}")
                results["programs"][program.name]["rounds"].append(
                    measure(env, program.argv(harness.PANEL_URL), config, args.timeout, stand_ins, opener_log,
                            program.is_shell, probe))

    names = [p.name for p in programs]
    width = max(12, max(len(n) for n in names) + 2)
    med = lambda who, key: statistics.median(r[key] for r in results["programs"][who]["rounds"])  # noqa: E731
    rows = [("delivery throughput, begin to install (MiB/s)", "delivery_mib_s", "higher"),
            ("chunk throughput (MiB/s)", "chunks_mib_s", "higher"),
            ("upload throughput, begin to last chunk (MiB/s)", "upload_mib_s", "higher"),
            ("piece round trip p50 (ms)", "piece_p50_ms", None),
            ("piece round trip p95 (ms)", "piece_p95_ms", None),
            ("main-thread CPU per piece (ms)", "main_cpu_ms_per_piece", None),
            ("idle VmHWM (MiB)", "idle_hwm", "mib"),
            ("peak VmHWM (MiB)", "peak_hwm", "mib"),
            ("peak growth over idle (pieces)", "growth_pieces", None)]
    if probe:
        rows += [("main-loop lag in the upload, p50 (ms)", "lag_p50_ms", None),
                 ("main-loop lag in the upload, p95 (ms)", "lag_p95_ms", None),
                 ("main-loop lag in the upload, max (ms)", "lag_max_ms", None)]
    print(f"{args.total_mib} MiB in {args.piece_mib} MiB pieces; median of {args.rounds} round(s)")
    print(f"{'metric':<48}" + "".join(f"{n:>{width}}" for n in names))
    summary = {}
    for label, key, kind in rows:
        summary[key] = {n: med(n, key) / (MiB if kind == "mib" else 1) for n in names}
        print(f"{label:<48}" + "".join(f"{summary[key][n]:>{width}.2f}" for n in names))
    growth = {n: summary["peak_hwm"][n] - summary["idle_hwm"][n] for n in names}
    summary["growth_beyond_reference_pieces"] = {n: (growth[n] - growth[reference]) / args.piece_mib for n in names}
    print(f"{'peak growth beyond the ' + reference + ' growth (pieces)':<48}"
          + "".join(f"{summary['growth_beyond_reference_pieces'][n]:>{width}.2f}" for n in names))
    # The idle figure of any program moves by several MiB between runs, so
    # the peaks are compared directly as well.
    summary["peak_over_reference_pieces"] = {
        n: (summary["peak_hwm"][n] - summary["peak_hwm"][reference]) / args.piece_mib for n in names}
    print(f"{'peak minus the ' + reference + ' peak (pieces)':<48}"
          + "".join(f"{summary['peak_over_reference_pieces'][n]:>{width}.2f}" for n in names))
    ratios = {n: {"delivery": summary["delivery_mib_s"][n] / summary["delivery_mib_s"][reference],
                  "chunks": summary["chunks_mib_s"][n] / summary["chunks_mib_s"][reference],
                  "upload": summary["upload_mib_s"][n] / summary["upload_mib_s"][reference],
                  "main_cpu_per_piece": (summary["main_cpu_ms_per_piece"][n]
                                         / summary["main_cpu_ms_per_piece"][reference]
                                         if summary["main_cpu_ms_per_piece"][reference] else float("nan"))}
              for n in names}
    print(f"\nratio to {reference} (program / {reference}; throughput: higher is better, CPU: lower)")
    print(f"{'metric':<48}" + "".join(f"{n:>{width}}" for n in names))
    for label, key in (("delivery throughput", "delivery"), ("chunk throughput", "chunks"),
                       ("upload throughput", "upload"), ("main-thread CPU per piece", "main_cpu_per_piece")):
        print(f"{label:<48}" + "".join(f"{ratios[n][key]:>{width}.3f}" for n in names))
    for p in programs:
        if p.is_shell:
            print(f"{p.name}: delivery {ratios[p.name]['delivery']:.3f} of {reference} (goal >= 0.85); peak memory"
                  f" growth {summary['growth_pieces'][p.name]:.2f} pieces of {args.piece_mib} MiB for a"
                  f" {args.total_mib} MiB file (goal: a small multiple of one piece)")
    results["summary"] = summary
    results["ratios"] = ratios
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
