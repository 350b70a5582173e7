#!/usr/bin/env bash
# Benchmark (not a test): writes and reads a ZIP of a realistic save set with our ZIP module
# (through tol-formats-tool) and with Debian's zip -6 / unzip, in one run, and prints the
# median times and the archive sizes. The save set: 300 slots' worth of files, about 9 MiB,
# mixed: PNG-like and encrypted-like data that does not compress, text and structured
# binary that does. Usage: scripts/bench/zip.sh [runs]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-7}
bench_build tol-formats-tool
tool=$PWD/build/tests/tol-formats-tool
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# The test set of the speed benchmarks, once.
python3 scripts/bench/fixtures.py zipset "$work/sets" 1
mv "$work/sets/set0" "$work/set"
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
