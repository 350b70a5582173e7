#!/usr/bin/env bash
# twice.sh PLAYER TMP BUS: the player's program started while its window is open, as a
# second click on the menu entry or the Play shortcut does. The first launcher's window is
# covered by another window; the second start (--play) must end with 0 saying why,
# without opening a window or starting anything. Run by window.sh once inside
# dbus-run-session (BUS "session": the session bus decides, and the first window must come
# to the front) and once with no bus (BUS "none": window.lock in the data folder decides).
# Prints "pass NAME" or "fail NAME" per check.
set -uo pipefail
player=$(readlink -f "$1")
tmp=$2
bus=$3
title='^Tolvarinde recomp$'
started=()
trap 'for p in "${started[@]}"; do kill "$p" 2>/dev/null; done' EXIT

check() { local name=$1; shift; if "$@"; then echo "pass $name"; else echo "fail $name"; fi; }
vars=(WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home")
# The process ids of the launcher's own program (its web processes are other programs).
launchers() {
  local p
  for p in /proc/[0-9]*; do [ "$(readlink "$p/exe" 2>/dev/null)" != "$player" ] || echo "${p#/proc/}"; done
}
# Whether window $1 is above window $2 (xwininfo lists the top-most first).
above() {
  local order
  order=$(xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | tr -d ' ' | while read -r w; do echo $((w)); done)
  [ "$(grep -nx "$1" <<<"$order" | cut -d: -f1)" -lt "$(grep -nx "$2" <<<"$order" | cut -d: -f1)" ]
}
waits_for() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }

env "${vars[@]}" "$player" >"$tmp/first.out" 2>"$tmp/first.err" &
first=$!
started+=("$first")
window=$(timeout 120 xdotool search --sync --onlyvisible --name "$title" 2>/dev/null | head -1)
if [ -z "$window" ]; then
  echo "fail the first window opens: $(cat "$tmp/first.err")"
  exit 0
fi
xmessage -geometry 1200x780+0+0 cover 2>/dev/null &
started+=($!)
cover=$(timeout 60 xdotool search --sync --onlyvisible --name '^xmessage$' 2>/dev/null | head -1)
check "the cover is above the first window" waits_for above "$cover" "$window"

code=0
env "${vars[@]}" "$player" --play >"$tmp/second.out" 2>"$tmp/second.err" || code=$?
check "the second start ends with 0 (not $code)" test "$code" -eq 0
check "the second start says the launcher is already open ($(cat "$tmp/second.err"))" \
  grep -q '^\[launcher\] the launcher is already open' "$tmp/second.err"
[ "$bus" = none ] || check "the first window comes to the front" waits_for above "$window" "$cover"
check "one launcher process ($(launchers | tr '\n' ' '))" test "$(launchers | wc -l)" -eq 1
check "it is the first one" test "$(launchers)" = "$first"
check "one window" test "$(xdotool search --onlyvisible --name "$title" | wc -l)" -eq 1
kill -TERM "$first"
code=0
wait "$first" || code=$?
check "the first launcher ends with 0 (not $code)" test "$code" -eq 0
