#!/usr/bin/env bash
# Builds the shell in build/ (Release, without the tests) and runs it.
#
# usage: scripts/run.sh [-DSETTING=value ...]
# Arguments are passed to CMake, e.g. -DVELKO_PANEL_URL=https://app.example.org/app/workspace-admin
# or -DVELKO_PLATFORM_DOMAIN=example.org -DVELKO_APP_HOST=app.example.org. The shell itself
# takes no command-line options: everything it needs is fixed when it is built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
# Only what the program needs to start from the tree (itself, its web-process
# module and the translations): the tests and benchmarks are left out.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKO_BUILD_TESTS=OFF "$@"
cmake --build build

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no DISPLAY or WAYLAND_DISPLAY is set; the window needs a desktop session" >&2
fi
exec build/src/main/velko-workspace-admin
