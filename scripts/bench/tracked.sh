#!/usr/bin/env bash
# Benchmark (not a test): a command-line run's progress streaming. A job prints LINES
# lines; run_tracked echoes them to a pipe (read by cat) with its records, against the
# floor: the same job's output read through the same kind of pipe and written with one
# write(2) per line, to the same cat. The two in turns, medians (interleave.py). Then the
# peak memory of the run after a tenth of the lines and after all of them (the 400-line
# tail keeps it flat). Usage: tracked.sh [LINES] (default 1000000); RUNS (default 7).
# BENCH_BUILD names another build folder (to measure an older tree the same way).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
build=${BENCH_BUILD:-$PWD/build}
[ -n "${BENCH_BUILD:-}" ] || bench_build -j3 tracked_bench
bench=$build/bench/tracked_bench
lines=${1:-1000000}
runs=${RUNS:-7}
python3 scripts/bench/interleave.py "run_tracked $lines lines vs write(2)" "$runs" \
  "sh -c '$bench $lines 2>/dev/null | cat >/dev/null'" "sh -c '$bench $lines floor | cat >/dev/null'"
small=$("$bench" $((lines / 10)) 2>&1 >/dev/null)
large=$("$bench" "$lines" 2>&1 >/dev/null)
echo "peak memory: $small KiB after $((lines / 10)) lines, $large KiB after $lines lines"
