#!/usr/bin/env bash
# Checks the formatting, the include spelling and clang-tidy over src/
# (scripts/lint.sh), then builds the shell and its tests in build-test/ with
# warnings as errors, and the shell alone in Release in build-release/, also
# with warnings as errors, and runs the tests: unit tests
# and end-to-end tests that drive the real binary under Xvfb. Then builds the
# unit tests once more with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs them there, and runs each fuzz target for 20 seconds
# (scripts/fuzz.sh, in build-fuzz/). Any failure, sanitizer report or fuzz
# finding fails the run. Last, it prints the line and branch coverage of the
# unit tests (scripts/coverage.sh, in build-coverage/), as a report only.
#
# usage: scripts/test.sh [-DSETTING=value ...]   (extra CMake settings)
#
# The end-to-end tests run each shell inside private network namespaces, with
# the test platform domain "velko.test" answered locally. That needs root or
# unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 where
# the kernel has that switch; in a container, one started with user
# namespaces allowed).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh all
# Format and include spelling first: they take seconds and need no build.
scripts/lint.sh format
scripts/lint.sh includes
cmake -S . -B build-test -G Ninja -DVELKO_WERROR=ON -DVELKO_PLATFORM_DOMAIN=velko.test \
  -DVELKO_APP_HOST=app.velko.test "$@"
cmake --build build-test
# The optimiser of a Release build finds warnings the build above does not
# (GCC's -Wrestrict among them), so the program is built once more as
# scripts/run.sh builds it, without the tests, and with warnings as errors.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKO_BUILD_TESTS=OFF -DVELKO_WERROR=ON "$@"
cmake --build build-release
# clang-tidy reads the compile commands of the tree just built. It runs at
# the lowest priority beside the tests, which spend much of their time
# waiting for windows and pages, and its verdict is taken after them.
nice -n 19 scripts/lint.sh tidy build-test &
tidy=$!
ctest --test-dir build-test --output-on-failure -j2 || {
  kill "$tidy" 2>/dev/null || true
  exit 1
}
wait "$tidy"

# The same unit tests under the sanitizers; the e2e tests are not rebuilt.
cmake -S . -B build-asan -G Ninja -DVELKO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVELKO_WERROR=ON \
  -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test "$@"
cmake --build build-asan --target velko_unit_tests
ctest --test-dir build-asan -L unit --output-on-failure -j2

scripts/fuzz.sh 20

# What the unit tests reach, as a report: no threshold fails the run.
scripts/coverage.sh "$@"
