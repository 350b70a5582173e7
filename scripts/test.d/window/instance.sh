#!/usr/bin/env bash
# instance.sh EXE TMP: the user's one window, per data folder, when it is closing, stopped
# or on a bus that never answers, with the test build EXE (its self-check tells when the
# page has loaded). Run by window.sh inside dbus-run-session.
# - A start made while the window is closing (its page's web process stopped, so its last
#   save waits its whole time) waits for it to end, then opens its own window: on the
#   session bus, and with none.
# - A window whose process is stopped answers no ask on the bus: a later start says so and
#   ends with 0, opening nothing.
# - A session bus that takes connections and never answers them: the window opens all the
#   same, and a later start ends with 0.
# - Another data folder has its own window; a start for the default one is not taken for it.
# - A start through a link to the data folder raises that folder's window.
# Prints "pass NAME" or "fail NAME" per check, and "done" once every case has run.
set -uo pipefail
exe=$(readlink -f "$1")
tmp=$2
here=$(dirname "$0")
title='^Tolvarinde recomp$'
started=()
trap 'for p in "${started[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done' EXIT

check() { local name=$1; shift; if "$@"; then echo "pass $name"; else echo "fail $name"; fi; }
waits_for() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
ended() { ! running "$1"; }
not() { ! "$@"; }
descendants() { local c; for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }
web_process() {
  local p
  for p in $(descendants "$1"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" != WebKitWebProces ] || echo "$p"; done
}
has_window() { [ -n "$(xdotool search --all --onlyvisible --pid "$1" --name "$title" 2>/dev/null)" ]; }
# Waits up to 60 s for process $1 to show its window, less when it ends first.
window_opens() {
  for _ in $(seq 600); do
    has_window "$1" && return 0
    running "$1" || return 1
    sleep 0.1
  done
  return 1
}
windows() { xdotool search --onlyvisible --name "$title" 2>/dev/null | wc -l; }
# Whether process $1 holds the lock on file $2 (/proc/locks names the holder and the inode).
holds_lock() {
  local inode
  inode=$(stat -c %i "$2" 2>/dev/null) || return 1
  awk -v pid="$1" -v ino="$inode" '$2 == "FLOCK" && $5 == pid && $6 ~ (":" ino "$") { found = 1 } END { exit !found }' \
    /proc/locks
}
# Whether process $1 owns the name $2 on the session bus.
owns_name() {
  local owner
  owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner "$2" 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'") || return 1
  [ -n "$owner" ] && gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$owner" 2>/dev/null | grep -q "uint32 $1,"
}
# Whether process $1 owns some launcher window's name on the session bus.
owns_a_name() {
  local name
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "'net\.tolvarinde\.launcher[^']*'" | tr -d "'"); do
    owns_name "$1" "$name" && return 0
  done
  return 1
}

# start NAME DATA [VARIABLE=VALUE...]: the launcher with data folder DATA ("default": none
# named, so the one under HOME); its process id in $pid, its output in $tmp/NAME.{out,err},
# its self-check's result (once its page has loaded) in $tmp/NAME/result.json.
start() {
  local name=$1 data=$2
  shift 2
  mkdir -p "$tmp/$name"
  echo 'return null;' >"$tmp/$name/check.js"
  local vars=(WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory HOME="$tmp/home"
    TOL_WINDOW_SELFTEST="$tmp/$name")
  if [ "$data" = default ]; then
    env -u TOL_LAUNCHER_DATA "${vars[@]}" "$@" "$exe" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  else
    env "${vars[@]}" TOL_LAUNCHER_DATA="$data" "$@" "$exe" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  fi
  pid=$!
  started+=("$pid")
}
# Ends process $1 with TERM and waits for it; its exit code in $code ("none": it did not end).
finish() {
  kill -TERM "$1" 2>/dev/null
  code=none
  waits_for ended "$1" || return 0
  code=0
  wait "$1" || code=$?
}
# later_start NAME DATA PATTERN [VARIABLE=VALUE...]: a start that finds the window open
# ends with 0, saying what PATTERN matches on standard error.
later_start() {
  local name=$1 data=$2 said=$3 begun
  shift 3
  begun=$(now_ms)
  start "$name" "$data" "$@"
  check "$what: a later start ends" waits_for ended "$pid"
  code=0
  wait "$pid" || code=$?
  check "$what: it ends with 0 (not $code, in $(($(now_ms) - begun)) ms)" test "$code" = 0
  check "$what: it says so ($(cat "$tmp/$name.err"))" grep -q "$said" "$tmp/$name.err"
}
mkdir -p "$tmp/home"

# 1. A start while the window closes, on the session bus and with none.
for bus in session none; do
  case=$tmp/closing-$bus
  vars=()
  [ "$bus" = session ] || vars=(DBUS_SESSION_BUS_ADDRESS=disabled:)
  what="a start while the window closes, bus $bus"
  start "closing-$bus-first" "$case" "${vars[@]}"
  first=$pid
  # Its page loaded: the close then waits for the page's last save.
  if ! window_opens "$first" || ! waits_for test -s "$tmp/closing-$bus-first/result.json"; then
    echo "fail $what: the first window opens with its page ($(cat "$tmp/closing-$bus-first.err"))"
    continue
  fi
  web=$(web_process "$first")
  if [ -z "$web" ]; then
    echo "fail $what: the first window's web process is found"
    continue
  fi
  started+=("$web")
  kill -STOP "$web"
  kill -TERM "$first"
  if ! waits_for holds_lock "$first" "$case/window.closing"; then
    echo "fail $what: the first window begins to close ($(cat "$tmp/closing-$bus-first.err"))"
    continue
  fi
  # Held in its close (its page's save waits 3 s at most) until the second start has looked.
  kill -STOP "$first"
  start "closing-$bus-second" "$case" "${vars[@]}"
  second=$pid
  check "$what: the second start waits for it ($(cat "$tmp/closing-$bus-second.err"))" \
    waits_for grep -q 'opens once it has ended' "$tmp/closing-$bus-second.err"
  check "$what: the second start shows no window meanwhile" not has_window "$second"
  kill -CONT "$first"
  check "$what: the first ends" waits_for ended "$first"
  code=0
  wait "$first" || code=$?
  check "$what: the first ends with 0 (not $code)" test "$code" = 0
  check "$what: the second start's window opens ($(cat "$tmp/closing-$bus-second.err"))" window_opens "$second"
  check "$what: the second start still runs" running "$second"
  check "$what: one window ($(windows))" test "$(windows)" -eq 1
  kill -CONT "$web"
  finish "$second"
  check "$what: the second ends with 0 (not $code)" test "$code" = 0
done

# 2. A window that answers nothing on the bus (its process stopped).
what="a stopped window"
start stopped-first "$tmp/stopped"
first=$pid
if window_opens "$first" && waits_for owns_a_name "$first"; then
  kill -STOP "$first"
  later_start stopped-second "$tmp/stopped" '^\[launcher\] the launcher is already open; its window did not answer'
  kill -CONT "$first"
  check "$what: one window, the first's" test "$(windows)" -eq 1
  finish "$first"
else
  echo "fail $what: the first window opens and owns its name ($(cat "$tmp/stopped-first.err"))"
fi

# 3. A session bus that takes connections and never answers.
what="a bus that never answers"
python3 "$here/stalled_bus.py" "$tmp/stalled" &
started+=($!)
stalled=(DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/stalled")
if waits_for test -S "$tmp/stalled"; then
  begun=$(now_ms)
  start stalled-first "$tmp/stalled-data" "${stalled[@]}"
  first=$pid
  if window_opens "$first"; then
    check "$what: the window opens (in $(($(now_ms) - begun)) ms)" true
  else
    echo "fail $what: the window opens ($(cat "$tmp/stalled-first.err"))"
  fi
  check "$what: the start did connect to it" test -s "$tmp/stalled.log"
  check "$what: the start says the bus did not answer ($(cat "$tmp/stalled-first.err"))" \
    grep -q '^\[launcher\] the session bus did not answer within' "$tmp/stalled-first.err"
  later_start stalled-second "$tmp/stalled-data" '^\[launcher\] the launcher is already open' "${stalled[@]}"
  check "$what: one window" test "$(windows)" -eq 1
  finish "$first"
else
  echo "fail $what: the stand-in bus starts"
fi

# 4. Two data folders, two windows: the default one under HOME, and another.
what="another data folder"
start default-first default
first=$pid
if window_opens "$first"; then
  check "$what: the default folder's window owns the plain name" \
    waits_for owns_name "$first" net.tolvarinde.launcher
  start other-first "$tmp/other"
  other=$pid
  check "$what: it opens its own window ($(cat "$tmp/other-first.err"))" window_opens "$other"
  check "$what: it owns a name of its own" waits_for owns_a_name "$other"
  check "$what: two windows" test "$(windows)" -eq 2
  check "$what: the default folder's window still runs" running "$first"
  finish "$other"
  finish "$first"
else
  echo "fail $what: the default folder's window opens ($(cat "$tmp/default-first.err"))"
fi
# 5. A link to a data folder is that folder: a start through it raises the folder's window.
what="a link to the data folder"
start linked-first "$tmp/linked"
first=$pid
if window_opens "$first" && waits_for owns_a_name "$first"; then
  ln -s "$tmp/linked" "$tmp/link-to-linked"
  later_start linked-second "$tmp/link-to-linked" '^\[launcher\] the launcher is already open: its window comes to the front'
  check "$what: one window, the first's" test "$(windows)" -eq 1
  finish "$first"
else
  echo "fail $what: the first window opens and owns its name ($(cat "$tmp/linked-first.err"))"
fi
echo done
