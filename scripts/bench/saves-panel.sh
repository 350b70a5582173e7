#!/usr/bin/env bash
# Benchmark (not a test): the saves manager with 200 slots on each side ($BENCH_SLOTS when
# set: 2000 for the long lists' figures) (two RPCS3 users
# with different slots) and 100 backups, in the real WebKitGTK window under Xvfb: the Game
# view's opening at 1100x740 and at 880x600, each in a window of its own (the first opening
# is the one a player meets), at the view's top and, at 1100x740, with the saves scrolled
# into view at once: from the click to the first card, to both sides' last card and to the
# pictures in view shown, and the window's longest stall from the click to half a second
# after that (a cheap command asked every 2 ms, as a player's own would be), beside the
# window idle as long and a bare WebKitGTK window asking its one message as often as long
# (bare-window.c); a Refresh that
# changes nothing, from the saves_overview answer reaching the page to the next frame and
# to the panel settled; the other RPCS3 user chosen, which changes every slot card, from
# the choice to the first card, to every card drawn anew and to every picture in view
# shown, and from the answer to every card drawn; the page's round trip of saves_overview;
# the window's longest stall through each (the longest wait of a cheap command, the
# longest gap of a 5 ms timer: the median and the worst of the runs), beside the same
# figures of the window idle as long, which show what the machine's load costs alone; the
# core's overview of the same folders alone (saves_overview_bench); and, beside it, `find`
# over the same slot files, alone and with md5sum of each file.
# Usage: scripts/bench/saves-panel.sh [runs]   (default 9; medians are printed)
# BENCH_BUILD names another build folder (to measure an older tree with the same fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
runs=${1:-9}
slots=${BENCH_SLOTS:-200}
load=$(cut -d' ' -f1-3 /proc/loadavg)
build=${BENCH_BUILD:-$PWD/build}
[ -n "${BENCH_BUILD:-}" ] || bench_build tolvarinde-launcher-selftest saves_overview_bench
bench_bare_window
exe=$build/tolvarinde-launcher-selftest
bench=$build/bench/saves_overview_bench
suite=bench
# The temporary folder, the clean-up and Xvfb of the window suites.
source scripts/test.d/window/common.sh
work=$tmp
export TOL_LAUNCHER_DATA=$work/data HOME=$work/home
port=$work/data/gamedata/dev_hdd0/home/00000001/savedata
rpcs3=$work/home/.config/rpcs3/dev_hdd0/home/00000001/savedata
rpcs3_other=$work/home/.config/rpcs3/dev_hdd0/home/00000002/savedata

# $slots slots a side and for the second RPCS3 user, each a PARAM.SFO, a 320x176 ICON0.PNG and
# three data files.
python3 - "$slots" "$port" "$rpcs3" "$rpcs3_other" <<'PY'
import os, random, struct, sys, zlib
rng = random.Random(7)

def sfo(entries):
    entries = sorted(entries, key=lambda e: e[0].encode())
    keys, offs = b"", []
    for k, _ in entries:
        offs.append(len(keys)); keys += k.encode() + b"\0"
    keys += b"\0" * (-len(keys) % 4)
    kstart = 20 + 16 * len(entries)
    index, data = b"", b""
    for (k, v), ko in zip(entries, offs):
        d = v.encode() + b"\0"
        index += struct.pack("<HHIII", ko, 0x0204, len(d), 128, len(data))
        data += d + b"\0" * (128 - len(d))
    return b"\0PSF" + struct.pack("<IIII", 0x101, kstart, kstart + len(keys), len(entries)) + index + keys + data

def png(seed):
    w, h = 320, 176
    r = random.Random(seed)
    rows = b"".join(b"\0" + bytes(v for x in range(w) for v in ((x + seed) & 255, (y * 2) & 255, r.randrange(4))) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")

pictures = {}  # a few dozen made, used in turn: making thousands costs minutes
for side, root in enumerate(sys.argv[2:]):
    for n in range(int(sys.argv[1])):
        d = os.path.join(root, f"ZQPL36052_SLOT{n:04d}")
        os.makedirs(d)
        open(os.path.join(d, "PARAM.SFO"), "wb").write(sfo([("TITLE", "Tolvarinde: Kestrune"), ("SUB_TITLE", f"Chapter {n % 12 + 1}"), ("DETAIL", f"Slot {n}")]))
        if (n % 64, side) not in pictures:
            pictures[n % 64, side] = png(n % 64 + 1000 * side)
        open(os.path.join(d, "ICON0.PNG"), "wb").write(pictures[n % 64, side])
        for i, size in enumerate((48_000, 16_000, 2_000)):
            # More slots, smaller files: the bytes stay those of 200 slots.
            open(os.path.join(d, f"DATA{i}.BIN"), "wb").write(rng.randbytes(size * 200 // max(200, int(sys.argv[1]))))
PY
"$bench" backups 100
files=$(find "$port" "$rpcs3" "$rpcs3_other" -type f | wc -l)
bytes=$(du -sb "$port" "$rpcs3" "$rpcs3_other" | awk '{s += $1} END {print s}')
sync

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed_ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
find_only=() find_hash=()
for _ in $(seq "$runs"); do
  find_only+=("$(timed_ms find "$port" "$rpcs3" -type f)")
  find_hash+=("$(timed_ms sh -c 'find "$1" "$2" -type f -print0 | xargs -0 md5sum' sh "$port" "$rpcs3")")
done
core=$("$bench" "$runs")

# The window: SIZE given to it once it shows (the page's check waits for it too), the
# check in MODE ("open": the Game view's opening alone; "all": every part); its result in
# $work/NAME/result.json.
start_display
printf '{"uiLang": "en"}\n' >"$work/data/launcher.json"
window_run() {
  local name=$1 size=$2 mode=$3 id
  mkdir -p "$work/$name"
  cat scripts/bench/stalls.js scripts/bench/saves-panel.js |
    sed -e "s/__RUNS__/$runs/g" -e "s/__SIZE__/$size/g" -e "s/__MODE__/$mode/g" -e "s/__SLOTS__/$slots/g" >"$work/$name/check.js"
  launch "$name"
  id=$(shown_window 'Tolvarinde recomp' 600) || { echo "bench: the window never showed: $(cat "$work/$name/err")"; exit 1; }
  give_size "$id" "$size" || { echo "bench: the window never took the size $size (it reports $(size_of "$id"))"; exit 1; }
  appears "$work/$name/result.json" $((3000 * slots / 200)) || { echo "bench: the window gave no result: $(cat "$work/$name/err")"; exit 1; }
  stop
}
# The opening, each in a window of its own (the first opening is the one a player meets):
# MODE-SIZE, "open" at the view's top, "saves" with the saves scrolled into view at once.
# BENCH_OPEN_ONLY=1: the opening at 1100x740 alone (for the long lists).
openings="open-1100x740 saves-1100x740 open-880x600"
[ -z "${BENCH_OPEN_ONLY:-}" ] || openings=open-1100x740
# After each, the bare window asking its message every 2 ms as long as that opening was
# watched: the floor of a command's wait on this machine at this moment.
for opening in $openings; do
  for i in $(seq "$runs"); do
    window_run "$opening-$i" "${opening#*-}" "${opening%%-*}"
    lasted=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["result"]["lasted"] / 1000)' "$work/$opening-$i/result.json")
    bare_pings "$lasted" >"$work/$opening-$i/bare"
  done
done
[ -n "${BENCH_OPEN_ONLY:-}" ] || window_run st 1100x740 all
python3 - "$work" "$runs" $openings >"$work/open.txt" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
for opening in sys.argv[3:]:
    rs = []
    for i in range(1, runs + 1):
        r = json.load(open(f"{work}/{opening}-{i}/result.json"))
        if r["error"]: sys.exit(f"bench: {r['error']}")
        rs.append(r["result"])
    first = statistics.median(r["open"][0] for r in rs)
    every = statistics.median(r["open"][1] for r in rs)
    shown = statistics.median(r["open"][2] for r in rs)
    mode, size = opening.split("-")
    at = f"opening at {size}" + (", saves in view" if mode == "saves" else "")
    print(f"{at + ': to the first card':<58} {first:8.1f} ms")
    print(f"{at + ': to every card drawn':<58} {every:8.1f} ms")
    print(f"{at + ': to the pictures in view shown':<58} {shown:8.1f} ms ({statistics.median(r['inView'] for r in rs)} cards in view)")
    bare = [float(open(f"{work}/{opening}-{i}/bare").read()) for i in range(1, runs + 1)]
    def stall(what, wait, gap=None):
        runs_ = " ".join(f"{w:.0f}" for w in wait)
        print(f"{'stall, ' + what + ': a command' + chr(39) + 's longest wait':<58} {statistics.median(wait):8.1f} ms (worst {max(wait):.1f}; {runs_})")
        if gap: print(f"{'stall, ' + what + ': longest gap of a 5 ms timer':<58} {statistics.median(gap):8.1f} ms (worst {max(gap):.1f})")
    for part, what in (("opening", at + " to 0.5 s after"), ("openIdle", "the window idle as long")):
        stall(what, [r[part]["wait"][0] for r in rs], [r[part]["gap"][0] for r in rs])
    stall("a bare window as long", bare)
PY
[ -n "${BENCH_OPEN_ONLY:-}" ] && : >"$work/page.txt" || python3 - "$work/st/result.json" >"$work/page.txt" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))
if r["error"]: sys.exit(f"bench: {r['error']}")
r = r["result"]
if r["users"] != 2: sys.exit(f"bench: the picker offers {r['users']} RPCS3 users, not 2")
def line(what, ms, worst=None):
    print(f"{what:<50} {ms:8.1f} ms" + (f" (worst {worst:.1f})" if worst is not None else ""))
def stalls(part, what):
    line(f"stall, {what}: a cheap command's longest wait", statistics.median(part["wait"]), max(part["wait"]))
    line(f"stall, {what}: longest gap of a 5 ms timer", statistics.median(part["gap"]), max(part["gap"]))
med = lambda part, k: statistics.median(part[k])
print(f"saves: {r['cards']} slot cards, {r['backups']} backups")
line("page: Game view opened to the first card", r["open"][0])
line("page: Game view opened to every card drawn", r["open"][1])
same, other = r["same"], r["other"]
line("refresh, nothing changed: answer to the next frame", med(same, "frame"))
line("refresh, nothing changed: answer to the panel settled", med(same, "settled"))
line("user switched, every slot changed: to the first card", med(other, "first"))
line("user switched: to every card drawn", med(other, "all"))
line("user switched: to the pictures in view shown", med(other, "shown"))
line("user switched: answer to its JSON parsed", med(other, "parsing"))
line("user switched: answer to every card drawn", med(other, "built"))
line("page: saves_overview round trip", statistics.median(r["trip"]))
stalls(r["idle"], "idle window")
stalls(same, "refresh, nothing changed")
stalls(other, "user switched")
PY

head -1 "$work/page.txt"
echo "slot files: $files, $bytes bytes; medians of $runs runs"
echo "load:   $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5 and 15 minutes)"
echo "core:   $core"
printf '%-50s %8s ms\n' "find over the slot files" "$(median "${find_only[@]}")"
printf '%-50s %8s ms\n' "find + md5sum of every slot file" "$(median "${find_hash[@]}")"
tail -n +2 "$work/page.txt"
cat "$work/open.txt"
