#!/usr/bin/env bash
# Benchmark (not a test): time from process start to the page's first command call, for
# the launcher and for a bare WebKitGTK window loading an empty page from a custom scheme,
# alternating, under one Xvfb; then the launcher's resident memory once its page has
# started (its web view's own processes apart). Usage: window-start.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-9}
# The launcher's test build: the player's program with the self-check hooks that time it.
exe=build/tolvarinde-launcher-selftest
bare=build/bench/bare-window
cmake --build build --target tolvarinde-launcher-selftest >/dev/null
mkdir -p build/bench
cc -O2 -o "$bare" scripts/bench/bare-window.c $(pkg-config --cflags --libs webkit2gtk-4.1)

suite=bench
# The temporary folder, the clean-up and Xvfb of the window suites.
source scripts/test.d/window/common.sh
start_display
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
now() { date +%s%N; }

launcher_ms=() bare_ms=() rss_kb=() bare_rss_kb=()
for round in $(seq "$rounds"); do
  st=$tmp/st$round
  mkdir -p "$st" "$tmp/data" "$tmp/home"
  echo "return null;" >"$st/check.js"
  start=$(now)
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" TOL_WINDOW_SELFTEST="$st" "$exe" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do [ -s "$st/result.json" ] && break; sleep 0.02; done
  first=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["firstMessageNs"])' "$st/result.json")
  rss_kb+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  kill -TERM "$pid"
  wait "$pid" || true
  launcher_ms+=("$(( (first - start) / 1000000 ))")

  start=$(now)
  read -r first rss < <("$bare" 2>/dev/null)
  bare_ms+=("$(( (first - start) / 1000000 ))")
  bare_rss_kb+=("$rss")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
l=$(median "${launcher_ms[@]}")
b=$(median "${bare_ms[@]}")
echo "launcher: process start to first command: ${launcher_ms[*]} ms (median $l)"
echo "bare web view: process start to first message: ${bare_ms[*]} ms (median $b)"
awk -v l="$l" -v b="$b" 'BEGIN { printf "ratio: %.2f (goal: at most 1.30)\n", l / b }'
echo "resident memory once the page has started (web processes apart), median:" \
  "launcher $(median "${rss_kb[@]}") kB, bare web view $(median "${bare_rss_kb[@]}") kB"
