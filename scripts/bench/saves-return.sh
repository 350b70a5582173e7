#!/usr/bin/env bash
# Benchmark (not a test): the Game view's saves columns opened, left and opened again with
# nothing changed, in the real WebKitGTK window under Xvfb, with 1,000 port slots and 40
# RPCS3 slots, then with 20,000 port slots (saves-return.js): the longest gap of a 5 ms
# timer through the first opening, each leaving and each coming back (until the panel is
# unchanged for half a second), the time to the first card, the page's elements and the
# web process's resident memory with the view open; beside each gap, a bare WebKitGTK window's
# longest gap over the same time measured in the same run (bare-window.c), and their ratio.
# Usage: scripts/bench/saves-return.sh [rounds] [counts]   (default 5 rounds; counts
# "1000 20000"). BENCH_BUILD names another build folder (an older tree, the same fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-5}
counts=${2:-1000 20000}
load=$(cut -d' ' -f1-3 /proc/loadavg)
bench_window -j3

# The bare window's longest gap over $1 ms (the run stops, saying so, when it gives none).
bare_gap() {
  local gaps
  gaps=$(bare_gaps "$(awk -v ms="$1" 'BEGIN {print ms / 1000}')") || exit 1
  awk '{m = 0; for (i = 1; i <= NF; i++) if ($i > m) m = $i; print m}' <<<"$gaps"
}

echo "load: $load at the start (1, 5 and 15 minutes)"
for n in $counts; do
  rpcs3=40
  [ "$n" -le 1000 ] || rpcs3=0
  rm -rf "${tmp:?}/data" "${tmp:?}/home" && mkdir -p "$tmp/data" "$tmp/home" "$tmp/run$n"
  printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
  python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" "$n" 0
  python3 launcher/native/tests/fixtures/make-slots.py "$tmp/home/.config/rpcs3/dev_hdd0/home/00000001/savedata" "$rpcs3" 1
  cat scripts/bench/stalls.js scripts/bench/saves-return.js |
    sed -e "s/__RUNS__/$runs/g" -e "s/__SLOTS__/$n/g" -e "s/__RPCS3__/$rpcs3/g" >"$tmp/run$n/check.js"
  launch "run$n"
  arrives "$tmp/run$n/result.json" $((runs * 1200 + 12000)) || { echo "bench: no result with $n slots: $(tail -c 600 "$tmp/run$n/err")"; exit 1; }
  rss=$(rss_of "$launcher" WebKitWebProces)
  stop
  # The floor: the bare window idle as long as a leaving and a coming back, once a round.
  floors=()
  for _ in $(seq "$runs"); do floors+=("$(bare_gap 1500)"); done
  python3 - "$tmp/run$n/result.json" "$n" "$rpcs3" "$rss" "${floors[@]}" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))
if r["error"]: sys.exit(f"bench: {r['error']}")
r = r["result"]
n, rpcs3, rss = sys.argv[2:5]
floor = statistics.median(float(f) for f in sys.argv[5:])
print(f"{n} port + {rpcs3} RPCS3 slots: {r['elements']} page elements with the Game view open, web process {rss} MiB")
print(f"  {'first card after the click':<34} {r['first'][0]:8.1f} ms")
for what, key in (("longest gap, the first opening", "open"), ("longest gap, leaving for Home", "leave"),
                  ("longest gap, coming back", "back")):
    gaps = r[key]["gap"]
    med = statistics.median(gaps)
    print(f"  {what:<34} {med:8.1f} ms (worst {max(gaps):.1f}, {len(gaps)} runs); bare window {floor:.1f} ms; ratio {med / floor:.1f}")
PY
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) at the end"
