#!/usr/bin/env bash
# Benchmark (not a test): the summary of a session whose events.tsv is damaged (empty
# lines between its start and its end), at 4, 64 and 256 MiB; prints each one's median
# time and the peak memory of the process that made it.
# Usage: scripts/bench/report-info.sh [runs]   (default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-3}
bench_build report_info_bench
for mib in 4 64 256; do
  build/bench/report_info_bench "$mib" "$runs"
done
