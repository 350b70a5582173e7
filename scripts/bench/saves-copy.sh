#!/usr/bin/env bash
# Benchmark (not a test): copies a large save set (24 slots, about 350 MiB in some 1,700
# files) from the port to an RPCS3 user with the slot writer (saves_copy_bench), and the
# same tree with `cp -a`, in one run, on the same file system; prints the median times.
# Our writer flushes each slot to the disk before it swaps the slot in; `cp -a` leaves
# its data in the page cache, so it is timed both alone and followed by `sync -f` of the
# target's file system (the same durability).
# Usage: scripts/bench/saves-copy.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target saves_copy_bench >/dev/null
bench=$PWD/build/bench/saves_copy_bench
# Beside the build, on the disk the saves would live on (not a memory file system).
mkdir -p build/bench-work
work=$(mktemp -d "$PWD/build/bench-work/saves-XXXXXX"); trap 'rm -rf "$work"' EXIT

python3 - "$work/savedata" <<'PY'
import os, random, struct, sys
root = sys.argv[1]
rng = random.Random(2024)

def sfo(entries):
    entries = sorted(entries, key=lambda e: e[0].encode())
    keys, offs = b"", []
    for k, _, _, _ in entries:
        offs.append(len(keys)); keys += k.encode() + b"\0"
    keys += b"\0" * (-len(keys) % 4)
    kstart = 20 + 16 * len(entries)
    index, data = b"", b""
    for (k, fmt, d, mx), ko in zip(entries, offs):
        m = max(mx, len(d))
        index += struct.pack("<HHIII", ko, fmt, len(d), m, len(data))
        data += d + b"\0" * (m - len(d))
    return b"\0PSF" + struct.pack("<IIII", 0x101, kstart, kstart + len(keys), len(entries)) + index + keys + data

for slot in range(24):
    d = os.path.join(root, f"ZQPL36052_SLOT{slot:02d}")
    os.makedirs(os.path.join(d, "parts"))
    with open(os.path.join(d, "DATA.BIN"), "wb") as f: f.write(rng.randbytes(8 << 20))
    with open(os.path.join(d, "ICON0.PNG"), "wb") as f: f.write(rng.randbytes(50_000))
    for i in range(40):
        with open(os.path.join(d, f"CHUNK{i:02d}.DAT"), "wb") as f: f.write(rng.randbytes(rng.randint(64 << 10, 256 << 10)))
    for i in range(30):
        with open(os.path.join(d, "parts", f"part{i:02d}.bin"), "wb") as f: f.write(rng.randbytes(rng.randint(1 << 10, 8 << 10)))
    t = lambda s, mx: (0x0204, s.encode() + b"\0", mx)
    with open(os.path.join(d, "PARAM.SFO"), "wb") as f:
        f.write(sfo([("TITLE",) + t("Tolvarinde: Kestrune", 128), ("SUB_TITLE",) + t(f"Slot {slot}", 128),
                     ("DETAIL",) + t("Chapter 3", 1024), ("SAVEDATA_DIRECTORY",) + t(os.path.basename(d), 64)]))
    with open(os.path.join(d, "PARAM.PFD"), "w") as f: f.write("DATA.BIN\nCHUNK00.DAT\n")
PY
files=$(find "$work/savedata" -type f | wc -l)
bytes=$(du -sb "$work/savedata" | cut -f1)
sync

# One timed command after a fresh, flushed start; prints the median in milliseconds.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
cp_sync() { cp -a "$work/savedata" "$work/out/copy" && sync -f "$work/out"; }

cp_plain=$(median_ms cp -a "$work/savedata" "$work/out/copy")
cp_durable=$(median_ms cp_sync)
ours=$(median_ms "$bench" "$work/savedata" "$work/out")

# The copy is whole: every game file arrived unchanged.
"$bench" "$work/savedata" "$work/out" >/dev/null
diff -r -x PARAM.SFO -x PARAM.PFD "$work/savedata" "$work/out/home/00000001/savedata" || { echo "bench: the copy differs"; exit 1; }

echo "save set: 24 slots, $files files, $bytes bytes; median of $runs runs"
ratio() { python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.2f}x')" "$1" "$2"; }
printf '%-16s %7s ms\n' "slot writer" "$ours"
printf '%-16s %7s ms   ours: %s\n' "cp -a" "$cp_plain" "$(ratio "$ours" "$cp_plain")"
printf '%-16s %7s ms   ours: %s\n' "cp -a; sync -f" "$cp_durable" "$(ratio "$ours" "$cp_durable")"
