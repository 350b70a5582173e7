# Shared by the suites that run the real launcher window under Xvfb (window.sh, page.sh)
# and the window benchmarks in scripts/bench, sourced after setting $suite (the name on
# their lines) and $exe (the launcher's test build, the one with the self-check hooks): a
# temporary folder $tmp and the processes in started=(), both cleaned up at exit; the
# counts with pass, fail and expect; Xvfb, the launcher's runs and their self-checks.

tmp=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done  # most have ended already
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "$suite: FAILED $*"; }
expect() { local name=$1; shift; if "$@"; then pass; else fail "$name"; fi; }

# The process ids under process $1 (WebKit's web and network processes sit in sandboxes
# under the launcher), one per line.
descendants() { local c; for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }  # or none

# Waits up to $2 tenths of a second for a non-empty file.
appears() { for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# Waits like appears while the launcher runs: fails at once when it ends first.
arrives() { for _ in $(seq "$2"); do [ -s "$1" ] && return 0; running "$launcher" || return 1; sleep 0.1; done; [ -s "$1" ]; }

# Starts Xvfb on a free display and exports DISPLAY. It does not reset when its last client
# leaves (the launcher between two runs): a launcher that connects during a reset cannot
# open the display.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
  started+=($!)
  appears "$tmp/display" 100 || { echo "$suite: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(cat "$tmp/display")"
}

# Starts the launcher with the self-check folder $tmp/$1 and the arguments after it, its
# data folder $tmp/data and HOME $tmp/home; its pid in $launcher.
launch() {
  local name=$1
  shift
  env WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" \
    TOL_WINDOW_SELFTEST="$tmp/$name" "$exe" "$@" >"$tmp/$name/out" 2>"$tmp/$name/err" &
  launcher=$!
  started+=($launcher)
}
# Whether process $1 still runs (a child that ended but was not waited for does not).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# Waits up to 60 s for the launcher to end; its exit code in $code ("none" when it had
# to be killed).
ends() {
  for _ in $(seq 600); do running "$launcher" || break; sleep 0.1; done
  if running "$launcher"; then
    kill -KILL "$launcher"
    wait "$launcher" 2>/dev/null || true  # killed: its code says nothing
    code=none
    return
  fi
  code=0
  wait "$launcher" || code=$?
}
# Asks the launcher to stop as the desktop does (TERM), unless it has ended already.
stop() { kill -TERM "$launcher" 2>/dev/null || ! running "$launcher"; ends; }

# Reads result.json (or the file named $2) of a self-check folder: one line per failed
# check, then "passed failed".
judge() {
  python3 - "$1/${2:-result.json}" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if r["error"] or not isinstance(r["result"], dict):
    print(f"check script: {r['error']}")
    print("0 1")
    sys.exit()
ok = bad = 0
for name, c in r["result"].items():
    if c["ok"]:
        ok += 1
    else:
        bad += 1
        print(f"{name}: {json.dumps(c['detail'])}")
print(ok, bad)
PY
}

# Adds the checks of self-check folder $tmp/$1 (its result.json, or the file named $2) to
# the counts, naming each failure.
count_checks() {
  local line
  while read -r line; do
    if [[ $line =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
      passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
    else
      echo "$suite: FAILED $line"
    fi
  done < <(judge "$tmp/$1" "${2:-}")
}

# The id of the visible window titled $1, once there is one: waits up to $2 tenths of a
# second while the launcher runs, and fails when none showed by then.
shown_window() {
  local id
  for _ in $(seq "$2"); do
    if id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    running "$launcher" || return 1
    sleep 0.1
  done
  return 1
}
# The size X gives window $1, WIDTHxHEIGHT.
size_of() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | awk -F= '/^WIDTH=/ {w = $2} /^HEIGHT=/ {h = $2} END {print w "x" h}'; }
# Gives window $1 the size $2 (WIDTHxHEIGHT), and again for as long as it reports another
# (a window asked before it applied its own first size keeps that one): done once it has
# reported the size for half a second, failing after 30 s.
give_size() {
  local held=0
  for _ in $(seq 300); do
    if [ "$(size_of "$1")" = "$2" ]; then
      held=$((held + 1))
      [ "$held" -lt 5 ] || return 0
    else
      held=0
      xdotool windowsize "$1" "${2%x*}" "${2#*x}" 2>/dev/null
    fi
    sleep 0.1
  done
  return 1
}
# Whether window $1 (titled $2) is still shown.
still_shown() { xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | grep -qx "$1"; }
# Presses the keys named after window $1 (titled $2) on it (a word "type:TEXT" types TEXT
# instead) and waits for it to close; fails when it stays. A dialog takes keys only once it
# has drawn itself, which nothing tells from outside: while it stays shown, they are
# pressed again, three times at most.
answer_window() {
  local id=$1 title=$2 word
  shift 2
  for _ in 1 2 3; do
    if ! timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null; then
      still_shown "$id" "$title" || return 0
      continue
    fi
    sleep 0.3  # most dialogs have drawn themselves by then
    for word in "$@"; do
      if [[ $word == type:* ]]; then xdotool type --delay 15 "${word#type:}"; sleep 0.3
      else xdotool key "$word"; fi
    done
    for _ in $(seq 100); do still_shown "$id" "$title" || return 0; sleep 0.1; done
  done
  ! still_shown "$id" "$title"
}
# Waits (60 s at most) for the dialog window titled $1 and answers it with the keys named
# after it (answer_window); a dialog that never shows or never closes is a failure named.
answer_dialog() {
  local title=$1 id
  shift
  if ! id=$(shown_window "$title" 600); then
    fail "the dialog \"$title\" never showed"
    return 0
  fi
  answer_window "$id" "$title" "$@" || fail "the dialog \"$title\" stayed open after its keys ($*)"
}

# Stand-in udisksctl, losetup and findmnt in $1/bin (put it first on PATH), with their
# state in $1/udisks: a loop device /dev/loop7 of the image is the file "loop" (the
# image's path), its mount at $3/ZQPL36052 (a copy of the disc folder $2) the file
# "mounted". Each call is added to "calls". Files in the state folder make it:
#   hold          a mount waits while it lasts, then fails ("mount-pids" gets its pid)
#   slow          a mount takes 10 s
#   hold-delete   a loop-delete says it was reached ("deleting"), then waits while it lasts
#   hold-setup    a loop-setup waits while it lasts ("setup-pids" gets its pid); the device
#                 is made by a process of udisks' own that outlives a killed client and
#                 attaches once the hold ends (a password prompt answered late)
standin_udisks() {
  local dir=$1 disc=$2 media=$3
  mkdir -p "$dir/bin" "$dir/udisks"
  cat >"$dir/bin/udisksctl" <<SH
#!/bin/sh
S='$dir/udisks'
echo "\$*" >> "\$S/calls"
case "\$1" in
  loop-setup)
    if [ -f "\$S/hold-setup" ]; then
      echo \$\$ >> "\$S/setup-pids"
      setsid sh -c 'while [ -f "\$1/hold-setup" ]; do sleep 0.1; done; readlink -f "\$2" > "\$1/loop"' - "\$S" "\$4" >/dev/null 2>&1 &
      while [ -f "\$S/hold-setup" ]; do sleep 0.1; done
    fi
    readlink -f "\$4" > "\$S/loop"; echo "Mapped file \$4 as /dev/loop7." ;;
  mount)
    echo \$\$ >> "\$S/mount-pids"
    if [ -f "\$S/hold" ]; then while [ -f "\$S/hold" ]; do sleep 0.1; done; exit 1; fi
    if [ -f "\$S/slow" ]; then sleep 10; fi
    mkdir -p '$media/ZQPL36052'; cp -R '$disc/.' '$media/ZQPL36052/'
    echo '$media/ZQPL36052' > "\$S/mounted"; echo "Mounted /dev/loop7 at $media/ZQPL36052" ;;
  unmount) rm -rf '$media/ZQPL36052'; rm -f "\$S/mounted" ;;
  loop-delete)
    if [ -f "\$S/hold-delete" ]; then : >"\$S/deleting"; while [ -f "\$S/hold-delete" ]; do sleep 0.1; done; fi
    rm -f "\$S/loop" ;;
esac
SH
  cat >"$dir/bin/losetup" <<SH
#!/bin/sh
[ -f '$dir/udisks/loop' ] || exit 0
printf '{"loopdevices": [{"name": "/dev/loop7", "back-file": "%s"}]}\n' "\$(cat '$dir/udisks/loop')"
SH
  cat >"$dir/bin/findmnt" <<SH
#!/bin/sh
printf '{"filesystems": [{"source": "/dev/sda1", "target": "/"}'
[ -f '$dir/udisks/mounted' ] && printf ', {"source": "/dev/loop7", "target": "%s"}' "\$(cat '$dir/udisks/mounted')"
printf ']}\n'
SH
  chmod +x "$dir/bin/udisksctl" "$dir/bin/losetup" "$dir/bin/findmnt"
}
