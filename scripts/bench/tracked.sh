#!/usr/bin/env bash
# Benchmark (not a test): a command-line run's progress streaming. A job prints LINES
# lines; run_tracked echoes them to a pipe (read by cat) with its records, against `cat`
# of the same output through the same pipe, best of three. Lines per second of each, their
# ratio, and the peak memory of the run after a tenth of the lines and after all of them
# (the 400-line tail keeps it flat).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 8 --target tracked_bench >/dev/null
lines=${1:-1000000}
line='[123/4567] Building CXX object src/x.cpp.o'
now() { date +%s.%N; }
best() { sort -g | head -1; }

tracked=$(for _ in 1 2 3; do
  s=$(now); build/bench/tracked_bench "$lines" 2>/dev/null | cat >/dev/null; e=$(now)
  awk "BEGIN { print $e - $s }"
done | best)
plain=$(for _ in 1 2 3; do
  s=$(now); { echo '==> build'; yes "$line" | head -n "$lines"; } | cat | cat >/dev/null; e=$(now)
  awk "BEGIN { print $e - $s }"
done | best)
small=$(build/bench/tracked_bench $((lines / 10)) 2>&1 >/dev/null)
large=$(build/bench/tracked_bench "$lines" 2>&1 >/dev/null)
awk -v n="$lines" -v t="$tracked" -v p="$plain" \
  'BEGIN { printf "%d lines: run_tracked %.0f lines/s, cat %.0f lines/s, cat/run_tracked %.2f\n", n, n / t, n / p, t / p }'
echo "peak memory: $small KiB after $((lines / 10)) lines, $large KiB after $lines lines"
