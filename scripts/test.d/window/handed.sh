#!/usr/bin/env bash
# handed.sh PLAYER EXE TMP: the player's program started while its window is open hands
# that window what it was asked, as a setup tool recording the disc or Steam's Play does.
# Each case opens a window (the test build EXE, its check check-handed.js), starts PLAYER
# again once the page has started, and checks the second start's end and what the window
# shows. Run by window.sh inside dbus-run-session. Prints "pass NAME" or "fail NAME" per
# check.
set -uo pipefail
player=$(readlink -f "$1")
exe=$(readlink -f "$2")
tmp=$(readlink -f "$3")
here=$(cd "$(dirname "$0")" && pwd)
started=()
trap 'for p in "${started[@]}"; do kill "$p" 2>/dev/null; done' EXIT

check() { local name=$1; shift; if "$@"; then echo "pass $name"; else echo "fail $name"; fi; }
waits_for() { for _ in $(seq "$1"); do [ -s "$2" ] && return 0; sleep 0.1; done; return 1; }
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["result"].get(sys.argv[2]))' "$@" 2>/dev/null; }
# The stand-in game's process group, from its record (none when it did not start).
game_group() { sed -n 's/^pid: //p' "$1" 2>/dev/null | head -1; }

sh "$here/../../../launcher/native/tests/fixtures/make-standin-port.sh" "$tmp/port" --built >/dev/null
python3 "$here/../../../launcher/native/tests/fixtures/make-disc.py" "$tmp/ZQPL36052"
mkdir -p "$tmp/home" "$tmp/play"
vars=(WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  TOL_LAUNCHER_DATA="$tmp/data" HOME="$tmp/home" STANDIN_GAME_SECONDS=120)

# name | the first start's arguments | the second start's | what the window then shows
# (of s: view, disc, msg) | what else holds once it shows it
cases=(
  "disc||--game $tmp/ZQPL36052|s.disc === '$tmp/ZQPL36052'|grep -q '\"discPath\": \"$tmp/ZQPL36052\"' $tmp/data/launcher.json"
  "view||--view controls|s.view === 'controls'|true"
  "play||--play --exit-with-game|s.msg.startsWith('Starting')|waits_for 300 \$tmp/play-game"
  "running|--play|--play|s.msg === 'The game is running: close it first, then try again.'|test \"\$(game_group \$tmp/running-game)\" = \"\$before\""
)
for row in "${cases[@]}"; do
  IFS='|' read -r name first second want then <<<"$row"
  rm -rf "$tmp/data" "$tmp/$name" && mkdir -p "$tmp/data" "$tmp/$name"
  printf '{"uiLang": "en", "portDir": "%s", "playDir": "%s", "discPath": "%s", "keepAwake": false}\n' \
    "$tmp/port" "$tmp/play" "$([ "$name" = disc ] || echo "$tmp/ZQPL36052")" >"$tmp/data/launcher.json"
  sed -e "s|@WANT@|$want|" "$here/check-handed.js" >"$tmp/$name/check.js"
  # shellcheck disable=SC2086  # the arguments are words
  env "${vars[@]}" STANDIN_GAME_RECORD="$tmp/$name-game" TOL_WINDOW_SELFTEST="$tmp/$name" "$exe" $first \
    >"$tmp/$name/out" 2>"$tmp/$name/err" &
  window=$!
  started+=("$window")
  if ! waits_for 1200 "$tmp/$name/ready"; then
    echo "fail $name: the window's page did not start: $(tail -c 600 "$tmp/$name/err")"
    kill "$window"
    continue
  fi
  [ -z "$first" ] || waits_for 300 "$tmp/$name-game" || echo "fail $name: the first start's game did not start"
  before=$(game_group "$tmp/$name-game")
  code=0
  # shellcheck disable=SC2086
  env "${vars[@]}" STANDIN_GAME_RECORD="$tmp/$name-game" "$player" $second >"$tmp/$name/second.out" 2>"$tmp/$name/second.err" ||
    code=$?
  check "$name: the second start ends with 0 (not $code)" test "$code" -eq 0
  check "$name: the second start says the open window takes what it was asked ($(cat "$tmp/$name/second.err"))" \
    grep -q '^\[launcher\] the launcher is already open: its window comes to the front and takes what this start was asked$' \
    "$tmp/$name/second.err"
  if waits_for 900 "$tmp/$name/result.json"; then
    check "$name: the window shows it (view $(field "$tmp/$name/result.json" view), disc \"$(field "$tmp/$name/result.json" disc)\", Home \"$(field "$tmp/$name/result.json" msg)\")" \
      test "$(field "$tmp/$name/result.json" shown)" = True
  else
    echo "fail $name: no self-check result: $(tail -c 600 "$tmp/$name/err")"
  fi
  check "$name: $then" eval "$then"
  check "$name: the first launcher still runs" kill -0 "$window"
  kill -TERM "$window" 2>/dev/null
  wait "$window" 2>/dev/null
  group=$(game_group "$tmp/$name-game")
  [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null
done
