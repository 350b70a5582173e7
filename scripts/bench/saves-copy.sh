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
source scripts/bench/common.sh
runs=${1:-5}
bench_build saves_copy_bench
bench=$PWD/build/bench/saves_copy_bench
bench_work saves

python3 scripts/bench/fixtures.py saves "$work/savedata" 24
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
