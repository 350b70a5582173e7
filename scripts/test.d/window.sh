#!/usr/bin/env bash
# The real launcher window under Xvfb, with its data folder and HOME in a temporary
# folder. Inside its own page: the style sheet, the script and the font load under the
# content security policy, commands answer (and fail with their exact texts), events sent
# from a pool thread arrive in order, a fetch to 127.0.0.1 is blocked, no new window opens,
# the page cannot be left, and the native dialogs answer (driven with xdotool). A page of
# another origin reaches no command. Restart starts the program again. Leaves a screenshot
# of the window in build/window-screenshot.png for a person to look at.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=scripts/test.d/window
exe=build/tolvarinde-launcher
shot=build/window-screenshot.png
tmp=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "window: FAILED $*"; }
expect() { local name=$1; shift; if "$@"; then pass; else fail "$name"; fi; }
# Waits up to $2 tenths of a second for a non-empty file.
appears() { for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
started+=($!)
appears "$tmp/display" 100 || { echo "window: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"

python3 "$here/loopback.py" "$tmp" &
started+=($!)
appears "$tmp/port" 100 || { echo "window: the loopback server did not start"; exit 1; }
away="http://127.0.0.1:$(cat "$tmp/port")"

mkdir -p "$tmp/data" "$tmp/home"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
cp "$tmp/data/launcher.json" "$tmp/settings-before"

# Starts the launcher with the self-check folder $tmp/$1 and the arguments after it; its
# pid in $launcher.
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

# Waits for the dialog window titled $1 and presses the keys named after it.
answer_dialog() {
  local title=$1 id
  shift
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
  [ -n "$id" ] || return 0  # never shown: the page's check reports it
  xdotool windowfocus --sync "$id" || true
  sleep 0.3  # the dialog takes keys only once it has drawn itself
  xdotool key "$@" || true
}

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

# 0. Without a display the window road fails at once.
code=0
env -u DISPLAY -u WAYLAND_DISPLAY TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" "$exe" >/dev/null 2>"$tmp/nodisplay" ||
  code=$?
expect "no display: exit code 101 (not $code)" test "$code" -eq 101
expect "no display: said on standard error" \
  grep -q '^\[launcher\] error while running the launcher: cannot open the display$' "$tmp/nodisplay"

# 1. The launcher's own page.
mkdir -p "$tmp/page"
sed -e "s|__AWAY__|$away|g" -e "s|__HOME__|$tmp/home|g" "$here/check-page.js" >"$tmp/page/check.js"
: >"$tmp/home/disc.iso"
launch page
answer_dialog "Eject the disc" Return
answer_dialog "Move the update files" Escape
answer_dialog "Choose the disc image" Return
answer_dialog "Export the saves" Return
if appears "$tmp/page/result.json" 600; then
  import -window root "$shot"
  while read -r line; do
    if [[ $line =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
      passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
    else
      echo "window: FAILED $line"
    fi
  done < <(judge "$tmp/page")
  expect "the page reached nothing on the loopback (requests: $(tr '\n' ' ' 2>/dev/null <"$tmp/requests"))" \
    test ! -e "$tmp/requests"
  stop
  expect "TERM ends the launcher with code 0 (not $code)" test "$code" = 0
else
  fail "own page: no self-check result; standard error: $(cat "$tmp/page/err")"
fi

# 2. A page of another origin in the same window.
mkdir -p "$tmp/foreign"
printf '%s/foreign.html\n' "$away" >"$tmp/foreign/page.url"
cp "$here/check-foreign.js" "$tmp/foreign/check.js"
launch foreign
if appears "$tmp/foreign/result.json" 600; then
  verdict=$(python3 - "$tmp/foreign/result.json" "$away/foreign.html" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["result"] or {}
refused = '{"err":"this page may not call the launcher"}'
bad = [f"{k}: {v}" for k, v in r.get("answers", {}).items() if v != refused]
if r.get("href") != sys.argv[2]: bad.append(f"href {r.get('href')}")
if r.get("receiver") != "undefined": bad.append("the event receiver exists")
if len(r.get("answers", {})) != 5: bad.append("not every message was tried")
print("; ".join(bad) or "ok")
PY
)
  expect "another origin reaches no command ($verdict)" test "$verdict" = ok
  expect "another origin changed no settings" cmp -s "$tmp/settings-before" "$tmp/data/launcher.json"
  expect "the refusal is told on standard error" grep -q '^\[launcher\] refused a message from' "$tmp/foreign/err"
  stop
else
  fail "foreign page: no self-check result; standard error: $(cat "$tmp/foreign/err")"
fi

# 3. Restart: the program starts again and this run ends; the start requests of this run
# (here a start view, and Play) are not handed on.
mkdir -p "$tmp/restart"
cp "$here/check-restart.js" "$tmp/restart/check.js"
launch restart --play --view saves
ends
expect "restart: the first run ends with code 0 (not $code)" test "$code" = 0
expect "restart: the first run had its start view ($(cat "$tmp/restart/restarted" 2>/dev/null))" \
  grep -q '"view":"saves"' "$tmp/restart/restarted"
if appears "$tmp/restart/result.json" 600; then
  second=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$tmp/restart/result.json")
  started+=("$second")
  result=$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["result"], sort_keys=True))' \
    "$tmp/restart/result.json")
  expect "restart: a new process ($second, first $launcher)" test "$second" != "$launcher"
  expect "restart: no start requests handed on ($result)" test "$result" = '{"play": false, "view": null}'
  kill -TERM "$second"
else
  fail "restart: no second run; standard error: $(cat "$tmp/restart/err")"
fi

echo "window: screenshot in $shot"
echo "window: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
