# Shared by the suites that run the real launcher window under Xvfb (window.sh, page.sh)
# and the window benchmarks in scripts/bench, sourced after setting $suite (the name on
# their lines) and $exe (the launcher's test build, the one with the self-check hooks): a
# temporary folder $tmp and the processes in started=(), both cleaned up at exit; the
# counts with pass, fail and expect; Xvfb, the launcher's runs and their self-checks.

tmp=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "$suite: FAILED $*"; }
expect() { local name=$1; shift; if "$@"; then pass; else fail "$name"; fi; }

# The process ids under process $1 (WebKit's web and network processes sit in sandboxes
# under the launcher), one per line.
descendants() { local c; for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }

# Waits up to $2 tenths of a second for a non-empty file.
appears() { for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# Starts Xvfb on a free display and exports DISPLAY.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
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
    wait "$launcher" 2>/dev/null || true
    code=none
    return
  fi
  code=0
  wait "$launcher" || code=$?
}
# Asks the launcher to stop as the desktop does (TERM).
stop() { kill -TERM "$launcher"; ends; }

# Reads result.json of a self-check folder: one line per failed check, then "passed failed".
judge() {
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1] + "/result.json"))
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

# Adds the checks of self-check folder $tmp/$1 to the counts, naming each failure.
count_checks() {
  local line
  while read -r line; do
    if [[ $line =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
      passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
    else
      echo "$suite: FAILED $line"
    fi
  done < <(judge "$tmp/$1")
}

# Waits for the dialog window titled $1 and presses the keys named after it (a word
# "type:TEXT" types TEXT instead), then waits for it to close.
answer_dialog() {
  local title=$1 id word
  shift
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
  [ -n "$id" ] || return 0  # never shown: the page's check reports it
  xdotool windowfocus --sync "$id" || true
  sleep 0.3  # the dialog takes keys only once it has drawn itself
  for word in "$@"; do
    if [[ $word == type:* ]]; then xdotool type --delay 15 "${word#type:}" || true; sleep 0.3
    else xdotool key "$word" || true; fi
  done
  for _ in $(seq 100); do xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || break; sleep 0.1; done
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
