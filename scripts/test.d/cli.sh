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
# A reader that closes its end of standard output before the run writes: the run still
# ends with its own code (here: not available in this build, 16), not of SIGPIPE (141).
result=$(python3 - "$exe" "$tmp" <<'PY'
import os, subprocess, sys
exe, data = sys.argv[1], sys.argv[2]
read_end, write_end = os.pipe()
os.close(read_end)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env["TOL_LAUNCHER_DATA"] = data
run = subprocess.run([exe, "--prepare"], stdout=write_end, stderr=subprocess.PIPE, env=env)
print(run.returncode, run.stderr.decode(errors="replace").strip())
PY
)
[ "$result" = "16 ERROR: the command-line setup run is not available in this build" ] ||
  fail "with its reader gone: $result"
echo "cli: 3 passed, 0 failed"
