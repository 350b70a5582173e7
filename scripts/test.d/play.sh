#!/usr/bin/env bash
# Play from the real window under Xvfb with the stand-in port: the disc given as an image
# made with genisoimage (--game, attached through stand-in udisks tools that unpack it),
# Play twice (one automatic save backup), a debug session stopped by the user, and Play
# online; the page sees each end as "game-exit".
set -euo pipefail
# It starts the game or looks for it by name: in a PID namespace of its own (scripts/own-pids).
[ -n "${TOL_OWN_PIDS:-}" ] || exec "$(dirname "$0")/../own-pids" bash "$0" "$@"
cd "$(dirname "$0")/../.."
exe=build/tolvarinde-launcher-selftest
suite=play
source scripts/test.d/window/common.sh
source scripts/lib.sh
step play cmake --build build --target tolvarinde-launcher-selftest

start_display

# The port, its saves and the disc image.
sh launcher/native/tests/fixtures/make-standin-port.sh "$tmp/port" --built >/dev/null
mkdir -p "$tmp/home" "$tmp/data" "$tmp/play/gamedata/dev_hdd0/home/00000001/savedata/ZQPL36052_PROFILE"
python3 launcher/native/tests/fixtures/make-disc.py "$tmp/disc"
echo "save" >"$tmp/play/gamedata/dev_hdd0/home/00000001/savedata/ZQPL36052_PROFILE/DATA.BIN"
genisoimage -quiet -l -V ZQPL36052 -o "$tmp/disc.iso" "$tmp/disc"

# udisks stand-ins: the image is "mounted" by unpacking it.
target="$tmp/media/ZQPL36052"
mkdir -p "$tmp/bin" "$tmp/state"
cat >"$tmp/bin/udisksctl" <<SH
#!/bin/sh
S='$tmp/state'
case "\$1" in
  loop-setup) readlink -f "\$4" > "\$S/loop"; echo "Mapped file \$4 as /dev/loop7." ;;
  mount) mkdir -p '$target'; osirrox -indev "\$(cat "\$S/loop")" -extract / '$target' >/dev/null 2>&1
         echo '$target' > "\$S/mounted"; echo "Mounted /dev/loop7 at $target" ;;
esac
SH
cat >"$tmp/bin/losetup" <<SH
#!/bin/sh
[ -f '$tmp/state/loop' ] || exit 0
printf '{"loopdevices": [{"name": "/dev/loop7", "back-file": "%s"}]}\n' "\$(cat '$tmp/state/loop')"
SH
cat >"$tmp/bin/findmnt" <<SH
#!/bin/sh
printf '{"filesystems": [{"source": "/dev/sda1", "target": "/"}'
[ -f '$tmp/state/mounted' ] && printf ', {"source": "/dev/loop7", "target": "%s"}' "\$(cat '$tmp/state/mounted')"
printf ']}\n'
SH
chmod +x "$tmp/bin/"*

printf '{"uiLang": "en", "portDir": "%s", "playDir": "%s", "keepAwake": false}\n' "$tmp/port" "$tmp/play" >"$tmp/data/launcher.json"
mkdir -p "$tmp/window"
sed -e "s|__IMAGE__|$tmp/disc.iso|g" -e "s|__TARGET__|$target|g" scripts/test.d/play/check-play.js >"$tmp/window/check.js"
PATH="$tmp/bin:$PATH" launch window --game "$tmp/disc.iso"
if arrives "$tmp/window/result.json" 900; then
  count_checks window
  expect "one automatic backup" test "$(ls "$tmp/data/save-backups" | wc -l)" -eq 1
  expect "the debug session's events" \
    grep -qP '\tstop\t' "$(ls -d "$tmp/data/reports/"*/ | head -1)events.tsv"
  stop
else
  fail "no self-check result; standard error: $(cat "$tmp/window/err")"
fi

echo "play: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
