#!/usr/bin/env bash
# Benchmark (not a test) of two Advanced tabs in the real WebKitGTK window under Xvfb:
#  - the game log viewer showing the 512 KiB tail of a 12 MiB log (what it reads): from the read_game_log
#    call to the text on screen (and its two halves: the answer's arrival, then the
#    drawing), beside the core reading the same bytes alone and making them into the
#    answer's JSON text (build/bench/game_log_bench);
#  - the debug sessions tab: opening it on a reports folder of 200 sessions (the core
#    lists the newest 40) until the list is on screen, and drawing a list of 200 sessions
#    (the core's records, repeated) from the answer to the screen.
# Medians of 10 runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
exe=build/tolvarinde-launcher-selftest
bench_build -j8 tolvarinde-launcher-selftest game_log_bench
suite=bench
# The temporary folder, the clean-up and Xvfb of the window suites.
source scripts/test.d/window/common.sh

# A 12 MiB log: plain lines with a warning every 7th and an error every 20th; 200 debug
# sessions, each with its session index, log and triage.
mkdir -p "$tmp/data/reports" "$tmp/home" "$tmp/st"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
python3 - "$tmp/data" <<'PY'
import json, os, sys
data = sys.argv[1]
with open(os.path.join(data, "last.log"), "w") as f:
    i = 0
    while f.tell() < 12 * 1048576:
        kind = "ERROR: cellFs failed" if i % 20 == 0 else "[RSX] stub: cellGcmSetFlip" if i % 7 == 0 else "frame"
        f.write(f"{i:08d} {kind} at 0x{i * 2654435761 % 2**32:08x} after {i % 997} ms\n")
        i += 1
for n in range(200):
    folder = os.path.join(data, "reports", f"2024{1 + n // 28:02d}{1 + n % 28:02d}-101500")
    os.makedirs(folder)
    start = 1704103200000 + n * 86400000
    with open(os.path.join(folder, "events.tsv"), "w") as f:
        f.write("# utc\tunix_ms\tlog_bytes\tevent\tdetail\n")
        for k, (ev, detail) in enumerate([("start", "pid=1"), ("tick", ""), ("exit", "code=0" if n % 3 else "signal=11")]):
            f.write(f"2024-01-01 10:15:00\t{start + k * 2000}\t0\t{ev}\t{detail}\n")
    with open(os.path.join(folder, "game.log"), "w") as f:
        f.write("tolvarinde: start\nERROR: <b>module</b> failed\n" * 40)
    top = [{"severity": "error", "title": f"ERROR: module_{k} failed", "count": 40 - k, "firstLine": 2 + k} for k in range(12)]
    with open(os.path.join(folder, "triage.json"), "w") as f:
        json.dump({"errors": 40, "warnings": 3, "lines": 80, "fpsAvg": 55.5, "fpsMin": 31.0, "stale": False,
                   "md": os.path.join(folder, "triage.md"), "top": top}, f)
PY
read -r read_ms json_ms bytes < <(build/bench/game_log_bench "$tmp/data/last.log" 524288 15)

start_display
export TOL_NO_UPDATE_CHECK=1
cp scripts/bench/page-panels.js "$tmp/st/check.js"
launch st
appears "$tmp/st/result.json" 1800 || { echo "no result; standard error:"; tail "$tmp/st/err"; exit 1; }
python3 - "$tmp/st/result.json" "$read_ms" "$json_ms" "$bytes" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if r["error"]:
    sys.exit("check failed: " + r["error"])
v = r["result"]
print(f"game log, the 512 KiB tail of a 12 MiB log ({int(sys.argv[4])} bytes read, {v['logLines']} lines drawn)")
print(f"  the core reads the bytes:              {sys.argv[2]} ms")
print(f"  the core reads and makes the JSON:     {float(sys.argv[2]) + float(sys.argv[3]):.2f} ms")
print(f"  call to the answer in the page:        {v['logAnswerMs']} ms")
print(f"  answer to the text drawn:              {v['logDrawMs']} ms")
print(f"  call to the text on screen:            {v['logOnScreenMs']} ms")
print("debug sessions tab")
print(f"  open the tab, 200 folders (40 listed): {v['sessionsTabMs']} ms to the list on screen ({v['sessionsListed']} rows)")
print(f"  draw 200 sessions, answer to screen:   {v['sessions200Ms']} ms ({v['sessionsDrawn']} rows)")
PY
