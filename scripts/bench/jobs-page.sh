#!/usr/bin/env bash
# Benchmark (not a test): job lines to the page. A rebuild started through the real
# command path (the page's message into the bridge, the command table, the job runner)
# prints MB megabytes of build lines (default 200); they reach a stand-in page through the
# bridge's event queue (job_page_bench), against the same output through `cat | cat`.
# Interleaved runs, medians, peak memory. Target: at most 3x the floor, memory flat as
# the size grows. BENCH_BUILD names another build folder (an older tree, same fixture).
# Usage: jobs-page.sh [MB ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
here=$PWD/scripts/bench
build=${BENCH_BUILD:-$PWD/build}
runs=${RUNS:-7}
[ -n "${BENCH_BUILD:-}" ] || bench_build job_page_bench
[ $# -gt 0 ] || set -- 200
bench_work jobs-page

for mb in "$@"; do
  lines=$work/lines-$mb.txt
  # Build lines of 45 to 50 bytes.
  seq -f '[%g/4567890] Building CXX object src/x.cpp.o' 1 $((mb * 1000000 / 48)) >"$lines"
  port=$work/port-$mb data=$work/data-$mb
  mkdir -p "$port/tools" "$port/.venv/bin" "$port/ps3recomp" "$data/deps/include/libavcodec"
  printf '#!/bin/sh\ncat %s\n' "$lines" >"$port/tools/rebuild.sh"
  printf '#!/bin/sh\nexit 0\n' >"$port/tools/bootstrap_deps.sh"
  printf '#!/bin/sh\nexit 0\n' >"$port/.venv/bin/python"
  chmod +x "$port/tools/"*.sh "$port/.venv/bin/python"
  touch "$data/deps/manifest.txt" "$data/deps/include/libavcodec/avcodec.h"
  printf '{"uiLang": "en", "portDir": "%s"}\n' "$port" >"$data/launcher.json"
  echo "$(du -m "$lines" | cut -f1) MB, $(wc -l <"$lines") lines; what the page got, once:"
  env TOL_LAUNCHER_DATA="$data" "$build/bench/job_page_bench" --show
  python3 "$here/interleave.py" "job lines to the page, $mb MB, vs cat | cat" "$runs" \
    "env TOL_LAUNCHER_DATA=$data $build/bench/job_page_bench" "sh -c 'cat $lines | cat | cat >/dev/null'"
  rm -f "$lines"
done
