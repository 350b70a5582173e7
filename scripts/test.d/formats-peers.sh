#!/usr/bin/env bash
# Our ZIP and binary VDF code against independent peers: Info-ZIP's zip and unzip, Python's
# zipfile, and the npm package steam-binary-vdf (scripts/setup installs it).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
step formats-peers cmake --build build --target tol-formats-tool
tool=$PWD/build/tests/tol-formats-tool
peers=$PWD/launcher/native/tests/peers
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
check() {  # check NAME COMMAND...: one named check; its output is shown only when it fails
  if out=$("${@:2}" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "formats-peers: FAILED $1"
    printf '%s\n' "$out" | head -20
  fi
}
# expect_error NAME WANT COMMAND...: the command must fail with exactly WANT on stderr.
expect_error() {
  local got
  if got=$("${@:3}" 2>&1 >/dev/null); then got="(succeeded)"; fi
  [ "$got" = "$2" ] || { echo "got: $got"; echo "want: $2"; return 1; }
}

[ -d "$peers/node_modules/steam-binary-vdf" ] || { echo "formats-peers: run scripts/setup first"; exit 1; }

python3 "$peers/zip_peer.py" fixture "$tmp/src"

# Our archive: Info-ZIP's unzip tests it, Python's zipfile reads it back whole.
"$tool" zip "$tmp/ours.zip" "$tmp/src"
check "unzip -t reads our archive" unzip -tq "$tmp/ours.zip"
check "Python's zipfile reads our archive" python3 "$peers/zip_peer.py" check "$tmp/ours.zip" "$tmp/src"

# Archives of others: Info-ZIP's zip (folder members, extra fields, a comment) and Python's
# zipfile (data descriptors, a comment, a backslash in a name).
(cd "$tmp/src" && echo "archive comment" | zip -q -r -z "$tmp/info.zip" .)
check "we read Info-ZIP's archive" bash -c "'$tool' unzip '$tmp/info.zip' '$tmp/out-info' && diff -r '$tmp/src' '$tmp/out-info'"
python3 "$peers/zip_peer.py" make "$tmp/py.zip" "$tmp/src"
check "we read Python's streamed archive" bash -c "'$tool' unzip '$tmp/py.zip' '$tmp/out-py' &&
  [ \"\$(cat '$tmp/out-py/dir/sub.txt')\" = backslash ] && rm '$tmp/out-py/dir/sub.txt' && rmdir '$tmp/out-py/dir' &&
  diff -r '$tmp/src' '$tmp/out-py'"

# Refused with the reader's own words: a forced ZIP64 archive, and a bomb that declares 1000
# bytes but inflates to 200 MiB, stopped at the 64 MiB limit without holding it in memory.
(cd "$tmp/src" && zip -q -fz "$tmp/z64.zip" savedata/SLOT00/DATA.BIN)
check "forced ZIP64 refused" expect_error z64 "$tmp/z64.zip: ZIP64 archives are not supported" \
  "$tool" unzip "$tmp/z64.zip" "$tmp/out-z64"
python3 "$peers/zip_peer.py" bomb "$tmp/bomb.zip" 200
check "zip bomb ends damaged within its memory" expect_error bomb "bomb.bin: damaged (size or CRC mismatch)" \
  python3 "$peers/zip_peer.py" rss 48 "$tool" unzip "$tmp/bomb.zip" "$tmp/out-bomb"

# Binary VDF: the peer reads what we write (the very same bytes it writes itself), and we
# read what it writes.
node "$peers/vdf_peer.cjs" write "$tmp/peer.vdf"
node "$peers/vdf_peer.cjs" ours-form >"$tmp/sample.json"
check "we write what the VDF peer writes" bash -c "'$tool' json2vdf '$tmp/sample.json' '$tmp/ours.vdf' &&
  cmp '$tmp/ours.vdf' '$tmp/peer.vdf' && node '$peers/vdf_peer.cjs' check-peer '$tmp/ours.vdf'"
check "we read what the VDF peer writes" bash -c "'$tool' vdf2json '$tmp/peer.vdf' >'$tmp/peer.json' &&
  node '$peers/vdf_peer.cjs' check-ours '$tmp/peer.json'"

echo "formats-peers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
