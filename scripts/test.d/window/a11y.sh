#!/usr/bin/env bash
# a11y.sh EXE TMP: the launcher's window as a screen reader gets it, through AT-SPI. Run by
# window.sh inside dbus-run-session (the accessibility bus is started for it) on its
# display. The test build EXE runs check-a11y.js with its data folder TMP/data, HOME
# TMP/home, a play folder whose parent is not there (its Show fails) and a stand-in port
# folder whose tools/rebuild.sh says its step and waits, and the game's disc as a folder; at
# each of the check's marks the tree is dumped (a11y-tree.py) to TMP/a11y/tree-NAME.txt
# and copied to build/window-a11y-NAME.txt for a person to read; a question the rebuild
# or the install asks is answered with Enter. Then the trees are read: a failure is an
# alert holding its text; the current view is marked; Advanced's tabs are a tab list, one
# selected; the rebuild's bar, and Home's install card's bar, is a progress bar with its
# value and its stage a status holding its words. Prints "pass NAME" or "fail NAME" per
# check, and "done" once every case has run.
set -uo pipefail
exe=$(readlink -f "$1")
tmp=$2
here=$(dirname "$0")
started=()
trap 'for p in "${started[@]}"; do kill "$p" 2>/dev/null; done' EXIT
check() { local name=$1; shift; if "$@"; then echo "pass $name"; else echo "fail $name"; fi; }
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# The system's Python, which has the AT-SPI bindings (python3-pyatspi).
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "fail python3-pyatspi is not installed (apt install python3-pyatspi)"; echo done; exit 0; }
dir=$tmp/a11y port=$tmp/a11y-port
rm -rf "$dir" "$port" && mkdir -p "$dir" "$port/tools" "$port/.venv/bin" "$tmp/data" "$tmp/home"
cat "$here/check-kit.js" "$here/check-a11y.js" >"$dir/check.js"
printf '#!/bin/sh\necho "==> $1"\n[ "$1" = toolkit ] || sleep 60\n' >"$port/tools/rebuild.sh"
printf '#!/bin/sh\nexec python3 "$@"\n' >"$port/.venv/bin/python"
chmod +x "$port/tools/rebuild.sh" "$port/.venv/bin/python"
python3 launcher/native/tests/fixtures/make-disc.py "$tmp/a11y-disc"
printf '{"uiLang": "en", "portDir": "%s", "playDir": "%s", "rebuildSteps": ["lift"], "discPath": "%s"}\n' "$port" "$tmp/a11y-none/play" \
  "$tmp/a11y-disc" >"$tmp/data/launcher.json"

env WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory GTK_A11Y=atspi \
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" TOL_WINDOW_SELFTEST="$dir" "$exe" >"$dir/out" 2>"$dir/err" &
launcher=$!
started+=($launcher)

# The title of the questions each mark's job asks.
declare -A asks=([job]='^Rebuild$' [install]='^Install the game$')
for name in failure home job install; do
  for _ in $(seq 1800); do
    [ -e "$dir/dump-$name" ] && break
    running "$launcher" || break
    # A question of the job: Enter answers its default, go on.
    if [ -n "${asks[$name]:-}" ] && id=$(xdotool search --onlyvisible --name "${asks[$name]}" 2>/dev/null | head -1) && [ -n "$id" ]; then
      xdotool windowfocus --sync "$id" && sleep 0.3 && xdotool key Return
    fi
    sleep 0.1
  done
  if [ ! -e "$dir/dump-$name" ]; then echo "fail the check reached its $name mark ($(tail -c 600 "$dir/err"))"; break; fi
  sleep 1  # the tree follows the page
  /usr/bin/python3 "$here/a11y-tree.py" tolvarinde "$dir/tree-$name.txt" >"$dir/dump-$name.log" 2>&1 ||
    echo "fail the $name tree: $(tail -c 400 "$dir/dump-$name.log")"
  cp "$dir/tree-$name.txt" "build/window-a11y-$name.txt" 2>/dev/null
  : >"$dir/dump-$name.done"
done
for _ in $(seq 600); do [ -s "$dir/result.json" ] && break; running "$launcher" || break; sleep 0.1; done
python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["result"] or {}
for name, c in r.items(): print(("pass " if c["ok"] else "fail ") + name + ("" if c["ok"] else " " + json.dumps(c["detail"])))' "$dir/result.json" ||
  echo "fail the check's result ($(tail -c 600 "$dir/err"))"

has() { grep -Eqi "$2" "$dir/tree-$1.txt" 2>/dev/null; }
check "the failure is an alert holding its text" has failure '(alert|notification) ".*a11y-none'
check "the current view is marked (Game)" has failure 'current=page'
check "Home: its view marked current" has home 'current=page'
check "Advanced's tabs are a tab list, the install tab selected" has job 'page tab "Install.*selected'
check "the rebuild's bar is a progress bar with its value" has job 'progress bar.*value=[0-9]'
check "the rebuild's stage is a status" has job 'status|live=polite'
check "Home's install card: its bar is a progress bar with its name and value" has install 'progress bar "Install the game" value=[0-9]'
check "Home's install card: its stage is a status holding its words" has install 'status bar "[^"]+"'
check "Home is the current view while it installs" has install 'current=page'
echo done
