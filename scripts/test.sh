#!/usr/bin/env bash
# Runs every test of a build folder, then each fuzz target for a bounded time (FUZZ_SECONDS, default 30;
# 0 skips them). Tests start their own peers (broker, serial pairs, print server, X server).
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
seconds="${FUZZ_SECONDS:-30}"
if [ "$seconds" != "0" ]; then
  FUZZ_SECONDS="$seconds" bash "$root/scripts/fuzz.sh" "${build}-fuzz"
fi
