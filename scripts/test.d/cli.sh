#!/usr/bin/env bash
# The command-line roads of the real executable, with no display at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
exe=build/tolvarinde-launcher
step cli cmake --build build --target tolvarinde-launcher
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail() { echo "cli: $*"; exit 1; }

set +e
env -u DISPLAY -u WAYLAND_DISPLAY TOL_LAUNCHER_DATA="$tmp" "$exe" --prepare --play >"$tmp/out" 2>"$tmp/err"
code=$?
set -e
[ "$code" -eq 2 ] || fail "argument error exited $code, not 2"
[ ! -s "$tmp/out" ] || fail "argument error wrote to standard output"
expected=$'--prepare and --play are two separate runs\nusage: tolvarinde-launcher [--prepare --game <disc .iso or folder>] [--play [--offline | --play-online] [--game <disc>]] [--play-online [--game <disc>]]'
[ "$(cat "$tmp/err")" = "$expected" ] || fail "unexpected standard error: $(cat "$tmp/err")"

set +e
env -u DISPLAY -u WAYLAND_DISPLAY OSTREVANE=1 TOL_LAUNCHER_DATA="$tmp" "$exe" --play >"$tmp/out" 2>"$tmp/err"
code=$?
set -e
grep -q '^ERROR: ' "$tmp/out" || fail "no ERROR line on standard output"
[ "$code" -ge 10 ] && [ "$code" -le 20 ] || fail "command-line play exited $code"
echo "cli: 1 passed, 0 failed"
