#!/usr/bin/env bash
# Benchmark (not a test) of the places where a player waits: each figure is one command
# that prints ours, its floor or peer, and the ratio, the two sides run in turns.
#   speed.sh status [SLOTS]     get_status with SLOTS port slots of ~15 MiB (default 8 24 48)
#                               against a stat of the save tree plus a stat of each of the
#                               disc's two pictures (real PNGs of their sizes)
#   speed.sh first [SLOTS]      the first get_status of a process against its steady state,
#                               through the bridge (RUNS processes, medians; 24 slots unless
#                               SLOTS): asked LEAD_MS (default 250) after the window's
#                               start-up hook, as the page does once its script and settings
#                               came, and asked at once (no page asks that early)
#   speed.sh export             the saves' export of 8 slots (~120 MiB) on one CPU against
#                               zip -6 of the same folder: time and peak memory
#   speed.sh catalogue          the slot catalogue of 5,000 files / 1 GiB against cksum
#   speed.sh gamelog            an 8 MiB game-log tail answered against reading and escaping
#                               the same bytes, read against reading, and against tail -c
#   speed.sh mods               the texture packs listing of 50,000 files against find
#   speed.sh links [N]          list_mods through the command path, 2,000 textures and one
#                               pack holding N links to "." (default 12): the call's time,
#                               then the whole process against find -L
#   speed.sh report-zip [MIB]   report_zip through the command path of a session whose
#                               game.log has MIB MiB (default 1024): time and peak memory,
#                               against gzip -6 of the same log (RUNS_ZIP runs, default 3)
#   speed.sh zip                ZIP writing and reading on one CPU against zip -6 and unzip,
#                               and their memory with an archive eight times the test set
#   speed.sh events             one million job-line events through the bridge's queue
#   speed.sh all                every one of them
# The page's side of events (a 100,000-line job shown in the real window) is page.sh.
# BENCH_BUILD names another build folder (to measure an older tree with the same fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
here=$PWD/scripts/bench
build=${BENCH_BUILD:-$PWD/build}
runs=${RUNS:-9}
[ -n "${BENCH_BUILD:-}" ] || bench_build speed_bench tol-formats-tool
bench=$build/bench/speed_bench
tool=$build/tests/tol-formats-tool
work=${BENCH_WORK:-}
[ -n "$work" ] || bench_work speed
fixture() { python3 "$here/fixtures.py" "$@"; }
compare() { python3 "$here/interleave.py" "$@"; }

# The data folder of a status with $1 port slots of ~15 MiB and the disc, made once.
status_data() {
  local n=$1 data=$work/status$1 play=$work/status$1/play
  [ -d "$work/disc" ] || fixture disc "$work/disc"
  [ -d "$work/saves48" ] || fixture saves "$work/saves48" 48
  if [ ! -d "$play" ]; then
    mkdir -p "$play/gamedata/dev_hdd0/home/00000001/savedata"
    for i in $(seq 0 $((n - 1))); do
      cp -al "$work/saves48/$(printf 'ZQPL36052_SLOT%02d' "$i")" "$play/gamedata/dev_hdd0/home/00000001/savedata/"
    done
    printf '{"playDir": "%s", "discPath": "%s"}\n' "$play" "$work/disc" >"$data/launcher.json"
  fi
}

status() {
  local counts=${1:-8 24 48}
  for n in $counts; do
    status_data "$n"
    echo "status, $n slots ($(du -sh "$work/status$n/play/gamedata" | cut -f1)):"
    TOL_LAUNCHER_DATA=$work/status$n HOME=$work "$bench" status "$runs"
  done
}

first() {
  local n=${1:-24} lead=${LEAD_MS:-250}
  status_data "$n"
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  local firsts=() steadies=() earlies=() at_once=() at_once_steadies=() at_once_earlies=() f s e
  # The two leads in turns, one process each.
  for _ in $(seq "$runs"); do
    read -r f s e < <(TOL_LAUNCHER_DATA=$work/status$n HOME=$work "$bench" status-first 40 "$lead")
    firsts+=("$f") steadies+=("$s") earlies+=("$e")
    read -r f s e < <(TOL_LAUNCHER_DATA=$work/status$n HOME=$work "$bench" status-first 40 0)
    at_once+=("$f") at_once_steadies+=("$s") at_once_earlies+=("$e")
  done
  show() {
    awk -v f="$2" -v s="$3" -v e="$4" -v n="$n" -v r="$runs" -v w="$1" 'BEGIN { printf "first get_status of a process, %d slots, %s: %.2f ms, steady state %.2f ms, ratio %.2fx (calls 2-21: %.2f ms; medians of %d processes)\n", n, w, f, s, f / s, e, r }'
  }
  show "asked ${lead} ms after the start-up hook" "$(median "${firsts[@]}")" "$(median "${steadies[@]}")" "$(median "${earlies[@]}")"
  show "asked at once" "$(median "${at_once[@]}")" "$(median "${at_once_steadies[@]}")" "$(median "${at_once_earlies[@]}")"
}

export_() {
  status_data 8
  local data=$work/status8 saves=$work/status8/play/gamedata/dev_hdd0/home/00000001/savedata
  # Both in PID namespaces of their own: the export is refused while a game of that name
  # runs, and other runs on the machine start stand-ins of that name.
  local own=$PWD/scripts/own-pids
  compare "saves export 8 slots 1 CPU vs zip -6" "$runs" \
    "$own env TOL_LAUNCHER_DATA=$data HOME=$work taskset -c 0 $bench export $work/export-ours.zip" \
    "$own sh -c 'cd $saves && exec taskset -c 0 zip -6 -q -r -X -D $work/export-zip.zip .'" \
    "rm -f $work/export-ours.zip $work/export-zip.zip"
}

catalogue() {
  [ -d "$work/files" ] || fixture files "$work/files" 5000 1024
  compare "catalogue 5000 files/1 GiB vs cksum" "$runs" "$bench catalogue $work/files" \
    "sh -c 'find $work/files -type f -print0 | xargs -0 cksum'"
}

gamelog() {
  [ -f "$work/game.log" ] || fixture log "$work/game.log" 32
  "$bench" gamelog "$work/game.log" "$runs"
  compare "read_game_log 8 MiB process vs tail -c" "$runs" "$bench gamelog-once $work/game.log" "tail -c 8388608 $work/game.log"
}

mods() {
  [ -d "$work/modsdata/mods" ] || fixture mods "$work/modsdata/mods" 50000
  compare "list_mods 50000 files vs find" "$runs" "env TOL_LAUNCHER_DATA=$work/modsdata $bench mods" \
    "find $work/modsdata/mods"
}

links() {
  local n=${1:-12} data=$work/links${1:-12}
  if [ ! -d "$data/mods" ]; then
    fixture mods "$data/mods" 2000
    for i in $(seq 1 "$n"); do ln -s . "$data/mods/Pack 00/again$i"; done
  fi
  TOL_LAUNCHER_DATA=$data "$bench" call list_mods '{}' "$runs"
  compare "list_mods process, $n links to \".\" vs find -L" "$runs" "env TOL_LAUNCHER_DATA=$data $bench call list_mods" \
    "sh -c 'find -L \"$data/mods\" >/dev/null 2>&1; true'"
}

report_zip() {
  local mib=${1:-1024} data=$work/reportzip id=20240301-120000
  local folder=$data/reports/$id
  if [ ! -f "$folder/game.log" ]; then
    mkdir -p "$folder/passes" "$folder/shots"
    fixture log "$folder/game.log" "$mib"
    printf '# utc\tunix_ms\tlog_bytes\tevent\tdetail\n' >"$folder/events.tsv"
  fi
  compare "report_zip, $mib MiB game.log vs gzip -6" "${RUNS_ZIP:-3}" \
    "env TOL_LAUNCHER_DATA=$data HOME=/home/ana $bench call report_zip '{\"id\":\"$id\"}'" \
    "sh -c 'gzip -6 <$folder/game.log >$work/peer.gz'"
}

zip_() {
  [ -d "$work/zipset" ] || fixture zipset "$work/zipset" 8
  local one=$work/zipset/set0 all=$work/zipset z=$work/zipout
  mkdir -p "$z"
  echo "zip: the test set $(du -sh "$one" | cut -f1), eight times it $(du -sh "$all" | cut -f1)"
  # Archives to read, written once by each side.
  (cd "$one" && zip -6 -q -r -X -D "$z/info1.zip" .) && (cd "$all" && zip -6 -q -r -X -D "$z/info8.zip" .)
  "$tool" zip "$z/ours1.zip" "$one" && "$tool" zip "$z/ours8.zip" "$all"
  compare "write 1 CPU vs zip -6" "$runs" "taskset -c 0 $tool zip $z/w-ours.zip $one" \
    "sh -c 'cd $one && exec taskset -c 0 zip -6 -q -r -X -D $z/w-info.zip .'" "rm -f $z/w-ours.zip $z/w-info.zip"
  compare "read+extract 1 CPU vs unzip" "$runs" "taskset -c 0 $tool unzip $z/ours1.zip $z/x-ours" \
    "taskset -c 0 unzip -q $z/info1.zip -d $z/x-info" "rm -rf $z/x-ours $z/x-info"
  compare "write 8x set 1 CPU vs zip -6" 3 "taskset -c 0 $tool zip $z/w-ours.zip $all" \
    "sh -c 'cd $all && exec taskset -c 0 zip -6 -q -r -X -D $z/w-info.zip .'" "rm -f $z/w-ours.zip $z/w-info.zip"
  compare "read+extract 8x set 1 CPU vs unzip" 3 "taskset -c 0 $tool unzip $z/ours8.zip $z/x-ours 100000 $((64 << 20)) $((1 << 34))" \
    "taskset -c 0 unzip -q $z/info8.zip -d $z/x-info" "rm -rf $z/x-ours $z/x-info"
  compare "write all CPUs vs zip -6" "$runs" "$tool zip $z/w-ours.zip $one" \
    "sh -c 'cd $one && exec zip -6 -q -r -X -D $z/w-info.zip .'" "rm -f $z/w-ours.zip $z/w-info.zip"
  rm -rf "$z/x-ours"; "$tool" unzip "$z/ours8.zip" "$z/x-ours" 100000 $((64 << 20)) $((1 << 34))
  diff -r "$all" "$z/x-ours" >/dev/null || { echo "bench: our round trip differs"; exit 1; }
  echo "archive size: ours $(stat -c %s "$z/ours1.zip") bytes, zip -6 $(stat -c %s "$z/info1.zip") bytes"
}

events() {
  echo "events:"
  "$bench" events 1000000
}

what=${1:-all}
case $what in
  status) status "${2:-}" ;;
  first) first "${2:-}" ;;
  export) export_ ;;
  catalogue) catalogue ;;
  gamelog) gamelog ;;
  mods) mods ;;
  links) links "${2:-}" ;;
  report-zip) report_zip "${2:-}" ;;
  zip) zip_ ;;
  events) events ;;
  all) status; first; export_; catalogue; gamelog; mods; links; zip_; events ;;
  *) echo "usage: speed.sh status [SLOTS]|first [SLOTS]|export|catalogue|gamelog|mods|links [N]|report-zip [MIB]|zip|events|all"; exit 2 ;;
esac
