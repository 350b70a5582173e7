#!/usr/bin/env bash
# Benchmark (not a test): how long the page's main thread stops, as the longest gap of a
# 5 ms timer in the real WebKitGTK window under Xvfb:
#  - the page idle on the Game view, 3 s at a time (what the machine's load costs alone);
#  - save changes on 200 slots a side: a copy, a backup and a Refresh a round, each drawn
#    by the saves panel (page-gaps.js);
#  - the Log tab following a game log of 50 MiB that grows 100 KiB a second, the longest
#    gap of each 10 s (scripts/test.d/window/check-log-follow.js);
#  - the floor, measured in the same run just before the Log tab's, the log already
#    growing: a bare WebKitGTK window (bare-window.c) running the same timer on an empty
#    page for as long, the longest gap of each 10 s. Each figure is printed beside it with
#    their ratio, so that a run on a busy machine still says whether a goal holds;
#  - beside the Log tab's figure also the floor of drawing text: the bare window putting a
#    screen of new log lines in a box shaped like the pane every 2 s, as a poll does, with
#    no model, reply or page around it (what the engine alone takes for a poll's rows).
# Usage: scripts/bench/page-gaps.sh [runs] [seconds]   (default 9 rounds, 60 s of following;
# medians and the worst are printed). BENCH_BUILD names another build folder (an older
# tree measured with the same fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-9}
seconds=${2:-60}
load=$(cut -d' ' -f1-3 /proc/loadavg)
bench_selftest
suite=bench
source scripts/test.d/window/common.sh
mkdir -p "$tmp/data" "$tmp/home" "$tmp/saves" "$tmp/log"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 200 0
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/home/.config/rpcs3/dev_hdd0/home/00000001/savedata" 200 1
start_display
export TOL_NO_UPDATE_CHECK=1

cat scripts/bench/stalls.js scripts/bench/page-gaps.js | sed "s/__RUNS__/$runs/g" >"$tmp/saves/check.js"
launch saves
arrives "$tmp/saves/result.json" $((runs * 600 + 1200)) || { echo "bench: no result from the saves run: $(tail -c 600 "$tmp/saves/err")"; exit 1; }
stop

rm -rf "$tmp/data/gamedata"
cat scripts/test.d/page/common.js scripts/test.d/window/check-log-follow.js | sed "s/__SECONDS__/$seconds/g" >"$tmp/log/check.js"
python3 scripts/test.d/window/log-writer.py "$tmp/data/last.log" 50 100 "$((3 * seconds + 120))" >/dev/null &
started+=($!)
appears "$tmp/data/last.log.ready" 600 || { echo "bench: the log writer never wrote its first 50 MiB"; exit 1; }
bare_gaps "$seconds" >"$tmp/bare-gaps"
bare_gaps "$seconds" text >"$tmp/text-gaps"
launch log
arrives "$tmp/log/result.json" $((seconds * 10 + 1200)) || { echo "bench: no result from the log run: $(tail -c 600 "$tmp/log/err")"; exit 1; }
stop

echo "load: $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5 and 15 minutes)"
python3 - "$tmp/saves/result.json" "$tmp/log/result.json" "$tmp/bare-gaps" "$tmp/text-gaps" <<'PY'
import json, statistics, sys
saves, log = (json.load(open(p)) for p in sys.argv[1:3])
bare = [float(g) for g in open(sys.argv[3]).read().split()]
text = [float(g) for g in open(sys.argv[4]).read().split()]
if not bare: sys.exit("bench: the bare window ran too short to give a gap")
floor = statistics.median(bare)
for r in (saves, log):
    if r["error"]: sys.exit(f"bench: {r['error']}")
saves, log = saves["result"], log["result"]
bad = [n for n, c in log.items() if not c["ok"]]
if bad: sys.exit(f"bench: the log run failed its checks: {bad}: {[log[n]['detail'] for n in bad]}")
def line(what, values, ratio=True):
    m = statistics.median(values)
    beside = f"  {m / floor:5.1f}x the bare window" if ratio else ""
    print(f"{what:<58} {m:8.1f} ms (worst {max(values):.1f}, {len(values)} runs){beside}")
print(f"saves: {saves['cards']} slot cards")
line("the floor: longest gap in each 10 s, a bare window", bare, False)
line("longest gap of a 5 ms timer, the page idle", saves["idle"]["gap"])
line("a cheap command's longest wait, the page idle", saves["idle"]["wait"], False)
line("longest gap, a copy, a backup and a Refresh drawn", saves["changes"]["gap"])
line("a cheap command's longest wait, the same", saves["changes"]["wait"], False)
line("the floor of text: a bare window drawing lines each 2 s", text)
follow = log["the pane followed the growth to the end"]["detail"]["gaps"]
line("longest gap in each 10 s, the Log tab following 50 MiB", follow)
print(f"{'':<58} {'':>8}    {statistics.median(follow) / statistics.median(text):5.1f}x the floor of text")
PY
