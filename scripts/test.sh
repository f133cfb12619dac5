#!/usr/bin/env bash
# Runs every test of a build folder, then each fuzz target for a bounded time (FUZZ_SECONDS, default 30;
# 0 skips them; their output goes to <build>-fuzz/fuzz.log). Tests start their own peers (broker, serial
# pairs, print server, X server). Ends with one summary line.
set -uo pipefail
build="$(cd "$1" && pwd)" || { echo "test.sh: no build folder ${1:-}"; exit 1; }
root="$(cd "$(dirname "$0")/.." && pwd)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

ctest_out="$(mktemp)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900) | tee "$ctest_out"
tests_status=${PIPESTATUS[0]}
# ctest's own result line: "NN% tests passed, F tests failed out of T".
result="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_out" | tail -n 1)"
rm -f "$ctest_out"
if [[ "$result" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  total="${BASH_REMATCH[2]}"
  summary="tests: $((total - BASH_REMATCH[1])) of $total passed"
else
  summary="tests: no result"
  tests_status=1
fi

seconds="${FUZZ_SECONDS:-30}"
fuzz_status=0
if [ "$seconds" != "0" ]; then
  fuzz_out="$(mktemp)"
  FUZZ_SECONDS="$seconds" bash "$root/scripts/fuzz.sh" "${build}-fuzz" | tee "$fuzz_out"
  fuzz_status=${PIPESTATUS[0]}
  targets="$(sed -n 's/^fuzz: \([^ ]*\) \([0-9]*\) runs \([0-9]*\) crashes.*/\1 \2 runs \3 crashes/p' "$fuzz_out" |
             paste -sd, - | sed 's/,/, /g')"
  rm -f "$fuzz_out"
  summary="$summary; fuzz: ${targets:-not run} (log: ${build}-fuzz/fuzz.log)"
else
  summary="$summary; fuzz: skipped (FUZZ_SECONDS=0)"
fi
echo "make test: $summary"
[ "$tests_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]
