#!/usr/bin/env bash
# Benchmark (not a test): the longest stall of the window's main thread during a first
# Play (stall_bench: a cheap command sent in a loop through the bridge, its longest round
# trip), with a save of 24 slots holding 160 MiB (167 MB) and with a save of 100,001 small
# files. Every run removes the automatic backups first, so every Play backs the save up.
# Given a second build folder (a checkout without the change, configured alike), its
# stall_bench runs in turns with ours, on the same fixtures; medians of RUNS runs.
# Target: a stall of at most 50 ms.
# Usage: scripts/bench/play-stall.sh [runs] [other-build-folder]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-5}
other=${2:-}
bench_build -j3 stall_bench
ours=$PWD/build/bench/stall_bench
peer=
if [ -n "$other" ]; then
  bench_quietly cmake --build "$other" -j3 --target stall_bench
  peer=$(cd "$other" && pwd)/bench/stall_bench
fi
bench_work stall
sh launcher/native/tests/fixtures/make-standin-port.sh "$work/port" --built >/dev/null
python3 scripts/bench/fixtures.py disc "$work/disc"
saves=gamedata/dev_hdd0/home/00000001/savedata
python3 scripts/bench/fixtures.py files "$work/slots/$saves" 1704 160
python3 scripts/bench/fixtures.py files "$work/many/$saves" 100001 98
sync

python3 - "$runs" "$work" "$ours" "$peer" <<'PY'
import os, shutil, statistics, subprocess, sys

runs, work, ours, peer = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
sides = [("ours", ours)] + ([("peer", peer)] if peer else [])


def once(binary, play):
    data = os.path.join(work, "data")
    shutil.rmtree(os.path.join(data, "save-backups"), ignore_errors=True)
    env = dict(os.environ, TOL_LAUNCHER_DATA=data, HOME=work)
    out = subprocess.run([binary, os.path.join(work, "port"), os.path.join(work, "disc"), os.path.join(work, play)],
                         env=env, check=True, capture_output=True, text=True).stdout.split()
    return float(out[1]), float(out[3])


for label, play in (("24 slots, 167 MB", "slots"), ("100,001 files", "many")):
    got = {name: [] for name, _ in sides}
    for _ in range(runs):
        for name, binary in sides:
            got[name].append(once(binary, play))
    line = f"{label:<18}"
    for name, _ in sides:
        stall = statistics.median(s for s, _ in got[name])
        took = statistics.median(p for _, p in got[name])
        line += f" | {name}: stall {stall:8.1f} ms (worst {max(s for s, _ in got[name]):8.1f}), play {took:8.1f} ms"
    print(line)
PY
