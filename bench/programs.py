"""The programs a transport benchmark runs side by side, as chosen on its command line.

A benchmark run measures any number of bare baselines (programs that take the
page address as their last argument and answer every call at once) and of
shells (programs that load their compiled-in address), alternating between
them round by round, and reports each one's figures as ratios to a reference
baseline measured in the same run.

  --bare PATH                 the old form: one baseline named "bare"
  --bare NAME=PATH[:ARGS]     a baseline of any name; ARGS (split like a shell
                              command line) go before the page address
  --bare-scheme PATH          bench_bare_transport, named "scheme"
  --bare-message PATH         bench_bare_message --world main, named "message-main"
  --bare-message-private PATH bench_bare_message --world private, named "message-private"
  --bare-extension PATH       bench_bare_extension, named "extension"
  --bare-dir DIR              each of the four above that DIR holds (a build's bench/ folder)
  --shell [NAME=]PATH         a shell, named "shell" unless named; may be repeated
  --reference NAME            the program the ratios are taken against; by default
                              "message-main" when it runs, else the first baseline
"""

import argparse
import os
import shlex
from dataclasses import dataclass, field

# The baselines by their usual names: program file in a build's bench/ folder,
# the arguments that select the variant, and the option that adds it.
KNOWN_BASELINES = [
    ("scheme", "bench_bare_transport", [], "--bare-scheme"),
    ("message-main", "bench_bare_message", ["--world", "main"], "--bare-message"),
    ("message-private", "bench_bare_message", ["--world", "private"], "--bare-message-private"),
    ("extension", "bench_bare_extension", [], "--bare-extension"),
]
PREFERRED_REFERENCE = "message-main"


@dataclass
class Program:
    name: str
    path: str
    args: list = field(default_factory=list)
    is_shell: bool = False

    def argv(self, page_url):
        """The command line: a shell loads its own address, a baseline is given the page's."""
        head = [os.path.abspath(self.path)] + list(self.args)
        return head if self.is_shell else head + [page_url]


def add_options(parser, shell_required=False):
    group = parser.add_argument_group("programs (see bench/programs.py)")
    group.add_argument("--bare", action="append", default=[], metavar="[NAME=]PATH[:ARGS]",
                       help="a bare baseline; may be repeated")
    for name, _, args, option in KNOWN_BASELINES:
        group.add_argument(option, dest=name.replace("-", "_"), metavar="PATH",
                           help=f"baseline \"{name}\"" + (f" (run with {' '.join(args)})" if args else ""))
    group.add_argument("--bare-dir", metavar="DIR", help="every known baseline found in DIR")
    group.add_argument("--shell", action="append", default=[], metavar="[NAME=]PATH", required=shell_required,
                       help="a shell binary; may be repeated")
    group.add_argument("--reference", metavar="NAME",
                       help=f"program the ratios are taken against (default: {PREFERRED_REFERENCE} if run,"
                            " else the first baseline)")


def named_option(option, default_name):
    """Splits NAME=REST; an option value without a name before '=' (or a path with '=' after a slash) gets the
    default name."""
    name, sep, rest = option.partition("=")
    if sep and name and "/" not in name:
        return name, rest
    return default_name, option


def programs_from(args, parser):
    """The programs in the order given, and the name of the reference; parser.error on a bad choice."""
    programs = []
    for option in args.bare:
        name, rest = named_option(option, "bare")
        path, sep, extra = rest.partition(":")
        programs.append(Program(name, path, shlex.split(extra) if sep else []))
    for name, binary, extra, _ in KNOWN_BASELINES:
        path = getattr(args, name.replace("-", "_"))
        if path is None and args.bare_dir and os.access(os.path.join(args.bare_dir, binary), os.X_OK):
            path = os.path.join(args.bare_dir, binary)
        if path is not None:
            programs.append(Program(name, path, list(extra)))
    for option in args.shell:
        name, path = named_option(option, "shell")
        programs.append(Program(name, path, is_shell=True))

    names = [p.name for p in programs]
    for name in names:
        if names.count(name) > 1:
            parser.error(f"two programs are named {name!r}; name them with NAME=PATH")
    for p in programs:
        if not os.access(p.path, os.X_OK):
            parser.error(f"{p.name}: {p.path} is not an executable file")
    baselines = [p for p in programs if not p.is_shell]
    if not baselines:
        parser.error("no baseline to compare with: give --bare, --bare-<kind> or --bare-dir")
    reference = args.reference
    if reference is None:
        reference = PREFERRED_REFERENCE if PREFERRED_REFERENCE in names else baselines[0].name
    elif reference not in names:
        parser.error(f"--reference {reference}: no program of that name (have {', '.join(names)})")
    return programs, reference


def round_order(programs, round_index):
    """The programs of one round, rotated by the round's number so that no one always runs first."""
    k = round_index % len(programs)
    return programs[k:] + programs[:k]


def describe(programs, reference):
    lines = []
    for p in programs:
        role = "shell" if p.is_shell else "baseline"
        mark = " (reference)" if p.name == reference else ""
        lines.append(f"  {p.name:<18}{role:<10}{' '.join([p.path] + p.args)}{mark}")
    return "\n".join(lines)

