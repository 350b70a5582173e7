#!/usr/bin/env bash
# Benchmark (not a test) of the page in the real WebKitGTK window under Xvfb: a rebuild
# whose script prints N lines (default 100000) as fast as it can. Reports the time the
# script takes alone (to a pipe read by cat), the time until the last line is on the
# rebuild card and until the job's end event arrives (from the start call), the longest
# gap of the page's main thread meanwhile, and Home's redraw after a status answer.
# Usage: page.sh [lines]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
lines=${1:-100000}
# The launcher's test build: the player's program with the self-check hooks.
exe=build/tolvarinde-launcher-selftest
bench_build tolvarinde-launcher-selftest
suite=bench
# The temporary folder, the clean-up and Xvfb of the window suites.
source scripts/test.d/window/common.sh

# A port folder whose rebuild script only prints.
port=$tmp/port
mkdir -p "$port/tools" "$port/.venv/bin" "$port/ps3recomp" "$tmp/data/deps/include/libavcodec"
printf '#!/bin/sh\necho "==> toolkit"\nseq -f "line %%g" %s\n' "$lines" >"$port/tools/rebuild.sh"
printf '#!/bin/sh\nexit 0\n' >"$port/tools/bootstrap_deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$port/.venv/bin/python"
chmod +x "$port/tools/"*.sh "$port/.venv/bin/python"
touch "$tmp/data/deps/manifest.txt" "$tmp/data/deps/include/libavcodec/avcodec.h"
printf '{"uiLang": "en", "portDir": "%s"}\n' "$port" >"$tmp/data/launcher.json"

start=$(date +%s%N)
sh "$port/tools/rebuild.sh" | cat >/dev/null
alone_ms=$(( ($(date +%s%N) - start) / 1000000 ))

start_display

mkdir -p "$tmp/st" "$tmp/home"
sed "s/@LINES@/$lines/g" scripts/bench/page-check.js >"$tmp/st/check.js"
launch st
appears "$tmp/st/result.json" 1800 || { echo "no result; standard error:"; tail "$tmp/st/err"; exit 1; }
python3 - "$tmp/st/result.json" "$lines" "$alone_ms" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if r["error"]:
    sys.exit("check failed: " + r["error"])
v = r["result"]
print(f"job of {sys.argv[2]} lines")
print(f"  the script alone, into a pipe:       {sys.argv[3]} ms")
print(f"  start call to the last line on card: {v['lastLineOnCardMs']} ms (shown: {v['lastLineShown']}, pane lines {v['paneLines']})")
print(f"  start call to the end event:         {v['exitEventMs']} ms")
print(f"  longest main-thread gap meanwhile:   {v['longestMainThreadGapMs']} ms")
print("Home after a status answer (medians of 30)")
print(f"  get_status round trip:               {v['statusRoundTripMs']} ms")
print(f"  click Home to the status list drawn: {v['clickToHomeDrawnMs']} ms")
print(f"  whole language switch (sync redraw): {v['languageSwitchRedrawMs']} ms")
PY
