#!/usr/bin/env bash
# Benchmark (not a test): the whole test command as CI runs it on its smallest machine. A
# fresh clone of this checkout's HEAD in a new folder, then `bash .ci/run` with CI=true
# pinned to two cores (taskset; nproc then says 2, and every -j follows), its output in
# the clone's build-logs. Prints each suite's wall and CPU time (the closing lines of
# scripts/test), the whole run's time and the machine's load before and after: a run
# beside other work is slower than a quiet one, so read the load with the figures.
#   ci-two-cores.sh [CORES]     CORES: the cores to pin to (default 0,1); a failed run's
#                               clone and its build-logs are kept
set -euo pipefail
cores=${1:-0,1}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
keep=""
trap '[ -n "$keep" ] || rm -rf "$work"' EXIT
git clone -q "$root" "$work/clone"
echo "clone of $(git -C "$root" rev-parse --short HEAD) in $work/clone, cores $cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$SECONDS
code=0
(cd "$work/clone" && CI=true taskset -c "$cores" bash .ci/run) >"$work/out" 2>&1 </dev/null || code=$?
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
sed -n '/^suite times/,$p' "$work/out"
echo "whole run: $((SECONDS - start)) s, exit $code"
if [ "$code" -ne 0 ]; then
  keep=1
  tail -n 80 "$work/out"
  echo "the clone and its build-logs stay in $work/clone"
fi
