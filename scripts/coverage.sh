#!/usr/bin/env bash
# Line and branch coverage of src/ by the unit tests: builds only the unit
# tests with gcc's --coverage in build-coverage/, runs them, and prints the
# coverage of each file and the totals (gcovr). No threshold: the report is
# there to be read. The uncovered lines and branches of each file are marked
# in the HTML report, build-coverage/coverage/index.html.
#
# Branches the compiler adds for exceptions, and those it proves are never
# taken, are left out, so that a branch in the report is one of the source.
#
# usage: scripts/coverage.sh [-DSETTING=value ...]   (extra CMake settings)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKO_WERROR=ON \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test "$@" >/dev/null
cmake --build "$build" --target velko_unit_tests
# Counts of an earlier run would add to this one's.
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -L unit --output-on-failure -j4

# gcov runs once, into a JSON tracefile; the reports are made from it.
out="$build/coverage"
rm -rf "$out"
mkdir -p "$out"
gcovr --root . --object-directory "$build" --exclude-directories "$build/CMakeFiles" --filter 'src/' \
  --exclude-throw-branches --exclude-unreachable-branches --json "$out/coverage.json"
echo "coverage.sh: lines of src/ the unit tests run"
gcovr --root . --add-tracefile "$out/coverage.json" --txt -
echo "coverage.sh: branches of src/ the unit tests take"
gcovr --root . --add-tracefile "$out/coverage.json" --txt - --branches --print-summary \
  --html-details "$out/index.html"
echo "coverage.sh: uncovered lines and branches of each file: $out/index.html"
