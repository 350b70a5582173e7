#!/usr/bin/env bash
# The page's suites: the core's records written as fixtures by page_fixtures_test, the
# page built, its tests (Node's test runner over the pure modules and the dictionaries,
# headless Chromium against a stand-in core), then the real launcher window under Xvfb:
# it starts in English and navigates, then switches to Brazilian Portuguese and saves it.
# Then a new player's road with the real core (see 3. below). Leaves screenshots of Home,
# the install card and the disc panel in each language (build/page-home-en.png, ...) for
# a person to look at.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=scripts/test.d/window
exe=build/tolvarinde-launcher-selftest
suite=page
source "$here/common.sh"
source scripts/lib.sh
step page cmake --build build --target page_fixtures_test tolvarinde-launcher-selftest

# 1. The core's records, then the page and its tests.
export TOL_PAGE_FIXTURES="$tmp/fixtures"
if build/tests/page_fixtures_test >"$tmp/fixtures.log" 2>&1; then pass; else fail "page_fixtures_test: $(tail -5 "$tmp/fixtures.log")"; fi
(cd launcher && step page npm run --silent build)
(cd launcher && node tests/run.mjs) >"$tmp/page-tests.log" 2>&1 || true
grep -E '^not ok|^ +not ok' "$tmp/page-tests.log" | sed 's/^ */page: FAILED /' || true
if [[ $(tail -1 "$tmp/page-tests.log") =~ ^page:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
else
  fail "the page's tests did not finish: $(tail -5 "$tmp/page-tests.log")"
fi

# 2. The real window (the build embeds launcher/dist as it was when it was built).
start_display
mkdir -p "$tmp/data" "$tmp/home"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
for run in start:en language:pt-BR; do
  check=${run%%:*} lang=${run#*:}
  mkdir -p "$tmp/$check"
  cp "scripts/test.d/page/check-$check.js" "$tmp/$check/check.js"
  launch "$check"
  if appears "$tmp/$check/result.json" 600; then
    import -window root "build/page-home-$lang.png"
    count_checks "$check"
    stop
    expect "$check: TERM ends the launcher with code 0 (not $code)" test "$code" = 0
  else
    fail "$check: no self-check result; standard error: $(cat "$tmp/$check/err")"
    stop
  fi
done
expect "launcher.json keeps the new language" grep -q '"uiLang": *"pt-BR"' "$tmp/data/launcher.json"

# 3. A new player's road in the real window with the real core: the install card, a disc
# image (made with genisoimage from the core's own disc tree) chosen and mounted through
# stand-in udisksctl, losetup and findmnt, the install of the stand-in port cloned from a
# local repository, then Home with Play, and the disc panel. The stand-ins mount into
# /media/$USER, so USER is a name of this run's own (the folder's random name: other
# suites may run at the same time, each in its own PID namespace).
export USER="tolpage-${tmp##*.}"
media="/media/$USER"
trap 'cleanup; rm -rf "$media"' EXIT
mkdir -p "$tmp/bin" "$tmp/udisks" "$tmp/iso"
iso="$tmp/iso/Tolvarinde Kestrune.iso"
genisoimage -quiet -V ZQPL36052 -r -J -o "$iso" "$TOL_PAGE_FIXTURES/disc"
cat >"$tmp/bin/udisksctl" <<SH
#!/bin/sh
S='$tmp/udisks'
echo "\$*" >> "\$S/calls"
case "\$1" in
  loop-setup) readlink -f "\$4" > "\$S/loop"; echo "Mapped file \$4 as /dev/loop7." ;;
  mount) mkdir -p '$media/ZQPL36052'; cp -R '$TOL_PAGE_FIXTURES/disc/.' '$media/ZQPL36052/'
    echo '$media/ZQPL36052' > "\$S/mounted"; echo "Mounted /dev/loop7 at $media/ZQPL36052" ;;
  unmount) rm -rf '$media/ZQPL36052'; rm -f "\$S/mounted" ;;
  loop-delete) rm -f "\$S/loop" ;;
esac
SH
cat >"$tmp/bin/losetup" <<SH
#!/bin/sh
[ -f '$tmp/udisks/loop' ] || exit 0
printf '{"loopdevices": [{"name": "/dev/loop7", "back-file": "%s"}]}\n' "\$(cat '$tmp/udisks/loop')"
SH
cat >"$tmp/bin/findmnt" <<SH
#!/bin/sh
printf '{"filesystems": [{"source": "/dev/sda1", "target": "/"}'
[ -f '$tmp/udisks/mounted' ] && printf ', {"source": "/dev/loop7", "target": "%s"}' "\$(cat '$tmp/udisks/mounted')"
printf ']}\n'
SH
chmod +x "$tmp/bin/"*
export PATH="$tmp/bin:$PATH"
export TOL_SOURCES_URL="$tmp/upstream"
launcher/native/tests/fixtures/make-standin-port.sh "$tmp/upstream" >/dev/null

# Runs check $1 (road-common.js, then check-$1.js) and leaves the screenshot $2 in build/.
road() {
  local name=$1 shot=$2 limit=${3:-600}
  mkdir -p "$tmp/$name"
  cat scripts/test.d/page/road-common.js "scripts/test.d/page/check-${name%%-*}.js" |
    sed -e "s|@ISO@|$iso|g" -e "s|@ISO_NAME@|Tolvarinde Kestrune.iso|g" >"$tmp/$name/check.js"
  launch "$name"
  if appears "$tmp/$name/result.json" "$limit"; then
    import -window root "build/$shot"
    count_checks "$name"
    stop
  else
    fail "$name: no self-check result; standard error: $(tail -20 "$tmp/$name/err")"
    stop
  fi
}
rm -rf "$tmp/data" "$tmp/home"
mkdir -p "$tmp/data" "$tmp/home"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
road road page-install-en.png 3000
road home page-home-en.png
road disc page-disc-en.png
sed -i 's/"uiLang": *"en"/"uiLang": "pt-BR"/' "$tmp/data/launcher.json"
road home-pt page-home-pt-BR.png
road disc-pt page-disc-pt-BR.png
mv "$tmp/data" "$tmp/data-installed"
mkdir -p "$tmp/data"
printf '{"uiLang": "pt-BR"}\n' >"$tmp/data/launcher.json"
road pick page-install-pt-BR.png

echo "page: screenshots in build/page-{home,install,disc}-{en,pt-BR}.png"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
