#!/usr/bin/env bash
# Benchmark (not a test): what long lines in the game log cost the page while the Log tab
# follows it, in the real WebKitGTK window under Xvfb: the longest gap of a 5 ms timer
# while a 64 KiB line and a 256 KiB line are written in pieces over several polls, while
# three 1 MiB lines and a short one come in, and in the quiet before them (the window
# suite's check-long-lines.js and long-line-writer.py). The floor, measured in the same run
# just before each launcher's: a bare WebKitGTK window (bare-window.c) running the same
# timer, its longest gap in each 10 s; each figure is printed beside it with their ratio.
# The checks of the window suite's case are printed when one fails (an older build that
# does not cut long lines still gives its gaps).
# Usage: scripts/bench/long-lines.sh [runs] [quiet seconds]   (default 3 runs, 6 s of quiet
# before each step). BENCH_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-3}
quiet=${2:-6}
load=$(cut -d' ' -f1-3 /proc/loadavg)
bench_selftest
suite=bench
source scripts/test.d/window/common.sh
here=scripts/test.d/window
start_display
export TOL_NO_UPDATE_CHECK=1

for run in $(seq "$runs"); do
  rm -rf "$tmp/data" "$tmp/long" && mkdir -p "$tmp/data" "$tmp/long"
  printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
  cat scripts/test.d/page/common.js "$here/check-long-lines.js" >"$tmp/long/check.js"
  bare_gaps 30 >>"$tmp/bare-gaps"
  python3 "$here/long-line-writer.py" "$tmp/data/last.log" "$quiet" &
  writer=$!
  started+=($writer)
  appears "$tmp/data/last.log.ready" 300 || { echo "bench: the long-line writer never wrote its first lines"; exit 1; }
  launch long
  shown_window 'Tolvarinde recomp' 600 >/dev/null || { echo "bench: the window never showed: $(tail -c 600 "$tmp/long/err")"; exit 1; }
  touch "$tmp/data/last.log.go"
  arrives "$tmp/long/result.json" 6000 || { echo "bench: no result from run $run: $(tail -c 600 "$tmp/long/err")"; exit 1; }
  stop
  kill "$writer" 2>/dev/null || true
  cp "$tmp/long/result.json" "$tmp/result-$run.json"
done

echo "load: $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5 and 15 minutes)"
python3 - "$tmp/bare-gaps" "$tmp"/result-*.json <<'PY'
import json, statistics, sys
bare = [float(g) for g in open(sys.argv[1]).read().split()]
if not bare: sys.exit("bench: the bare window gave no gaps")
floor = statistics.median(bare)
results = [json.load(open(p)) for p in sys.argv[2:]]
for r in results:
    if r["error"]: sys.exit(f"bench: {r['error']}")
    bad = {n: c["detail"] for n, c in r["result"].items() if not c["ok"]}
    if bad: print(f"failed checks: {json.dumps(bad)[:1500]}")
print(f"{'the floor: longest gap in each 10 s, a bare window':<58} {floor:8.1f} ms (worst {max(bare):.1f}, {len(bare)} values)")
names = {"quiet": "the Log tab following, nothing written", "64k": "a 64 KiB line written in 8 pieces",
         "256k": "a 256 KiB line written in 8 pieces", "1m": "three 1 MiB lines, then a short one"}
for key, what in names.items():
    values = [r["result"]["gaps"]["detail"][key] for r in results]
    m = statistics.median(values)
    print(f"{'longest gap, ' + what:<58} {m:8.1f} ms (worst {max(values)}, {len(values)} runs)  {m / floor:5.1f}x the bare window")
PY
