#!/usr/bin/env bash
# Benchmark (not a test): the launcher's resident memory over rounds of save archives, 200
# port slots of about 150 KB each (about 30 MB an archive), each round an export of them
# all, the overview, the import of that archive, the overview again and the deletion of
# the backup the import made, as the saves manager does. Twice: through the core alone (build/bench/saves_archive_bench, the
# command path without a window), then in the real window under Xvfb (the window suite's
# check-archives.js). Prints the resident size in each tenth of the rounds (the window's:
# the median of its samples), and whether it levels off: none of the last half's more than 5% above the size half
# way. With BENCH_HEAPS=plain, both run with the C library's own heap settings instead of
# those the launcher's start makes (the window through a stand-in mallopt that does
# nothing): the figures before. The data lie in $TMPDIR. Usage: archives.sh [rounds]
# [core|window] (default 200, a multiple of 10, and both). BENCH_BUILD names another
# build folder.
set -euo pipefail
# The launcher looks for the game by name: in a PID namespace of its own (scripts/own-pids).
[ -n "${TOL_OWN_PIDS:-}" ] || exec "$(dirname "$0")/../own-pids" bash "$0" "$@"
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
rounds=${1:-200}
which=${2:-both}
build=${BENCH_BUILD:-$PWD/build}
exe=$build/tolvarinde-launcher-selftest
[ -n "${BENCH_BUILD:-}" ] || bench_build -j3 tolvarinde-launcher-selftest saves_archive_bench

suite=bench
# The temporary folder, the clean-up, Xvfb and the launcher's runs of the window suites.
source scripts/test.d/window/common.sh
here=scripts/test.d/window
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

fresh_data() {
  rm -rf "$tmp/data" && mkdir -p "$tmp/data"
  printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
  python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 200 0 150000
}

# The core alone.
if [ "$which" != window ]; then
  fresh_data
  mkdir -p "$tmp/core"
  echo "core alone (saves_archive_bench):"
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" "$build/bench/saves_archive_bench" "$rounds" "$tmp/core/saves.zip"
fi
[ "$which" != core ] || exit 0

# The real window.
if [ "${BENCH_HEAPS:-}" = plain ]; then
  printf 'int mallopt(int what, int value) { (void)what; (void)value; return 1; }\n' >"$tmp/plain.c"
  cc -shared -fPIC -o "$tmp/plain.so" "$tmp/plain.c"
  export LD_PRELOAD=$tmp/plain.so
fi
fresh_data
start_display
mkdir -p "$tmp/archives"
sed -e "s|@DIR@|$tmp/archives|g" -e "s|@ROUNDS@|$rounds|g" "$here/check-archives.js" >"$tmp/archives/check.js"
start=$(date +%s)
launch archives
unset LD_PRELOAD
# Sampled five times a second; each tenth's figure is the median of its samples, so that
# where a round stands when its tenth ends does not count.
tenths=()
for k in $(seq 10); do
  samples=()
  while [ ! -e "$tmp/archives/tenth-$k" ] && running "$launcher"; do
    samples+=("$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$launcher/status")")
    sleep 0.2
  done
  running "$launcher" || break
  tenths+=("$(printf '%s\n' "${samples[@]}" | sort -n | sed -n "$(( (${#samples[@]} + 1) / 2 ))p" | awk '{printf "%d", $1 / 1024}')")
done
arrives "$tmp/archives/result.json" 600 || true
stop
echo "the window ($(( $(date +%s) - start )) s):"
python3 - "${tenths[@]}" <<'PY'
import sys
mib = [int(v) for v in sys.argv[1:]]
print("resident by tenths (MiB): " + " ".join(map(str, mib)))
if len(mib) == 10:
    flat = max(mib[5:]) <= mib[4] * 1.05
    print(f"last half {'levels off' if flat else 'still rising'} (at most {max(mib[5:])} MiB after {mib[4]} at half way)")
else:
    print(f"the run ended after {len(mib)} tenths")
PY
[ -s "$tmp/archives/result.json" ] && judge "$tmp/archives" | sed 's/^/checks: /'
