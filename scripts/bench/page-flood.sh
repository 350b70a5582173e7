#!/usr/bin/env bash
# Benchmark (not a test) of a job that prints without line feeds, in the real WebKitGTK
# window under Xvfb: the rebuild script draws a progress bar with carriage returns for
# SIZE bytes (default 2000 MB), then prints "the end". Reports the peak resident memory of
# the launcher and of its web process (VmHWM), the longest round trip of a cheap command
# sent again and again meanwhile, when the exit event came and whether the end reached the
# log pane. Usage: page-flood.sh [MB ...]   (one run per size, in turns)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
exe=${BENCH_EXE:-build/tolvarinde-launcher-selftest}
[ -n "${BENCH_EXE:-}" ] || bench_build tolvarinde-launcher-selftest
suite=bench
source scripts/test.d/window/common.sh
[ $# -gt 0 ] || set -- 2000

start_display
mkdir -p "$tmp/home"
run_one() {
  local mb=$1 port=$tmp/port-$1 data=$tmp/data
  rm -rf "$data" "$tmp/st"
  mkdir -p "$port/tools" "$port/.venv/bin" "$port/ps3recomp" "$data/deps/include/libavcodec" "$tmp/st"
  # yes's line feeds become part of the bar: only carriage returns are left.
  printf '#!/bin/sh\necho "==> toolkit"\nyes "%s" | tr -d "\\n" | head -c %s\nprintf "\\nthe end\\n"\n' \
    "$(printf '\r[ 42%%] ########################################')" "$((mb * 1000000))" >"$port/tools/rebuild.sh"
  printf '#!/bin/sh\nexit 0\n' >"$port/tools/bootstrap_deps.sh"
  printf '#!/bin/sh\nexit 0\n' >"$port/.venv/bin/python"
  chmod +x "$port/tools/"*.sh "$port/.venv/bin/python"
  touch "$data/deps/manifest.txt" "$data/deps/include/libavcodec/avcodec.h"
  printf '{"uiLang": "en", "portDir": "%s"}\n' "$port" >"$data/launcher.json"
  cp scripts/bench/page-flood.js "$tmp/st/check.js"
  launch st
  # VmHWM only grows: the last reading before the window ends is the peak.
  local core=0 web=0 pids kib
  while [ ! -s "$tmp/st/result.json" ] && running "$launcher"; do
    kib=$(awk '/VmHWM/ {print $2}' "/proc/$launcher/status" 2>/dev/null || true)
    [ -n "$kib" ] && core=$kib
    for p in $(descendants "$launcher"); do
      tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | grep -q WebKitWebProcess || continue
      kib=$(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
      [ -n "$kib" ] && [ "$kib" -gt "$web" ] && web=$kib
    done
    sleep 0.2
  done
  stop
  python3 - "$tmp/st/result.json" "$mb" "$core" "$web" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if r["error"]:
    sys.exit("check failed: " + r["error"])
v = r["result"]
print(f"{sys.argv[2]:>6} MB without line feeds: launcher peak {int(sys.argv[3]) / 1024:6.1f} MiB, "
      f"web process peak {int(sys.argv[4]) / 1024:6.1f} MiB, longest command {v['longestCommandMs']} ms "
      f"({v['commands']} sent), exit event after {v['exitEventMs']} ms, end shown: {v['endShown']}, "
      f"pane {v['paneChars']} chars, marks in pane {v['marksInPane']}")
if not v["endShown"]:
    print("  the pane ends with:", repr(v["tail"]))
PY
}
for mb in "$@"; do run_one "$mb"; done
