#!/usr/bin/env bash
# Builds the shell for the test platform in build-test/ and shows it on this
# desktop with the demo panel (demo/index.html), served at the panel address
# https://app.velko.test/app/workspace-admin?standalone=1 inside private
# network namespaces. The demo ends when its window is closed.
#
# usage: scripts/demo.sh [--screenshot PATH]
#   --screenshot PATH  run on a private X display instead, press Speak and
#                      Download update, and save a PNG of the window
#
# Needs a desktop session (DISPLAY or WAYLAND_DISPLAY) and, like the
# end-to-end tests, root or unprivileged user namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh all
cmake -S . -B build-test -G Ninja -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test
cmake --build build-test --target velko-workspace-admin
exec python3 demo/run_demo.py --shell build-test/src/main/velko-workspace-admin "$@"
