#!/usr/bin/env bash
# Benchmark (not a test): time from the play command to the stand-in game's first log
# line, for the first play (which backs up 24 save slots of about 350 MiB) and for later
# plays with the saves unchanged, beside spawning the same game command directly.
# Target: a later play costs only milliseconds more than the direct spawn.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
bench_build -j8 play_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sh launcher/native/tests/fixtures/make-standin-port.sh "$tmp/port" --built >/dev/null
python3 launcher/native/tests/fixtures/make-disc.py "$tmp/disc"
# 24 slots of about 14.6 MiB each: a PARAM.SFO, a small file and one large data file.
python3 - "$tmp/disc/PS3_GAME/PARAM.SFO" "$tmp/play/gamedata/dev_hdd0/home/00000001/savedata" <<'PY'
import os, sys
sfo = open(sys.argv[1], "rb").read()
for n in range(24):
    slot = os.path.join(sys.argv[2], f"ZQPL36052-SLOT{n:02}")
    os.makedirs(slot)
    open(os.path.join(slot, "PARAM.SFO"), "wb").write(sfo)
    open(os.path.join(slot, "ICON0.PNG"), "wb").write(os.urandom(40000))
    open(os.path.join(slot, "DATA.BIN"), "wb").write(os.urandom(15_250_000))
PY
echo "saves: $(du -sm "$tmp/play/gamedata" | cut -f1) MiB in 24 slots"
TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp" build/bench/play_bench "$tmp/port" "$tmp/disc" "$tmp/play" "${1:-7}"
