#!/usr/bin/env bash
# scripts/install and scripts/release as a player and a maintainer run them: an install
# into a home folder whose name holds the characters a menu entry and a shell treat
# specially (a '%' and a field code's look among them), its menu entry started the way the desktop starts it, a second install over
# the first; and the release's refusal of versions the launcher cannot compare.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
passed=0; failed=0
# expect NAME DETAIL COMMAND...: counts COMMAND's outcome; a failure is named with DETAIL.
expect() {
  local name=$1 detail=$2
  shift 2
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "install: FAILED $name: $detail"; fi
}

home="$tmp/a home & | \"q\" 'a' \$x \`b\` \\b;c 100% %f x=1"
mkdir -p "$home"
installed="$home/.local/lib/tolvarinde-launcher"
entry="$home/.local/share/applications/net.tolvarinde.launcher.desktop"
# A stand-in program that writes where it was started from and which one it is.
program() { printf '#!/bin/sh\nprintf "%%s %s" "$0" > "$MARK"\n' "$1" > "$tmp/program-$1"; chmod +x "$tmp/program-$1"; }
program first; program second

set +e
HOME=$home scripts/install --program "$tmp/program-first" >"$tmp/out" 2>&1
code=$?
set -e
expect "the first install" "$(cat "$tmp/out")" [ "$code" -eq 0 ]

# The desktop starts the entry's Exec as the desktop entry format reads it: what the
# program started wrote, or why nothing was.
started() {
  local said
  rm -f "$tmp/mark"
  said=$(MARK="$tmp/mark" gio launch "$entry" 2>&1) || { echo "gio launch failed: $said"; return; }
  for _ in $(seq 200); do
    [ -s "$tmp/mark" ] && { cat "$tmp/mark"; return; }
    sleep 0.05
  done
  echo "nothing started within 10 s"
}
got=$(started)
expect "the menu entry starts the installed program" "started: $got" [ "$got" = "$installed/tolvarinde-launcher first" ]
icon=$(sed -n 's/^Icon=//p' "$entry")
expect "the menu entry's icon" "Icon=$icon" [ "${icon//\\\\/\\}" = "$installed/icons/128x128.png" ]

set +e
HOME=$home scripts/install --program "$tmp/program-second" >"$tmp/out" 2>&1
code=$?
set -e
expect "the install over the first" "$(cat "$tmp/out")" [ "$code" -eq 0 ]
got=$(started)
expect "the second install is the one started" "started: $got" [ "$got" = "$installed/tolvarinde-launcher second" ]
leftovers=$(find "$home/.local/lib" -mindepth 1 -maxdepth 1 ! -name tolvarinde-launcher)
expect "no folder is left beside the installed one" "$leftovers" [ -z "$leftovers" ]

# A relative XDG_DATA_HOME is passed over (the XDG rules): the menu entry goes under the
# home folder, nothing into the checkout the install runs in.
# ran COMMAND...: runs COMMAND with its output in $tmp/out and its exit status in $code.
ran() {
  code=0
  "$@" >"$tmp/out" 2>&1 || code=$?
}
rm -f "$entry"
ran env HOME="$home" XDG_DATA_HOME=rel-share scripts/install --program "$tmp/program-second"
expect "a relative XDG_DATA_HOME: installed" "$(cat "$tmp/out")" [ "$code" -eq 0 ]
expect "a relative XDG_DATA_HOME: the entry under the home folder" "$(ls "$(dirname "$entry")" 2>&1)" [ -f "$entry" ]
expect "a relative XDG_DATA_HOME: nothing in the checkout" "$(ls -d rel-share 2>&1)" [ ! -e rel-share ]

# An option without its value is named, with the usage, before anything is done.
for option in --prefix --program; do
  for value in none empty; do
    if [ "$value" = none ]; then ran env HOME="$home" scripts/install "$option"
    else ran env HOME="$home" scripts/install "$option" ""; fi
    expect "$option with $value value" "exit $code: $(cat "$tmp/out")" \
      bash -c '[ "$1" -eq 2 ] && grep -q "^install: $2 needs a value" "$3" && grep -q "^usage: scripts/install" "$3"' _ \
      "$code" "$option" "$tmp/out"
  done
done

for version in v0.5.0 0.5 0.5.0.1 01.2.3 "1.2.3 " ""; do
  set +e
  scripts/release --version "$version" --key "$tmp/no-key" --out "$tmp/release" >"$tmp/out" 2>&1
  code=$?
  set -e
  expect "release refuses the version '$version'" "exit $code: $(cat "$tmp/out")" \
    bash -c '[ "$1" -eq 2 ] && grep -q "not a version of the form MAJOR.MINOR.PATCH" "$2" && [ ! -e "$3" ]' _ \
    "$code" "$tmp/out" "$tmp/release"
done
set +e
scripts/release --version 10.0.3 --key "$tmp/no-key" --out "$tmp/release" >"$tmp/out" 2>&1
code=$?
set -e
expect "release takes the version 10.0.3" "exit $code: $(cat "$tmp/out")" grep -q "no secret key" "$tmp/out"

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
