#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang build folder (address and undefined-behaviour
# sanitizers) and runs each for a bounded time. Usage: scripts/fuzz.sh [build-folder]
# FUZZ_SECONDS (default 60) bounds each target's run. The build's and the fuzzers' output go to
# <build-folder>/fuzz.log; standard output gets one line per target: "fuzz: <target> <runs> runs <n> crashes".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
mkdir -p "$build"
log="$build/fuzz.log"
: >"$log"

if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPOSHOST_FUZZ=ON -DPOSHOST_BENCH=OFF \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
         -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" &&
       cmake --build "$build" --target poshost_fuzz; } >>"$log" 2>&1; then
  tail -n 30 "$log"
  echo "fuzz: the fuzz targets did not build (whole output in $log)"
  exit 1
fi

status=0
while read -r target corpus; do
  [ -n "$target" ] || continue
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  out="$(mktemp)"
  echo "=== fuzz: $target for ${seconds}s" >>"$log"
  # Bounded memory: a reader that allocates by a claimed length instead of received bytes fails here.
  ok=1
  (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 "$work") >"$out" 2>&1 || ok=0
  cat "$out" >>"$log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$out" | tail -n 1)"
  rm -f "$out"
  # libFuzzer stops at the first crash, time-out, memory overrun or leak and leaves its input in the
  # working folder.
  crashes="$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)"
  if [ "$ok" -eq 0 ]; then
    [ "$crashes" -gt 0 ] || crashes=1
    echo "fuzz: $target ${runs:-0} runs $crashes crashes (input left in $work, output in $log)"
    status=1
  else
    echo "fuzz: $target ${runs:-0} runs 0 crashes"
    rm -rf "$work"
  fi
done <"$build/fuzz_targets.txt"
exit $status
