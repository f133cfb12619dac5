#!/usr/bin/env bash
# Runs every test of a build folder. Tests start their own peers (broker, serial pairs, print server).
set -euo pipefail
build="$1"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
