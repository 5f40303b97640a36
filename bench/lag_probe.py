#!/usr/bin/env python3
"""The main-loop lag probe (bench/lag_probe.cc), from a benchmark's side.

The probe is a library built as bench/libbench_lag_probe.so (cmake target
bench_lag_probe). A benchmark starts a program with the variables of
vars = probe.environment() added to its environment, which preloads the
library into that one process; the probe then records how late a GLib timeout
due every millisecond runs on the program's main loop. probe.clear(vars)
forgets the samples so far (send it once the page is idle, before the measured
work); probe.samples(program, vars) has the probe write them and returns them
as (due, late) pairs in milliseconds, "due" on the wall clock (Unix epoch),
which the page's own performance.timeOrigin + performance.now() readings can
cut to a window with lateness(samples, start_ms, end_ms). The same probe goes into every program,
shell or baseline, so its figures compare like with like.

As a command, it summarises a file the probe wrote:

  lag_probe.py FILE [--from MS --to MS]
"""

import argparse
import json
import os
import sys
import time

LIBRARY = "libbench_lag_probe.so"


class LagProbe:
    """Puts the probe into programs started by a benchmark and reads what it measured."""

    def __init__(self, library, folder):
        if not os.path.isfile(library):
            raise FileNotFoundError(f"no lag probe at {library}: build the bench_lag_probe target")
        self.library = os.path.abspath(library)
        self.folder = folder
        self._count = 0

    @classmethod
    def in_build(cls, bench_dir, folder):
        """The probe a build put in its bench/ folder (where the bare baselines are)."""
        return cls(os.path.join(bench_dir, LIBRARY), folder)

    def environment(self, base=None):
        """The variables that preload the probe into one program; the probe clears them in that program,
        so its children run without it. Each call names a fresh output file."""
        self._count += 1
        out = os.path.join(self.folder, f"lag-{os.getpid()}-{self._count}.txt")
        if os.path.exists(out):
            os.unlink(out)
        preload = (base or os.environ).get("LD_PRELOAD")
        return {"LD_PRELOAD": self.library + (":" + preload if preload else ""), "VELKO_LAG_PROBE_OUT": out}

    @staticmethod
    def _command(env_vars, command):
        """Writes a command to the probe's pipe; False when no program holds the pipe any more."""
        # The probe holds its pipe open, so this opens at once while the program lives.
        try:
            fd = os.open(env_vars["VELKO_LAG_PROBE_OUT"] + ".control", os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            os.write(fd, command)
        finally:
            os.close(fd)
        return True

    def clear(self, env_vars):
        """Has the probe of the program started with `env_vars` (from environment()) forget its samples so
        far; handled on the program's main loop, so it lands when the loop is free."""
        self._command(env_vars, b"c")

    def samples(self, program, env_vars, timeout=30):
        """Has the probe of `program` (started with `env_vars`) write its samples; returns [(due_ms, late_ms)].

        A program that has ended through exit() wrote them as it ended, so they are read all the same."""
        out = env_vars["VELKO_LAG_PROBE_OUT"]
        self._command(env_vars, b"d")
        deadline = time.monotonic() + timeout
        while not os.path.exists(out):
            if time.monotonic() > deadline or (not program.alive() and not os.path.exists(out)):
                raise RuntimeError(f"the lag probe of {program.name} wrote no samples to {out}")
            time.sleep(0.02)
        return read(out)


def read(path):
    """The samples of a file the probe wrote, as [(due_ms, late_ms)]."""
    samples = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            due, late = line.split()
            samples.append((int(due) / 1000, int(late) / 1000))
    return samples


def quantile(sorted_values, q):
    """The same quantile the benchmark pages take: the value at floor(q * n)."""
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def lateness(samples, start_ms=None, end_ms=None):
    """p50, p95 and max lateness (ms) of the samples due within [start_ms, end_ms], and their number."""
    late = sorted(l for due, l in samples
                  if (start_ms is None or due >= start_ms) and (end_ms is None or due <= end_ms))
    if not late:
        return {"samples": 0, "p50_ms": float("nan"), "p95_ms": float("nan"), "max_ms": float("nan")}
    return {"samples": len(late), "p50_ms": quantile(late, 0.5), "p95_ms": quantile(late, 0.95),
            "max_ms": late[-1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", help="a file the probe wrote")
    parser.add_argument("--from", dest="start", type=float, help="wall-clock ms (Unix epoch) the window starts")
    parser.add_argument("--to", dest="end", type=float, help="wall-clock ms (Unix epoch) the window ends")
    args = parser.parse_args()
    print(json.dumps(lateness(read(args.file), args.start, args.end)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
