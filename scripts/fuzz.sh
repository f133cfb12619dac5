#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang build folder (address and undefined-behaviour
# sanitizers) and runs each for a bounded time. Usage: scripts/fuzz.sh [build-folder]
# FUZZ_SECONDS (default 60) bounds each target's run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPOSHOST_FUZZ=ON -DPOSHOST_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" --target poshost_fuzz

status=0
while read -r target corpus; do
  [ -n "$target" ] || continue
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  echo "fuzz: $target for ${seconds}s"
  # Bounded memory: a reader that allocates by a claimed length instead of received bytes fails here.
  if ! (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 "$work"); then
    echo "fuzz: $target FAILED (crash input left in $work)"
    status=1
  else
    rm -rf "$work"
  fi
done < "$build/fuzz_targets.txt"
exit $status
