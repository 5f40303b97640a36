#!/usr/bin/env bash
# Builds the Debian package of the shell: build-package/velko-workspace-admin_1.0.0_<arch>.deb
#
# usage: scripts/package.sh [-DSETTING=value ...]   (extra CMake settings, e.g. the platform's hosts)
#
# Install it the usual way, which also pulls in the libraries it needs:
#   sudo apt-get install ./build-package/velko-workspace-admin_1.0.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_TREE_EXTENSION=OFF "$@"
cmake --build build-package
cpack --config build-package/CPackConfig.cmake -G DEB -B build-package
deb="$(ls build-package/velko-workspace-admin_*.deb)"
echo "package: $deb"
echo "install: sudo apt-get install ./$deb"
