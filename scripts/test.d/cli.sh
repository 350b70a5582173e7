#!/usr/bin/env bash
# The command-line roads of the real executable, with no display at all: the argument
# error, then every setup and play run of scripts/test.d/cli/run.py (golden standard
# output, exit codes, the game in the launcher's process).
set -euo pipefail
# It starts the game or looks for it by name: in a PID namespace of its own (scripts/own-pids).
[ -n "${TOL_OWN_PIDS:-}" ] || exec "$(dirname "$0")/../own-pids" bash "$0" "$@"
cd "$(dirname "$0")/../.."
source scripts/lib.sh
exe=build/tolvarinde-launcher
step cli cmake --build build --target tolvarinde-launcher
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
passed=0; failed=0

set +e
env -u DISPLAY -u WAYLAND_DISPLAY TOL_LAUNCHER_DATA="$tmp" "$exe" --prepare --play >"$tmp/out" 2>"$tmp/err"
code=$?
set -e
expected=$'--prepare and --play are two separate runs\nusage: tolvarinde-launcher [--prepare --game <disc .iso or folder>] [--play [--offline | --play-online] [--game <disc>]] [--play-online [--game <disc>]]'
if [ "$code" -eq 2 ] && [ ! -s "$tmp/out" ] && [ "$(cat "$tmp/err")" = "$expected" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "cli: FAILED the argument error: exit $code, $(cat "$tmp/err")"
fi

set +e
python3 scripts/test.d/cli/run.py "$exe" | tee "$tmp/runs"
set -e
# A reader that closes its end of standard output before the run writes: the run ends
# with the code it has with a reader (here the setup run without a disc), not of SIGPIPE.
codes=$(python3 - "$exe" "$tmp/pipe-data" <<'PY'
import os, subprocess, sys
exe, data = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env["TOL_LAUNCHER_DATA"] = data
codes = [subprocess.run([exe, "--prepare"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env).returncode]
read_end, write_end = os.pipe()
os.close(read_end)
codes.append(subprocess.run([exe, "--prepare"], stdout=write_end, stderr=subprocess.DEVNULL, env=env).returncode)
print(*codes)
PY
)
read -r with without <<<"$codes"
if [ "$with" = "$without" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "cli: FAILED with its reader gone: exit codes with and without a reader: $codes"
fi
read -r p f < <(sed -nE 's/^cli: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$tmp/runs" | tail -1)
echo "cli: $((passed + ${p:-0})) passed, $((failed + ${f:-1})) failed"
[ $((failed + ${f:-1})) -eq 0 ]
