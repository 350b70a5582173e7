#!/usr/bin/env bash
# Benchmark (not a test): writes and reads a ZIP of a realistic save set with our ZIP module
# (through tol-formats-tool) and with Debian's zip -6 / unzip, in one run, and prints the
# median times and the archive sizes. The save set: 300 slots' worth of files, about 9 MiB,
# mixed: PNG-like and encrypted-like data that does not compress, text and structured
# binary that does. Usage: scripts/bench/zip.sh [runs]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tol-formats-tool >/dev/null
tool=$PWD/build/tests/tol-formats-tool
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

python3 - "$work/set" <<'PY'
import os, random, sys, json
root = sys.argv[1]
rng = random.Random(2024)
for slot in range(100):
    d = os.path.join(root, "savedata", f"ZQPL36052-SLOT{slot:02d}")
    os.makedirs(d)
    # A picture: compressed already, so it does not shrink.
    open(os.path.join(d, "ICON0.PNG"), "wb").write(rng.randbytes(rng.randint(20_000, 60_000)))
    # The game's data: half of the slots keep it encrypted, half plain and structured.
    if slot % 2:
        data = rng.randbytes(rng.randint(8_000, 40_000))
    else:
        rec = bytes(rng.randrange(4) for _ in range(64))
        data = b"".join(rec[:rng.randint(8, 64)] + i.to_bytes(4, "little") + bytes(24) for i in range(rng.randint(500, 1500)))
    open(os.path.join(d, "DATA.BIN"), "wb").write(data)
    # Metadata and a text log.
    meta = {"slot": slot, "title": "Tolvarinde", "flags": [rng.randrange(100) for _ in range(400)]}
    open(os.path.join(d, "PARAM.json"), "w").write(json.dumps(meta, indent=2))
os.makedirs(os.path.join(root, "USRDIR"))
words = ["quest", "village", "sword", "shield", "river", "kestrune", "ember", "north", "gate", "lantern"]
for i in range(50):
    text = "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randint(200, 800)))
    open(os.path.join(root, "USRDIR", f"journal{i:02d}.txt"), "w").write(text)
PY
files=$(find "$work/set" -type f | wc -l)
bytes=$(du -sb "$work/set" | cut -f1)

# One timed command in a fresh output place each time; prints the median in milliseconds.
median_ms() {
  local prep=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    eval "$prep"
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

cd "$work/set"
ours_zip=$(median_ms 'rm -f "$work/ours.zip"' "$tool" zip "$work/ours.zip" .)
info_zip=$(median_ms 'rm -f "$work/info.zip"' zip -6 -q -r -X -D "$work/info.zip" .)
cd "$work"
ours_unzip=$(median_ms 'rm -rf "$work/o1"; mkdir "$work/o1"' "$tool" unzip "$work/ours.zip" "$work/o1")
info_unzip=$(median_ms 'rm -rf "$work/o2"; mkdir "$work/o2"' unzip -q "$work/info.zip" -d "$work/o2")
diff -r "$work/set" "$work/o1" >/dev/null || { echo "bench: our round trip differs"; exit 1; }

ours_size=$(stat -c %s "$work/ours.zip")
info_size=$(stat -c %s "$work/info.zip")
echo "save set: $files files, $bytes bytes; median of $runs runs"
printf '%-22s %8s ms   %-22s %8s ms\n' "write (ours)" "$ours_zip" "zip -6" "$info_zip"
printf '%-22s %8s ms   %-22s %8s ms\n' "read+extract (ours)" "$ours_unzip" "unzip" "$info_unzip"
python3 -c "import sys; o,i=int(sys.argv[1]),int(sys.argv[2]); print(f'archive size: ours {o} bytes, zip -6 {i} bytes ({(o-i)/i*100:+.2f} %)')" "$ours_size" "$info_size"
