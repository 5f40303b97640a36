#!/usr/bin/env bash
# Installs the Debian packages the shell needs and that are not yet installed.
#
# usage: scripts/deps.sh [build|run|all]
#   build  compilers, CMake, Ninja, the -dev packages the build links against, and
#          what CPack needs to make the Debian package
#   run    build, plus what the running shell uses (speech service, TLS for the web view,
#          the web view's sandbox)
#   all    run, plus what the tests drive (Xvfb, a window manager, X11 tools, headless
#          Weston, Debian's package checkers, clang for the fuzz targets, gcovr for the
#          unit tests' coverage, ...), and the Persian locale the language tests start
#          the shell in  [default]
#
# Package lists are only refreshed when something is missing, so a second run
# on a ready machine touches neither the network nor the package database.
# Written for Debian 12; every name below exists in Debian 13 as well.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtk-3-dev libwebkit2gtk-4.1-dev libenchant-2-dev libbrotli-dev brotli libicu-dev
  nlohmann-json3-dev libsimdjson-dev libgtest-dev googletest
  dpkg-dev file gzip gettext
)
# The fuzz targets of scripts/test.sh: clang with libFuzzer and the sanitizer
# runtimes (the gcc build's sanitizer runtimes come with build-essential).
fuzz_packages=(clang libclang-rt-dev)
run_packages=(
  ca-certificates glib-networking libgl1-mesa-dri dbus-x11 xdg-utils speech-dispatcher speech-dispatcher-espeak-ng
  bubblewrap xdg-dbus-proxy shared-mime-info hunspell-en-us
)
test_packages=(
  clang-format clang-tidy xvfb xauth openbox x11-utils xdotool wmctrl openssl iproute2 util-linux imagemagick dbus python3-gi
  at-spi2-core gir1.2-atspi-2.0
  lintian desktop-file-utils appstream libgtk-3-bin gtk-update-icon-cache hicolor-icon-theme man-db
  weston locales poppler-utils gir1.2-gtk-3.0 gcovr
)

# The bridge script's unit tests run in Node; a machine that already has a
# node of its own on PATH needs no Debian one.
if ! command -v node >/dev/null 2>&1; then
  test_packages+=(nodejs)
fi

set_name="${1:-all}"
case "$set_name" in
  build) wanted=("${build_packages[@]}") ;;
  run) wanted=("${build_packages[@]}" "${run_packages[@]}") ;;
  all) wanted=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}") ;;
  *)
    echo "usage: $0 [build|run|all]" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps.sh: this is not a Debian system (no dpkg-query); install these packages by hand:" >&2
  echo "  ${wanted[*]}" >&2
  exit 1
fi

missing=()
for package in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

# The tests start the shell in a Persian locale as well as in C.UTF-8; Debian
# ships the locale's source (package locales) but compiles only the ones asked for.
need_locale=false
if [[ "$set_name" == all ]] && ! locale -a 2>/dev/null | grep -qix 'fa_IR.utf8'; then
  need_locale=true
fi

if ((${#missing[@]} == 0)) && [[ $need_locale == false ]]; then
  exit 0
fi

as_root=()
if [[ "$(id -u)" != 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: missing packages or the locale fa_IR.UTF-8, and no sudo to install them as root:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

if ((${#missing[@]} > 0)); then
  echo "deps.sh: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ $need_locale == true ]]; then
  echo "deps.sh: compiling the locale fa_IR.UTF-8"
  "${as_root[@]}" localedef -i fa_IR -c -f UTF-8 -A /usr/share/locale/locale.alias fa_IR.UTF-8
fi
