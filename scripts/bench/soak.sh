#!/usr/bin/env bash
# Benchmark (not a test): the web process's resident memory over a long use of the real
# WebKitGTK window under Xvfb (soak.js: the Game view's 2,000 + 200 saves opened, scrolled
# and refreshed, the Log tab following a log that grows 100 KiB a second from 20 MiB, Home,
# the language switched every 150 s), the saves changed from outside every 20 s. Its
# resident size sampled every 5 s, printed as the median of each third of the run, with
# the change from the second third to the last; beside it a bare WebKitGTK window's
# (bare-window.c) measured in the same run. Goal: the last two thirds within 10%. The
# page's script heap likewise: at each sample, its size after the engine's last full
# collection (the engine logs its collections on the launcher's standard error).
# Usage: scripts/bench/soak.sh [minutes]   (default 30). BENCH_BUILD names another build
# folder (an older tree, the same fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
minutes=${1:-30}
seconds=$((minutes * 60))
load=$(cut -d' ' -f1-3 /proc/loadavg)
bench_window -j3

mkdir -p "$tmp/data" "$tmp/home" "$tmp/soak"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
port=$tmp/data/gamedata/dev_hdd0/home/00000001/savedata
python3 launcher/native/tests/fixtures/make-slots.py "$port" 2000 0
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/home/.config/rpcs3/dev_hdd0/home/00000001/savedata" 200 1
python3 scripts/test.d/window/log-writer.py "$tmp/data/last.log" 20 100 "$((seconds + 120))" >/dev/null &
started+=($!)
appears "$tmp/data/last.log.ready" 600 || { echo "bench: the log writer never wrote its first 20 MiB"; exit 1; }
sed "s/__SECONDS__/$seconds/g" scripts/bench/soak.js | cat scripts/test.d/page/common.js - >"$tmp/soak/check.js"
# The engine's collections logged (JSC_logGC) and the heap's size after the last full one,
# in MiB: each collection starts with a line "[GC<heap>: START M <size>kb => <kind>Collection"
# and ends with "=> <size after>kb, p=", both on the process's standard error.
JSC_logGC=2 launch soak
script_heap() {
  awk '/START M [0-9]+kb => /{full = /=> FullCollection/}
    full && match($0, /=> [0-9]+kb, p=/) {kb = substr($0, RSTART + 3, RLENGTH - 9); full = 0}
    END {if (kb != "") printf "%.1f\n", kb / 1024; else print "?"}' "$tmp/soak/err"
}
# The launcher's standard error without the engine's collection lines.
own_err() { grep -v -e '^\[GC<' -e '^Collector: ' -e '^GC END!' "$tmp/soak/err" | tail -c 600; }
samples=()
heaps=()
for ((t = 0; t < seconds; t += 5)); do
  running "$launcher" || { echo "bench: the launcher ended: $(own_err)"; exit 1; }
  samples+=("$(rss_of "$launcher" WebKitWebProces)")
  heaps+=("$(script_heap)")
  # The saves changed from outside: a slot's data rewritten every 20 s.
  if ((t % 20 == 0)); then
    slot=$(find "$port" -mindepth 1 -maxdepth 1 -type d | shuf -n 1)
    head -c 4096 /dev/urandom >"$slot/SOAK.BIN"
  fi
  sleep 5
done
arrives "$tmp/soak/result.json" 1200 || { echo "bench: no result from the soak: $(own_err)"; exit 1; }
stop
# The floor: the bare window's resident size once it has drawn its page.
WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory "$bare" >/dev/null 2>&1 &
bare_pid=$!
started+=($bare_pid)
sleep 5
bare_rss=$(rss_of "$bare_pid" WebKitWebProces)
kill "$bare_pid"
python3 - "$tmp/soak/result.json" "$bare_rss" "${samples[@]}" -- "${heaps[@]}" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))
if r["error"]: sys.exit(f"bench: {r['error']}")
r = r["result"]
bad = [k for k, v in r.items() if not v["ok"]]
if bad: sys.exit(f"bench: failed: {bad}: {[r[k]['detail'] for k in bad]}")
bare = sys.argv[2]
split = sys.argv.index("--")
def thirds(values):
    v = [float(x) for x in values if x != "?"]
    third = len(v) // 3
    return v, [statistics.median(v[i * third:(i + 1) * third]) for i in range(3)] if third else [float("nan")] * 3
s, parts = thirds(sys.argv[3:split])
_, heap = thirds(sys.argv[split + 1:])
print(f"soak: {r['the soak ran']['detail']}")
print(f"  web process by thirds (median of 5 s samples): {parts[0]:.0f} / {parts[1]:.0f} / {parts[2]:.0f} MiB, "
      f"the last third {100 * (parts[2] / parts[1] - 1):+.1f}% on the second; first and last sample {s[0]:.0f} / {s[-1]:.0f}; "
      f"bare window {bare} MiB")
print(f"  the page's script heap after the last full collection, by thirds: {heap[0]:.1f} / {heap[1]:.1f} / {heap[2]:.1f} MiB")
PY
echo "load: $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5 and 15 minutes)"
