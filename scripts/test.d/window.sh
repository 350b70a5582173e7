#!/usr/bin/env bash
# The real launcher window under Xvfb, with its data folder and HOME in a temporary
# folder. Inside its own page: the style sheet, the script and the font load under the
# content security policy, commands answer (and fail with their exact texts), events sent
# from a pool thread arrive in order, a fetch to 127.0.0.1 is blocked, no new window opens,
# the page cannot be left, and the native dialogs answer (driven with xdotool). A page of
# another origin reaches no command. Restart starts the program again. Leaves a screenshot
# of the window in build/window-screenshot.png for a person to look at. A change made the
# moment the window is closed (or the process told to stop), a switch or text still being
# typed, is stored before it ends; what a field holds that is not stored (an emptied path,
# a path that is not a full one, a number out of range) is not, and the next start says
# it; a number typed into Backups kept (which prunes) the moment TERM comes, with the page
# stalled and every core at work, in both languages, is stored whole or not at all: whole
# when the page answers the window's last save, else the old value stays and the next
# start says what was typed. In the player's locale, pt_BR.UTF-8 (a decimal comma), the
# fractions of launcher.json show whole and stay whole when a switch is turned, and the
# gamma slider at 1.2 is stored as 1.2. Super and a key in a key
# capture is left to the window. A question closed with Escape gives the focus back.
# Every view works by real keys alone: Tab reaches each control, Enter and Space act on
# the Controls view's cells and buttons, a question that removes something answers no to
# Enter, and the focus stays on the control acted on or the nearest one. A screen reader
# (AT-SPI) hears a failure as an alert, the current view and tab, and a running job's
# progress bar and status. The player's program started again while its window is
# open, on a session bus and with none, brings that window to the front, and on the bus
# hands it what it was asked (a disc, a view, Play); started while
# it closes, it opens once that one has ended; a stopped window, or a session bus that
# never answers, holds no start for long; another data folder has its own window. A Play
# being prepared when the window goes ends with it, leaving no tool running and the disc
# image detached; what udisks attaches late is detached at the next start. The window
# used as a player does, for long, with 200 save slots a side, thousands of answers and a
# question left open half a minute, never fails; with 20,000 slots the page holds far
# fewer elements than slots; the Log tab following a growing log
# keeps the web process's memory level; long lines of 64 KiB to 1 MiB are drawn cut, in
# order, the lines before them kept; 60 save archives of 30 MB exported and imported
# leave the launcher's memory level. A data folder whose path is not UTF-8 is refused in a
# message window. The runs use
# the test build, which alone has the self-check hooks; the program players run must hold
# none.
set -euo pipefail
# It starts the game or looks for it by name: in a PID namespace of its own (scripts/own-pids).
[ -n "${TOL_OWN_PIDS:-}" ] || exec "$(dirname "$0")/../own-pids" bash "$0" "$@"
cd "$(dirname "$0")/../.."
here=scripts/test.d/window
exe=build/tolvarinde-launcher-selftest
player=build/tolvarinde-launcher
shot=build/window-screenshot.png
suite=window
source "$here/common.sh"
source scripts/lib.sh
step window cmake --build build --target tolvarinde-launcher tolvarinde-launcher-selftest

# The self-check hooks: the variable's name among a program's bytes, the hooks' symbols.
hook_text() { grep -aq TOL_WINDOW_SELFTEST "$1"; }
hook_symbols() { nm -C "$1" | grep 'window::selftest' >/dev/null; }
not() { ! "$@"; }
both() { hook_text "$1" && hook_symbols "$1"; }
expect "the player's program does not read TOL_WINDOW_SELFTEST" not hook_text "$player"
expect "the player's program holds no self-check code" not hook_symbols "$player"
expect "the test build has both (the checks above can see them)" both "$exe"
# libcurl and its TLS libraries are loaded by the first HTTP request, libarchive by a
# release's unpacking: the program starts with neither.
needs() { readelf -d "$2" | grep -q "NEEDED.*$1"; }
expect "the player's program does not start with libcurl" not needs libcurl "$player"
expect "the player's program does not start with libarchive" not needs libarchive "$player"

start_display

python3 "$here/loopback.py" "$tmp" &
started+=($!)
appears "$tmp/port" 100 || { echo "window: the loopback server did not start"; exit 1; }
away="http://127.0.0.1:$(cat "$tmp/port")"

mkdir -p "$tmp/data" "$tmp/home"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
cp "$tmp/data/launcher.json" "$tmp/settings-before"

# 0. Without a display the window road fails at once.
code=0
env -u DISPLAY -u WAYLAND_DISPLAY TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" "$player" >/dev/null 2>"$tmp/nodisplay" ||
  code=$?
expect "no display: exit code 101 (not $code)" test "$code" -eq 101
expect "no display: said on standard error" \
  grep -q '^\[launcher\] error while running the launcher: cannot open the display$' "$tmp/nodisplay"

# 0b. A data folder whose path is not UTF-8 (every path the page is told would lose that
# byte): the window road says so in a message window in the player's language, makes
# nothing in the folder, and ends with code 2 once the message is closed.
odd="$tmp/odd-"$'\xff'
mkdir -p "$odd" "$tmp/odd"
printf '{"uiLang": "pt-BR"}\n' >"$odd/launcher.json"
env NO_AT_BRIDGE=1 TOL_LAUNCHER_DATA="$odd" HOME="$tmp/home" "$player" >"$tmp/odd/out" 2>"$tmp/odd/err" &
launcher=$!
started+=($launcher)
if said=$(shown_window 'Tolvarinde recomp' 300); then
  answer_window "$said" 'Tolvarinde recomp' Return || fail "data folder not UTF-8: the message stayed open after Return"
  ends
  expect "data folder not UTF-8: exit code 2 (not $code)" test "$code" = 2
else
  fail "data folder not UTF-8: no message window; standard error: $(cat "$tmp/odd/err")"
  stop
fi
expect "data folder not UTF-8: said in the player's language ($(head -c 300 "$tmp/odd/err"))" \
  grep -q "^O caminho da pasta de dados do launcher ($tmp/odd-"$'\xef\xbf\xbd'") tem bytes" "$tmp/odd/err"
expect "data folder not UTF-8: nothing made in it ($(ls -A "$odd" | tr '\n' ' '))" test "$(ls -A "$odd")" = launcher.json

# 1. The launcher's own page.
mkdir -p "$tmp/page"
sed -e "s|__AWAY__|$away|g" -e "s|__HOME__|$tmp/home|g" "$here/check-page.js" >"$tmp/page/check.js"
: >"$tmp/home/disc.iso"
launch page
answer_dialog "Eject the disc" Return
answer_dialog "Move the update files" Escape
answer_dialog "Choose the disc image" Return
answer_dialog "Export the saves" Return
answer_dialog "Restore defaults" Escape
# Closed, the question gives the keyboard focus back to the launcher's window (here no
# window manager does it).
focus_on() { for _ in $(seq 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
main=$(shown_window 'Tolvarinde recomp' 50) || main=none
expect "a question closed with Escape gives the keyboard focus back to the window (on $(xdotool getwindowfocus 2>&1), the window is $main)" \
  focus_on "$main"
if arrives "$tmp/page/result.json" 600; then
  import -window root "$shot"
  count_checks page
  expect "the page reached nothing on the loopback (requests: $(tr '\n' ' ' 2>/dev/null <"$tmp/requests"))" \
    test ! -e "$tmp/requests"
  # The page's start asked for an update check: its request runs in the window process,
  # which loads libcurl for it.
  maps_libcurl() { for _ in $(seq 300); do grep -q libcurl "/proc/$1/maps" && return 0; sleep 0.1; done; return 1; }
  expect "the update check's request runs in the window process" maps_libcurl "$launcher"
  # The web engine's setting reaches the page's web process (a descendant of the launcher).
  web_env() {
    local p
    for p in $(descendants "$1"); do
      [ "$(cat "/proc/$p/comm" 2>/dev/null)" != WebKitWebProces ] || tr '\0' '\n' <"/proc/$p/environ"
    done
  }
  expect "the page's web process runs without the optimizing compilers" grep -qx JSC_useDFGJIT=false <(web_env "$launcher")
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
if arrives "$tmp/foreign/result.json" 600; then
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
  # Ended before the next case empties the data folder it may still be storing into.
  kill -TERM "$second"
  for _ in $(seq 600); do running "$second" || break; sleep 0.1; done
  if running "$second"; then fail "restart: the second run ($second) still runs 60 s after TERM"; else pass; fi
else
  fail "restart: no second run; standard error: $(cat "$tmp/restart/err")"
fi

# 4. A change made the moment the window goes is stored first, whether it is closed or the
# process told to stop: a switch turned, or text typed into a field with the cursor still
# in it, and the close asked for in the same instant. Each run: how, view, control, text
# typed (none for a switch), the line launcher.json then holds.
runs=(
  'close|graphics|vsync||"vsync": false'
  'term|performance|show-fps||"showFps": false'
  'close|home|online-id|Kest_01|"onlineId": "Kest_01"'
  "term|game|play-dir|~/play|\"playDir\": \"$tmp/home/play\""
)
for run in "${runs[@]}"; do
  IFS='|' read -r how view control text want <<<"$run"
  name="$how-$control"
  rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/$name"
  printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
  sed -e "s|@HOW@|$how|g" -e "s|@VIEW@|$view|g" -e "s|@CONTROL@|$control|g" -e "s|@TEXT@|$text|g" \
    "$here/check-close.js" >"$tmp/$name/check.js"
  launch "$name"
  ends
  expect "$name: the launcher ends with code 0 (not $code)" test "$code" = 0
  if [ -n "$text" ]; then
    expect "$name: the cursor was in the field as the window went" \
      python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["result"]["focused"] is not True)' \
      "$tmp/$name/result.json"
  fi
  expect "$name: the change made as it closed is in launcher.json ($(tr -d '\n' <"$tmp/data/launcher.json"))" \
    grep -qF "$want" "$tmp/data/launcher.json"
done
# 4b. In the player's locale, pt_BR.UTF-8 (a decimal comma; GTK enters it at the start, and
# the check asks the process which locale it is in): the fractions of launcher.json show
# whole, and stay whole in the file after the V-Sync switch is turned; the gamma slider
# moved to 1.2 is stored as 1.2.
name=locale-pt
rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/$name"
printf '%s\n' '{"uiLang": "pt-BR", "gammaOverride": true, "gamma": 1.25, "sharpen": 0.45, "mouseSens": 2.5,' \
  '"contrast": 1.15, "vignette": 0.35, "lutStrength": 0.75}' >"$tmp/data/launcher.json"
cat "$here/check-kit.js" "$here/check-locale.js" >"$tmp/$name/check.js"
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 launch "$name"
if arrives "$tmp/$name/after-vsync" 600; then
  cp "$tmp/data/launcher.json" "$tmp/$name/after-vsync.json"
  touch "$tmp/$name/after-vsync.done"
fi
ends
expect "$name: the launcher ends with code 0 (not $code)" test "$code" = 0
if [ -s "$tmp/$name/result.json" ]; then count_checks "$name"; else fail "$name: no self-check result; standard error: $(cat "$tmp/$name/err")"; fi
# Each key's number as launcher.json holds it, after the switch and at the end.
verdict=$(python3 - "$tmp/$name/after-vsync.json" "$tmp/data/launcher.json" <<'PY'
import re, sys
want = {"gamma": "1.25", "sharpen": "0.45", "mouseSens": "2.5", "contrast": "1.15", "vignette": "0.35", "lutStrength": "0.75"}
bad = []
for path, what in ((sys.argv[1], "after V-Sync"), (sys.argv[2], "at the end")):
    try:
        text = open(path).read()
    except OSError as e:
        bad.append(f"{what}: {e}")
        continue
    got = {k: (re.search(rf'"{k}": ([-0-9.eE+]+)', text) or [None, None])[1] for k in want}
    expected = dict(want, gamma="1.2") if what == "at the end" else want
    if got != expected: bad.append(f"{what}: {got}")
print("; ".join(bad) or "ok")
PY
)
expect "$name: launcher.json keeps every fraction whole, gamma 1.2 at the end ($verdict)" test "$verdict" = ok

# 5. What a field holds that is not stored stays out of launcher.json when the window goes
# with the cursor in it, and the next start says it at the field: a number out of its
# range, left, is refused with the range; then a path field emptied (a pause: nothing
# stored) and a path that is not a full one typed, closed (or TERM) at once. Each run:
# how, view, tab, number field, its text, its line, the range said, path field, text,
# its line, the path key and the number key with their stored values.
runs=(
  "close|game||saves-keep|-5|saves-keep-msg|100|play-dir|fx/play|play-msg|playDir|$tmp/home/old-play|saveBackupsKeep|7"
  "term|advanced|install|jobs|99|jobs-msg|64|port-dir|ports/x|port-dir-msg|portDir|$tmp/home/old-port|jobs|3"
)
# Whether the note of texts not kept ($1) holds key $2 with text $3 alone.
noted() { python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != {sys.argv[2]: sys.argv[3]})' "$@" 2>/dev/null; }
for run in "${runs[@]}"; do
  IFS='|' read -r how view tab number numtext numline max field text line key old numkey numold <<<"$run"
  name="fields-$how"
  rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/$name" "$tmp/$name-next"
  printf '{"uiLang": "en", "%s": "%s", "%s": %s}\n' "$key" "$old" "$numkey" "$numold" >"$tmp/data/launcher.json"
  sed -e "s|@HOW@|$how|g" -e "s|@VIEW@|$view|g" -e "s|@TAB@|$tab|g" -e "s|@NUMBER@|$number|g" \
    -e "s|@NUMTEXT@|$numtext|g" -e "s|@NUMLINE@|$numline|g" -e "s|@FIELD@|$field|g" -e "s|@TEXT@|$text|g" \
    "$here/check-fields.js" >"$tmp/$name/check.js"
  launch "$name"
  ends
  expect "$name: the launcher ends with code 0 (not $code)" test "$code" = 0
  verdict=$(python3 - "$tmp/$name/result.json" "$tmp/data/launcher.json" "$key" "$old" "$numkey" "$numold" "$max" <<'PY'
import json, sys
result, settings, key, old, numkey, numold, most = sys.argv[1:]
r = json.load(open(result))["result"] or {}
s = json.load(open(settings))
bad = []
want = f"Not saved: give a whole number from 0 to {most}."
if r.get("numberLine") != want: bad.append(f"the number's line {r.get('numberLine')!r}, not {want!r}")
if r.get("emptied") != "" or not r.get("focused"): bad.append(f"the field was not emptied and typed in with the cursor left in it: {r}")
if s.get(key) != old: bad.append(f"{key} is {s.get(key)!r}, not {old!r}")
if s.get(numkey) != int(numold): bad.append(f"{numkey} is {s.get(numkey)!r}, not {numold}")
print("; ".join(bad) or "ok")
PY
)
  expect "$name: nothing the player did not choose was stored ($verdict)" test "$verdict" = ok
  expect "$name: the text not kept is noted for the next start ($(cat "$tmp/data/unkept-texts.json" 2>&1))" \
    noted "$tmp/data/unkept-texts.json" "$key" "$text"
  sed -e "s|@LINE@|$line|g" "$here/check-unkept.js" >"$tmp/$name-next/check.js"
  launch "$name-next"
  if appears "$tmp/$name-next/result.json" 600; then
    said=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["result"]["line"])' "$tmp/$name-next/result.json")
    expect "$name: the next start says at the field which text was not kept ($said)" \
      test "$said" = "When the launcher closed, this field held “$text”, which was not saved: the setting kept its value."
    expect "$name: it is said once (the note is taken)" test ! -e "$tmp/data/unkept-texts.json"
  else
    fail "$name: the next start gave no self-check result; standard error: $(cat "$tmp/$name-next/err")"
  fi
  stop
done
# 6. Super and a key in the binding editor's key capture, as real key events sent to the
# window: the page follows Super's own press and release, WebKitGTK saying nothing of it
# on the other key, so Super+Z is left to the window as a Command combination and the
# capture goes on; the key pressed after it is bound.
rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/super"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
cp "$here/check-super.js" "$tmp/super/check.js"
launch super
rounds=0
for _ in $(seq 120); do
  [ -s "$tmp/super/result.json" ] && break
  main=$(xdotool search --onlyvisible --name '^Tolvarinde recomp$' 2>/dev/null | head -1 || true)
  if [ -n "$main" ]; then
    xdotool windowfocus "$main" 2>/dev/null || true
    sleep 0.2
    xdotool key super+z 2>/dev/null && sleep 0.3 && xdotool key q 2>/dev/null && rounds=$((rounds + 1))
  fi
  sleep 0.8
done
if appears "$tmp/super/result.json" 600; then
  verdict=$(python3 - "$tmp/super/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["result"] or {}
z, end = r.get("afterZ") or {}, r.get("end") or {}
bad = []
if not r.get("started"): bad.append("the page did not start")
if not r.get("superSeen"): bad.append("Super's own press never reached the page")
if not z: bad.append(f"no Z came during a capture ({r.get('captures')} begun)")
elif z.get("taken"): bad.append(f"Super+Z was taken by the capture: {z}")
elif not (z.get("capturing") and z.get("l1") == "Z" and "moved" not in (z.get("message") or "")):
    bad.append(f"after Super+Z: {z}")
if not r.get("ended") or end.get("r3") != "Q": bad.append(f"the key after it did not end the capture: {end}")
print("; ".join(bad) or "ok")
PY
)
  expect "Super+Z in a key capture is the window's, not a binding of Z ($verdict; $rounds rounds of keys sent)" \
    test "$verdict" = ok
  stop
else
  fail "super: no self-check result; standard error: $(cat "$tmp/super/err")"
  stop
fi
# 7. One window per user: the player's program started again while its window is open
# brings that window to the front and ends with 0 (scripts/test.d/window/twice.sh), on a
# session bus and with none (the data folder's lock decides).
for bus in session none; do
  rm -rf "$tmp/data" "$tmp/twice" && mkdir -p "$tmp/data" "$tmp/twice"
  printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
  code=0
  if [ "$bus" = session ]; then
    dbus-run-session -- bash "$here/twice.sh" "$player" "$tmp/twice" session >"$tmp/twice/result" 2>&1 || code=$?
  else
    env DBUS_SESSION_BUS_ADDRESS=disabled: bash "$here/twice.sh" "$player" "$tmp/twice" none >"$tmp/twice/result" 2>&1 ||
      code=$?
  fi
  expect "started twice, bus $bus: the run ends with 0 (not $code)" test "$code" -eq 0
  while read -r verdict name; do
    case "$verdict" in
      pass) pass ;;
      fail) fail "started twice, bus $bus: $name" ;;
    esac
  done <"$tmp/twice/result"
  checks=8
  [ "$bus" = session ] || checks=7
  expect "started twice, bus $bus: every check ran" test "$(grep -c '^pass' "$tmp/twice/result")" -eq "$checks"
done
# 7b. A later start hands the open window what it was asked (scripts/test.d/window/handed.sh):
# the disc it recorded shown, its view opened, its Play started with the stand-in port, a
# Play while the game runs refused in the window's words and starting nothing.
rm -rf "$tmp/handed" && mkdir -p "$tmp/handed"
code=0
dbus-run-session -- bash "$here/handed.sh" "$player" "$exe" "$tmp/handed" >"$tmp/handed.result" 2>&1 || code=$?
expect "handed: the run ends with 0 (not $code)" test "$code" -eq 0
while read -r verdict name; do
  case "$verdict" in
    pass) pass ;;
    fail) fail "handed: $name" ;;
  esac
done <"$tmp/handed.result"
expect "handed: every check ran" test "$(grep -c '^pass' "$tmp/handed.result")" -eq 20
# 8. The window used as a player does, for long (check-stress.js, then again-stress.js in
# the page loaded anew): 200 save slots on each side, the Game view and the saves manager
# again and again, thousands of answers small and large, a question left open for 30 s,
# calls answered 11 s late, and the page loaded anew with calls and a question still
# waiting. The window is up at the end, and nothing it printed says that the web engine's
# allocator failed, that its web process ended or that GLib met a critical fault.
rm -rf "$tmp/data" "$tmp/home/.config/rpcs3" && mkdir -p "$tmp/data" "$tmp/stress"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 200 0
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/home/.config/rpcs3/dev_hdd0/home/00000001/savedata" 200 1
cp "$here/check-stress.js" "$tmp/stress/check.js"
cp "$here/again-stress.js" "$tmp/stress/again.js"
launch stress
said() { tail -c 1500 "$tmp/stress/out" "$tmp/stress/err" | tr '\n' ' '; }
if kept=$(shown_window "Kept waiting" 3000); then
  sleep 30  # the question stays open this long, its reply waiting
  answer_window "$kept" "Kept waiting" Return || fail "stress: the question left open stayed open after Return"
  if arrives "$tmp/stress/result.json" 1200; then
    count_checks stress
    # The page then loads anew with its calls and a question waiting; the new page answers
    # while that question is still open, and once it is closed the window is still up.
    if behind=$(shown_window "Left behind" 600) && arrives "$tmp/stress/again.json" 600; then
      count_checks stress again.json
      answer_window "$behind" "Left behind" Escape || fail "stress: the old page's question stayed open after Escape"
    else
      fail "stress: no page loaded anew with the old page's question open; the launcher said: $(said)"
    fi
  else
    fail "stress: no self-check result after the question; the launcher said: $(said)"
  fi
else
  fail "stress: the question to leave open never showed; the launcher said: $(said)"
fi
expect "stress: the window is up at the end" running "$launcher"
stop
expect "stress: TERM ends the launcher with code 0 (not $code)" test "$code" = 0
broke="pas panic|Alloc bit|page.s process (crashed|ended)|-CRITICAL \*\*"
expect "stress: nothing printed says the allocator, the web process or GLib failed ($(grep -hE "$broke" "$tmp/stress/out" "$tmp/stress/err" | head -3 | tr '\n' ' '))" \
  not grep -qE "$broke" "$tmp/stress/out" "$tmp/stress/err"

# 8b. 20,000 save slots on the port's side (check-many.js): the Game view's column puts in
# the document only the cards near the view, at the top of the column, in its middle and
# at its end, so the page holds far fewer elements than slots.
rm -rf "$tmp/data" "$tmp/home/.config/rpcs3" && mkdir -p "$tmp/data" "$tmp/many"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 20000 0
cp "$here/check-many.js" "$tmp/many/check.js"
launch many
if arrives "$tmp/many/result.json" 9000; then count_checks many; else fail "20,000 slots: no self-check result: $(tail -c 600 "$tmp/many/err")"; fi
stop

# 9. The Log tab following a game log of 50 MiB that grows 100 KiB a second for
# $TOL_LOG_FOLLOW_S seconds (240 unless set; a player's ten minutes, shortened: what a
# poll costs does not depend on how long the log grew before): the pane follows to the
# end (check-log-follow.js), and the web process's memory, sampled every 5 s, levels off:
# over the last third of the run, the later half's median is within 4 MiB (or 3 %) of the
# earlier half's. The samples' thirds are printed.
follow_s=${TOL_LOG_FOLLOW_S:-240}
rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/follow"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
cat scripts/test.d/page/common.js "$here/check-log-follow.js" | sed "s/__SECONDS__/$follow_s/g" >"$tmp/follow/check.js"
python3 "$here/log-writer.py" "$tmp/data/last.log" 50 100 "$((follow_s + 60))" >"$tmp/follow/written" &
writer=$!
started+=($writer)
appears "$tmp/data/last.log.ready" 600 || { echo "window: the log writer never wrote its first 50 MiB"; exit 1; }
launch follow
: >"$tmp/follow/memory"
web=""
for _ in $(seq $((follow_s / 5 + 12))); do
  [ -s "$tmp/follow/result.json" ] && break
  running "$launcher" || break
  [ -n "$web" ] || web=$(for p in $(descendants "$launcher"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" != WebKitWebProces ] || echo "$p"; done | head -1)
  # A web process gone (a crash the checks then tell) is looked for again.
  if [ -n "$web" ] && ! awk '/^VmRSS:/ {print $2}' "/proc/$web/status" >>"$tmp/follow/memory" 2>/dev/null; then web=""; fi
  sleep 5
done
if arrives "$tmp/follow/result.json" 600; then count_checks follow; else fail "log followed: no self-check result: $(tail -c 600 "$tmp/follow/err")"; fi
stop
kill "$writer" 2>/dev/null || true  # it may have ended
# Thirds of the samples taken while the tab followed (the first 30 s are the opening's).
levels() {
  python3 - "$tmp/follow/memory" <<'PY'
import statistics, sys
kib = [int(l) for l in open(sys.argv[1]) if l.strip()][6:]
if len(kib) < 12:
    print(f"too few samples ({len(kib)})")
    sys.exit(1)
third = len(kib) // 3
parts = [kib[:third], kib[third:-third], kib[-third:]]
med = [statistics.median(p) / 1024 for p in parts]
early, late = statistics.median(parts[2][: third // 2]) / 1024, statistics.median(parts[2][third // 2 :]) / 1024
print(f"web process RSS, median of each third: {med[0]:.0f}, {med[1]:.0f}, {med[2]:.0f} MiB; last third {early:.0f} -> {late:.0f} MiB")
sys.exit(0 if late - early <= max(4, 0.03 * early) else 1)
PY
}
curve=$(levels) && pass || fail "log followed: the web process's memory still rises over the last third ($curve)"
echo "window: log followed for ${follow_s} s: $curve"

# 9a. Long lines in the game log (check-long-lines.js): while the Log tab follows, a
# 64 KiB and a 256 KiB line each written in pieces over several polls, then three 1 MiB
# lines and a short one (long-line-writer.py): each long line drawn cut with its mark, the
# 1 MiB lines kept in order, the 4,000 lines before them kept, the document holding only
# the rows near the view. scripts/bench/long-lines.sh times the same steps.
rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/long"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
cat scripts/test.d/page/common.js "$here/check-long-lines.js" >"$tmp/long/check.js"
python3 "$here/long-line-writer.py" "$tmp/data/last.log" 3 &
writer=$!
started+=($writer)
appears "$tmp/data/last.log.ready" 300 || { echo "window: the long-line writer never wrote its first lines"; exit 1; }
launch long
if shown_window 'Tolvarinde recomp' 600 >/dev/null; then
  touch "$tmp/data/last.log.go"
  if arrives "$tmp/long/result.json" 2400; then count_checks long; else fail "long lines: no self-check result: $(tail -c 600 "$tmp/long/err")"; fi
else
  fail "long lines: the window never showed: $(tail -c 600 "$tmp/long/err")"
fi
stop
kill "$writer" 2>/dev/null || true  # it may have ended

# 9b. Save archives, again and again (check-archives.js): 60 exports of 200 full-sized port
# slots to one archive of about 30 MB, each imported back. The launcher's resident memory,
# sampled each second, levels off: over the run's last third it stays within 5% of the
# middle third's (each archive's work once left tens of MiB held in dozens of the C
# library's heaps, the run climbing to the end). scripts/bench/archives.sh prints the curve.
rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/archives"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 200 0 150000
sed -e "s|@DIR@|$tmp/archives|g" -e "s|@ROUNDS@|60|g" "$here/check-archives.js" >"$tmp/archives/check.js"
launch archives
: >"$tmp/archives/rss"
while [ ! -s "$tmp/archives/result.json" ] && running "$launcher"; do
  sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$launcher/status" >>"$tmp/archives/rss"
  sleep 1
done
if [ -s "$tmp/archives/result.json" ]; then
  count_checks archives
  curve=$(python3 - "$tmp/archives/rss" <<'PY'
import statistics, sys
kb = [int(line) for line in open(sys.argv[1]) if line.strip()]
third = len(kb) // 3
if third < 5:
    print(f"too few samples ({len(kb)})")
    sys.exit()
first, middle, last = (statistics.median(kb[i * third:(i + 1) * third]) / 1024 for i in range(3))
print(f"{'levels off' if last <= middle * 1.05 else 'still rising'}: {len(kb)} s, median MiB per third "
      f"{first:.0f}, {middle:.0f}, {last:.0f}; at the end {kb[-1] / 1024:.0f}")
PY
)
  echo "window: archives: $curve"
  expect "archives: the launcher's memory levels off ($curve)" test "${curve%%:*}" = "levels off"
else
  fail "archives: no self-check result; standard error: $(tail -c 1500 "$tmp/archives/err")"
fi
stop

# 10. The one window per data folder: a start while it closes waits for it, then opens; a
# stopped window or a bus that never answers holds no start for long; another data folder
# opens its own (scripts/test.d/window/instance.sh).
mkdir -p "$tmp/instance"
if dbus-run-session -- bash "$here/instance.sh" "$exe" "$tmp/instance" >"$tmp/instance/result" 2>"$tmp/instance/err"; then
  while read -r verdict name; do
    case "$verdict" in
      pass) pass ;;
      fail) fail "one window: $name" ;;
    esac
  done <"$tmp/instance/result"
  expect "one window: every case ran to its end" grep -qx done "$tmp/instance/result"
else
  fail "one window: the checks did not run ($(tail -3 "$tmp/instance/err"))"
fi

# 10a. Every view by keyboard alone, with real keys (check-keys.js names them, pump_keys
# sends them): Tab reaches every control of every view and tab; in Controls, Enter and
# Space start a capture on the focused cell (a screenshot of it in Portuguese), the next
# key is bound, "×" and the layout buttons answer Enter and Space, the focus kept; the
# questions of Clear (a folder the player named), of a save's Delete and of Controls'
# Restore defaults answer no to Enter, the focus back on the button; Delete chosen on
# purpose (by its own letter: its button names the act) deletes, and the card now in its
# place takes the focus. Tab moves the focus and lights no test row; W, A, S and D on a
# focused cell light theirs. The Portuguese questions of Delete and of Restore defaults,
# their default button (Cancelar) focused, are left as screenshots.
# Sends the keys the self-check in $tmp/$1 names, in its files keys-1, keys-2, ...:
# xdotool key names for the launcher's window ("keydown K" or "keyup K" holds or lets go
# of one), "@TITLE: KEYS" for the window of that title, "shot:NAME" a screenshot of the
# launcher's window in build/window-NAME.png ("@TITLE: shot:NAME KEYS" that window's, as it
# opened, before its keys); each answered by keys-N.sent (a window that
# never shows is noted in "missed", and the check goes on to say what it saw). Done once
# the check's result comes; fails naming why when the launcher ends or nothing comes for
# 3 minutes.
pump_keys() {
  local dir=$tmp/$1 n=1 what keys id title main shotname
  main=$(shown_window 'Tolvarinde recomp' 600) || { echo "no launcher window"; return 1; }
  for _ in $(seq 1800); do
    [ -s "$dir/result.json" ] && return 0
    running "$launcher" || { echo "the launcher ended after $((n - 1)) key steps"; return 1; }
    if [ -e "$dir/keys-$n" ]; then
      what=$(cat "$dir/keys-$n")
      case "$what" in
        shot:*) import -window "$main" "build/window-${what#shot:}.png" ;;
        @*)
          title=${what%%:*} keys=${what#*: }
          if id=$(shown_window "${title#@}" 100); then
            # "shot:NAME KEYS": the question's screenshot first, as it opened.
            shotname=
            if [ "${keys#shot:}" != "$keys" ]; then shotname=${keys%% *} keys=${keys#* }; fi
            xdotool windowfocus --sync "$id" && sleep 0.3 &&
              { [ -z "$shotname" ] || import -window "$id" "build/window-${shotname#shot:}.png"; } &&
              xdotool key --delay 60 $keys
          else
            echo "step $n: no window \"${title#@}\" showed" >>"$dir/missed"
          fi ;;
        keydown* | keyup*) xdotool windowfocus --sync "$main" && xdotool $what ;;
        *) xdotool windowfocus --sync "$main" && xdotool key --delay 40 $what ;;
      esac || { echo "step $n: xdotool failed on \"$what\""; return 1; }
      : >"$dir/keys-$n.sent"
      n=$((n + 1))
      continue
    fi
    sleep 0.1
  done
  echo "no key step or result for 3 minutes after step $((n - 1))"
  return 1
}
rm -rf "$tmp/data" "$tmp/home/named-cache" "$tmp/home/.config/rpcs3" && mkdir -p "$tmp/data" "$tmp/keys" "$tmp/home/named-cache"
: >"$tmp/home/named-cache/shader.bin"
printf '{"uiLang": "pt-BR", "extraEnv": "PS3_SHADER_CACHE=%s"}\n' "$tmp/home/named-cache" >"$tmp/data/launcher.json"
python3 launcher/native/tests/fixtures/make-slots.py "$tmp/data/gamedata/dev_hdd0/home/00000001/savedata" 3 0
sed -e "s|@CACHE@|$tmp/home/named-cache|g" "$here/check-keys.js" | cat "$here/check-kit.js" - >"$tmp/keys/check.js"
launch keys
if pumped=$(pump_keys keys); then
  count_checks keys
  expect "keys: every question showed ($(cat "$tmp/keys/missed" 2>/dev/null))" test ! -e "$tmp/keys/missed"
  expect "keys: the capture's screenshot was taken" test -s build/window-controls-capture-pt-BR.png
  expect "keys: the questions' screenshots were taken" test -s build/window-question-delete-pt-BR.png -a -s build/window-question-reset-pt-BR.png
else
  fail "keys: $pumped; standard error: $(tail -c 1500 "$tmp/keys/err")"
fi
stop

# 10c. A screen reader follows the page (a11y.sh, on a session bus with the accessibility
# bus): in the window's accessibility tree a failure is an alert holding its text, the
# current view is marked, Advanced's tabs are a tab list with the selected one, and a
# running rebuild's bar, and a running install's on Home's card, is a progress bar with
# its value beside a polite status. The trees are left in build/window-a11y-*.txt for a
# person to read.
rm -rf "$tmp/data" && mkdir -p "$tmp/data"
dbus-run-session -- bash "$here/a11y.sh" "$exe" "$tmp" >"$tmp/a11y-result" 2>&1
while read -r word rest; do
  case "$word" in
    pass) pass ;;
    fail) fail "a11y: $rest" ;;
  esac
done <"$tmp/a11y-result"
expect "a11y: every case ran ($(tail -c 600 "$tmp/a11y-result"))" grep -qx done "$tmp/a11y-result"

# 10b. A number typed into "Backups kept" (which prunes the backups) just before TERM, with
# other work on every core and the page stalled as its first key comes (check-typed.js):
# it held 7; "25" (in its range) or "500" (out of it) typed with real keys and TERM at
# once. What is stored is the whole number or the old one, never a part (never 2, 5 or
# 50): a page that answers the window's last save stores the number its field holds,
# whole, and leaves no note; one out of range is not stored, and the next start says it
# at the field in the page's language. A page that does not answer in time (its script
# held for 15 s once the keys are in the field) leaves the old value, and the next start
# says what was typed. Each run: language, text typed, whether the page stops answering,
# the number then stored, the line the next start says (none: no note is left).
runs=(
  'en|25|answers|25|'
  'pt-BR|25|answers|25|'
  'en|500|answers|7|When the launcher closed, this field held “500”, which was not saved: the setting kept its value.'
  'pt-BR|25|hangs|7|Quando o launcher fechou, este campo tinha “25”, que não foi salvo: a opção manteve o valor.'
)
for run in "${runs[@]}"; do
  IFS='|' read -r lang typed page_does stored said_want <<<"$run"
  name="typed-$lang-$typed-$page_does"
  rm -rf "$tmp/data" && mkdir -p "$tmp/data" "$tmp/$name" "$tmp/$name-next"
  printf '{"uiLang": "%s", "saveBackupsKeep": 7}\n' "$lang" >"$tmp/data/launcher.json"
  hang=0
  [ "$page_does" = hangs ] && hang=${#typed}
  sed -e "s|@HANG@|$hang|g" "$here/check-typed.js" >"$tmp/$name/check.js"
  launch "$name"
  if arrives "$tmp/$name/result.json" 600 && main=$(shown_window 'Tolvarinde recomp' 100); then
    ready=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["result"] or {}; print("ok" if all(r.get(k) for k in ("started", "shown", "focused")) else r)' "$tmp/$name/result.json")
    expect "$name: the field holds 7, the cursor in it ($ready)" test "$ready" = ok
    # The other work: a busy loop per core, each ending by itself within 10 s.
    for _ in $(seq "$(nproc)"); do
      timeout 10 sh -c 'while :; do :; done' &
      started+=($!)
    done
    xdotool windowfocus --sync "$main" && xdotool type --delay 40 "$typed" && xdotool getwindowfocus >/dev/null ||
      fail "$name: xdotool could not send the keys"
    kill -TERM "$launcher"
    ends
    expect "$name: the launcher ends with code 0 (not $code)" test "$code" = 0
    verdict=$(python3 - "$tmp/data/launcher.json" "$tmp/data/unkept-texts.json" "$typed" "$stored" "$said_want" <<'PY'
import json, os, sys
settings, notes, typed, stored, said = sys.argv[1:]
s = json.load(open(settings))
note = json.load(open(notes)) if os.path.exists(notes) else None
bad = []
if s.get("saveBackupsKeep") != int(stored): bad.append(f"saveBackupsKeep is {s.get('saveBackupsKeep')!r}, not {stored}")
want = {"saveBackupsKeep": typed} if said else None
if note != want: bad.append(f"the note is {note!r}, not {want!r}")
print("; ".join(bad) or "ok")
PY
)
    expect "$name: $stored is stored, whole, and the note is as it should be ($verdict; $(grep -h closing "$tmp/$name/err" | tr '\n' ' '))" \
      test "$verdict" = ok
    if [ "$page_does" = hangs ]; then
      expect "$name: the window went without the page's last save" grep -q 'the page did not answer' "$tmp/$name/err"
    fi
    if [ -n "$said_want" ]; then
      sed -e "s|@LINE@|saves-keep-msg|g" "$here/check-unkept.js" >"$tmp/$name-next/check.js"
      launch "$name-next"
      if appears "$tmp/$name-next/result.json" 600; then
        said=$(python3 -c 'import json, sys; print((json.load(open(sys.argv[1]))["result"] or {}).get("line"))' "$tmp/$name-next/result.json")
        expect "$name: the next start says at the field what was typed ($said)" test "$said" = "$said_want"
      else
        fail "$name: the next start gave no self-check result; standard error: $(cat "$tmp/$name-next/err")"
      fi
      stop
    fi
  else
    fail "$name: no self-check result; standard error: $(cat "$tmp/$name/err")"
    stop
  fi
done

# 11. A Play being prepared when the window goes (closed, or the process told to stop) is
# stopped as Stop stops it, and the launcher ends once what it ended is gone: with the
# stand-in udisksctl's mount held, no udisksctl runs on and the image is detached by the
# time the launcher has ended. A loop device that udisks makes after its client was killed
# (a password prompt answered late: the stand-in's held loop-setup) stays after a Stop and
# is detached at the next start.
export PATH="$tmp/bin:$PATH"
launcher/native/tests/fixtures/make-standin-port.sh "$tmp/standin-port" --built >/dev/null
# The image is the game's disc (it is read before it is attached); its mount is never let
# through here.
python3 launcher/native/tests/fixtures/make-disc.py "$tmp/disc-tree"
genisoimage -quiet -r -J -V ZQPL36052 -o "$tmp/disc.iso" "$tmp/disc-tree"
mkdir -p "$tmp/disc"
standin_udisks "$tmp" "$tmp/disc" "$tmp/media"
prepare() {
  mkdir -p "$tmp/prepare-$1"
  cat scripts/test.d/page/common.js "$here/check-prepare.js" | sed -e "s|@HOW@|$1|g" -e "s|@UDISKS@|$tmp/udisks|g" \
    >"$tmp/prepare-$1/check.js"
  launch "prepare-$1"
}
rm -rf "$tmp/data" && mkdir -p "$tmp/data"
printf '{"uiLang": "en", "portDir": "%s", "discPath": "", "discImage": "%s", "autoMount": true}\n' "$tmp/standin-port" \
  "$tmp/disc.iso" >"$tmp/data/launcher.json"
for how in close term; do
  rm -f "$tmp/udisks/"{loop,mount-pids}
  : >"$tmp/udisks/hold"
  prepare "$how"
  ends
  expect "$how during a held mount: the launcher ends with code 0 (not $code)" test "$code" = 0
  if [ -s "$tmp/prepare-$how/result.json" ]; then count_checks "prepare-$how"; else fail "$how: no self-check result"; fi
  expect "$how during a held mount: the start had reached the mount" test -s "$tmp/udisks/mount-pids"
  expect "$how during a held mount: no udisksctl runs on ($(pgrep -ax udisksctl | tr '\n' ' '))" \
    sh -c '! pgrep -x udisksctl >/dev/null'
  expect "$how during a held mount: the image is detached" test ! -e "$tmp/udisks/loop"
  rm -f "$tmp/udisks/hold"
done
rm -f "$tmp/udisks/"{loop,mount-pids}
: >"$tmp/udisks/hold-setup"
prepare stop
if appears "$tmp/prepare-stop/result.json" 900; then count_checks prepare-stop; else fail "stop: no self-check result"; fi
stop
expect "stopped during a held loop-setup: no udisksctl runs on" sh -c '! pgrep -x udisksctl >/dev/null'
rm -f "$tmp/udisks/hold-setup"
expect "udisks attaches the image late, after the Stop" appears "$tmp/udisks/loop" 100
prepare tidy
if appears "$tmp/prepare-tidy/result.json" 600; then count_checks prepare-tidy; else fail "tidy: no self-check result"; fi
stop
expect "the late attach is detached at the next start ($(tail -1 "$tmp/udisks/calls"))" test ! -e "$tmp/udisks/loop"

echo "window: screenshot in $shot"
echo "window: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
