#!/usr/bin/env bash
# Benchmark (not a test): time from process start to the page's first command call, for
# the launcher and for a bare WebKitGTK window set up with the launcher's web-context
# settings (bare-window.c) loading an empty page from a custom scheme, in turns, under
# one Xvfb; then the proportional memory (PSS) of each one's whole process tree (the
# window process and WebKit's web and network processes) 1.5 s after its page started.
# Usage: window-start.sh [rounds] (default 9). BENCH_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
rounds=${1:-9}
bench_selftest -j3

suite=bench
# The temporary folder, the clean-up and Xvfb of the window suites.
source scripts/test.d/window/common.sh
start_display
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
now() { date +%s%N; }
settle=1.5

# PSS in kB of a process and all its descendants, and of its largest descendant.
tree_pss() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
parent = {}
for d in os.listdir("/proc"):
    if d.isdigit():
        try:
            with open(f"/proc/{d}/stat") as f:
                parent[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            pass
tree, todo = [], [root]
while todo:
    p = todo.pop()
    tree.append(p)
    todo += [c for c, pp in parent.items() if pp == p]
def pss(p):
    try:
        with open(f"/proc/{p}/smaps_rollup") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
    except (OSError, StopIteration):
        return 0
sizes = [pss(p) for p in tree]
print(sum(sizes), max(sizes[1:], default=0))
PY
}

launcher_ms=() bare_ms=() pss=() bare_pss=() web=() bare_web=()
for round in $(seq "$rounds"); do
  st=$tmp/st$round
  mkdir -p "$st" "$tmp/data" "$tmp/home"
  echo "return null;" >"$st/check.js"
  start=$(now)
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" TOL_WINDOW_SELFTEST="$st" "$exe" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do [ -s "$st/result.json" ] && break; sleep 0.02; done
  first=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["firstMessageNs"])' "$st/result.json")
  sleep "$settle"
  read -r total largest < <(tree_pss "$pid")
  pss+=("$total") web+=("$largest")
  kill -TERM "$pid"
  wait "$pid" || true
  launcher_ms+=("$(( (first - start) / 1000000 ))")

  out=$tmp/bare$round
  start=$(now)
  "$bare" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do [ -s "$out" ] && break; sleep 0.02; done
  first=$(head -1 "$out")
  sleep "$settle"
  read -r total largest < <(tree_pss "$pid")
  bare_pss+=("$total") bare_web+=("$largest")
  kill -TERM "$pid"
  wait "$pid" || true
  bare_ms+=("$(( (first - start) / 1000000 ))")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
l=$(median "${launcher_ms[@]}") b=$(median "${bare_ms[@]}")
lp=$(median "${pss[@]}") bp=$(median "${bare_pss[@]}")
echo "launcher: process start to first command: ${launcher_ms[*]} ms (median $l)"
echo "bare web view: process start to first message: ${bare_ms[*]} ms (median $b)"
awk -v l="$l" -v b="$b" 'BEGIN { printf "start ratio: %.2f (goal: at most 1.20)\n", l / b }'
echo "whole-tree PSS ${settle}s after the page started, median: launcher $lp kB (largest child" \
  "$(median "${web[@]}") kB), bare web view $bp kB (largest child $(median "${bare_web[@]}") kB)"
awk -v l="$lp" -v b="$bp" 'BEGIN { printf "PSS ratio: %.2f (goal: at most 1.20)\n", l / b }'
