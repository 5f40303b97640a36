#!/usr/bin/env bash
# The checks that need no test run, each failing on its first finding:
#   format    every C++ file of the tree follows .clang-format
#   includes  every quoted include in src/ is spelt "<folder>/<file>.h" from
#             src/, the one spelling the build's include roots resolve (a path
#             relative to the including file would slip past them)
#   tidy      clang-tidy with the repository's .clang-tidy over src/, from the
#             compile commands of a configured build folder; any warning fails
#
# usage: scripts/lint.sh format|includes
#        scripts/lint.sh tidy <configured build folder>
set -euo pipefail
cd "$(dirname "$0")/.."

check="${1:-}"
case "$check" in
  format)
    git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
    ;;
  includes)
    folders='(runtime|url|acl|navigation|config|bridge|speech|update|window|gtk|main)/'
    if bad="$(git ls-files 'src/*.cc' 'src/*.h' | xargs grep -nE '^#include "' | grep -vE "#include \"${folders}")"; then
      echo "lint.sh: includes that do not start at src/:" >&2
      echo "$bad" >&2
      exit 1
    fi
    ;;
  tidy)
    build="${2:?usage: scripts/lint.sh tidy <configured build folder>}"
    # One clang-tidy per file, as many at once as there are processors;
    # run-clang-tidy comes with clang-tidy, xargs is the fallback.
    log="$build/clang-tidy.log"
    # The compile commands of the files of src/, each once: main.cc is
    # compiled for every variant of the program, and one look is enough.
    db="$build/clang-tidy-db"
    mkdir -p "$db"
    git ls-files 'src/*.cc' | python3 -c '
import json, os, sys
wanted = {os.path.abspath(line.strip()) for line in sys.stdin}
seen, out = set(), []
for entry in json.load(open(sys.argv[1])):
    path = os.path.join(entry["directory"], entry["file"])
    if path in wanted and path not in seen:
        seen.add(path)
        out.append(entry)
json.dump(out, open(sys.argv[2], "w"))
print(len(out))' "$build/compile_commands.json" "$db/compile_commands.json" >"$db/count"
    if command -v run-clang-tidy >/dev/null 2>&1; then
      run-clang-tidy -p "$db" -j "$(nproc)" -quiet >"$log" 2>&1 || true
    else
      python3 -c 'import json, sys; print("\0".join(e["file"] for e in json.load(open(sys.argv[1]))), end="")' \
        "$db/compile_commands.json" | xargs -0 -P "$(nproc)" -n 1 clang-tidy -p "$db" --quiet >"$log" 2>&1 || true
    fi
    if grep -E '(warning|error): ' "$log" >/dev/null; then
      echo "lint.sh: clang-tidy found these:" >&2
      sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error): ' >&2
      exit 1
    fi
    echo "lint.sh: clang-tidy clean over $(cat "$db/count") files"
    ;;
  *)
    echo "usage: $0 format|includes|tidy <build folder>" >&2
    exit 2
    ;;
esac
