#!/usr/bin/env bash
# Benchmark (not a test): time from the play command to the stand-in game's first log
# line, for the first play (which backs up 24 save slots of about 350 MiB) and for later
# plays with the saves unchanged, beside spawning the same game command directly.
# Target: a later play costs only milliseconds more than the direct spawn.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 8 --target play_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sh launcher/native/tests/fixtures/make-standin-port.sh "$tmp/port" --built >/dev/null
mkdir -p "$tmp/disc/PS3_GAME/USRDIR"
python3 - "$tmp/disc/PS3_GAME/PARAM.SFO" "$tmp/play/gamedata/dev_hdd0/home/00000001/savedata" <<'PY'
import os, struct, sys
entries = [(b"TITLE", b"Tolvarinde: Kestrune"), (b"TITLE_ID", b"ZQPL36052")]
keys = b"".join(k + b"\0" for k, _ in entries)
keys += b"\0" * (-len(keys) % 4)
index, data, key_at = b"", b"", 0
for k, v in entries:
    room = (len(v) + 1 + 3) // 4 * 4
    index += struct.pack("<HHIII", key_at, 0x0204, len(v) + 1, room, len(data))
    data += v + b"\0" * (room - len(v))
    key_at += len(k) + 1
start = 20 + len(index)
open(sys.argv[1], "wb").write(b"\0PSF" + struct.pack("<IIII", 0x101, start, start + len(keys), len(entries)) + index + keys + data)
# 24 slots of about 14.6 MiB each: a PARAM.SFO, a small file and one large data file.
for n in range(24):
    slot = os.path.join(sys.argv[2], f"ZQPL36052-SLOT{n:02}")
    os.makedirs(slot)
    open(os.path.join(slot, "PARAM.SFO"), "wb").write(open(sys.argv[1], "rb").read())
    open(os.path.join(slot, "ICON0.PNG"), "wb").write(os.urandom(40000))
    open(os.path.join(slot, "DATA.BIN"), "wb").write(os.urandom(15_250_000))
PY
echo "saves: $(du -sm "$tmp/play/gamedata" | cut -f1) MiB in 24 slots"
TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp" build/bench/play_bench "$tmp/port" "$tmp/disc" "$tmp/play" "${1:-7}"
