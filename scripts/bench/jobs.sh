#!/usr/bin/env bash
# Benchmark (not a test): lines per second through the job runner to the event sink
# against `cat` of the same output to /dev/null, in the same run, and the peak memory of
# the runner after a small and a ten times larger job (flat when it does not grow).
# Target: the runner at least half of cat's rate.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
bench_build -j8 jobs_bench
if [ $# -eq 0 ]; then set -- 1000000 10000000; fi
build/bench/jobs_bench "$@"
