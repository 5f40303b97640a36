#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, every library instrumented and
# under AddressSanitizer and UndefinedBehaviorSanitizer (a VELKO_FUZZ build),
# and runs each target for a fixed time from its seeds in tests/fuzz/corpus/.
# Any crash, sanitizer report, failed check, leak or hang is a finding: the
# target stops, its input is kept in the work folder, and the script fails.
#
# usage: scripts/fuzz.sh [SECONDS [BUILD_DIR]]   (defaults: 20 and build-fuzz)
#   e.g. scripts/fuzz.sh 600   for a longer search; new inputs that reach new
#   code collect in BUILD_DIR/fuzz-work/<target>/corpus, the seeds stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
build="${2:-build-fuzz}"
targets=(call_path_fuzz update_sequence_fuzz base64_fuzz installer_name_fuzz download_name_fuzz access_fuzz url_fuzz)

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELKO_FUZZ=ON \
  -DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test >/dev/null
cmake --build "$build" --target velko_fuzz_targets -- -j2

status=0
for target in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/${target%_fuzz}"
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  if [[ "$target" == url_fuzz ]]; then
    python3 tests/fuzz/url_seeds.py "$work/seeds" >/dev/null
    seeds="$work/seeds"
  fi
  echo "fuzz.sh: $target for ${seconds}s"
  # The first folder collects what the run finds; the seeds are only read.
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
    echo "fuzz.sh: $target found a problem; the input is in $work/, the log follows" >&2
    tail -n 60 "$work/log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/log" | tr '\n' ' ' || true
    echo
  fi
done
exit "$status"
