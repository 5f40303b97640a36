#!/usr/bin/env python3
"""The include check every build runs over the files of one library.

A quoted include is looked up in the including file's own folder before any
include directory, so a spelling that is relative to that folder ("../x/y.h",
or "x/y.h" for a folder that happens to sit beside or below it) reaches a
header whatever the build graph says. This check refuses what the include
roots cannot: every quoted include must start at a folder of src/ that is the
library's own or one of the libraries it links ("<folder>/<file>.h"), with no
"." or ".." step, and must not name a header another library keeps private.

usage: check_includes.py --library NAME --folder FOLDER --stamp FILE
                         [--allow FOLDER...] [--known FOLDER...]
                         [--private HEADER...] -- FILE...

--allow: the folders the library's sources may include from (its own and
those of the libraries it links, with what these pass on); --known: every
folder that is a library; --private: every header a library keeps private,
spelled as it would be included. On success the stamp file is written, so
the build runs the check again only when one of the files changes.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def refusal(header, folder, allowed, known, private):
    """Why `header`, included from a file of `folder`, is refused, or None."""
    parts = header.split("/")
    if header.startswith("/") or "." in parts or ".." in parts:
        return "a relative or absolute path; include it as \"<folder>/<file>.h\""
    # The longest known folder the header starts with names its library
    # ("gtk/extension/messages.h" is the web-process module's, not gtk's).
    owner = None
    for cut in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:cut])
        if candidate in known:
            owner = candidate
            break
    if owner is None:
        return "does not start at a folder of src/; include it as \"<folder>/<file>.h\""
    if owner not in allowed:
        return f"folder {owner}/ is not among this library's dependencies"
    if owner != folder and (header in private or parts[-1].endswith("_private.h")):
        return f"a private header of {owner}/"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--allow", nargs="*", default=[])
    parser.add_argument("--known", nargs="*", default=[])
    parser.add_argument("--private", nargs="*", default=[])
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    allowed = set(args.allow) | {args.folder}
    known = set(args.known) | {args.folder}
    private = set(args.private)
    refused = []
    for name in args.files:
        path = pathlib.Path(name)
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            why = refusal(match.group(1), args.folder, allowed, known, private)
            if why:
                refused.append(f'{name}:{number}: include "{match.group(1)}" refused in {args.library}: {why}')
    if refused:
        print("\n".join(refused), file=sys.stderr)
        sys.exit(1)
    stamp = pathlib.Path(args.stamp)
    stamp.parent.mkdir(parents=True, exist_ok=True)
    stamp.write_text("")


if __name__ == "__main__":
    main()
