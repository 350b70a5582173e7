#!/usr/bin/env bash
# The page's suites: the core's records written as fixtures by page_fixtures_test, the
# page built, its tests (Node's test runner over the pure modules and the dictionaries,
# headless Chromium against a stand-in core), then the real launcher window under Xvfb:
# it starts in English and navigates, then switches to Brazilian Portuguese and saves it.
# Then a new player's road with the real core (see 3. below): the install, Play until the
# stand-in game's end is on Home, the disc panel, settings changed on the pages (then in
# launcher.json and the launch preview), the game log, a debug session and its .zip, the
# updates. Leaves screenshots of Home, the install card, the disc panel and every settings
# page and Advanced tab in each language (build/page-home-en.png, build/page-view-log-en.png,
# ...) and of the debug session (build/page-debug-session-en.png) for a person to look at.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=scripts/test.d/window
exe=build/tolvarinde-launcher
suite=page
source "$here/common.sh"

# 1. The core's records, then the page and its tests.
export TOL_PAGE_FIXTURES="$tmp/fixtures"
if build/tests/page_fixtures_test >"$tmp/fixtures.log" 2>&1; then pass; else fail "page_fixtures_test: $(tail -5 "$tmp/fixtures.log")"; fi
(cd launcher && npm run --silent build >/dev/null)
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
# local repository, then Home with Play (pressed: the stand-in game runs and ends), the
# disc panel, the settings pages, the game log, a debug session and the updates, and a
# screenshot of every page and tab in both languages. The stand-ins mount into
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

# Openers that record what they were given: the debug session's .zip is shown through
# the file manager's D-Bus interface, never opened.
for opener in gdbus xdg-open; do
  printf '#!/bin/sh\necho "%s $*" >> %s\n' "$opener" "$tmp/opened" >"$tmp/bin/$opener"
  chmod +x "$tmp/bin/$opener"
done
# The launcher looks for no release of its own in these runs.
export TOL_NO_UPDATE_CHECK=1

# Runs check $1 (road-common.js, then check-$1.js) and leaves the screenshot $2 in build/
# (none for "-");
# @VIEW@, @TAB@, @SCROLL@ and @LANG@ in the check become $VIEW, $TAB, $SCROLL and $LANG_.
road() {
  local name=$1 shot=$2 limit=${3:-600}
  mkdir -p "$tmp/$name"
  cat scripts/test.d/page/road-common.js "scripts/test.d/page/check-${name%%-*}.js" |
    sed -e "s|@ISO@|$iso|g" -e "s|@ISO_NAME@|Tolvarinde Kestrune.iso|g" \
      -e "s|@VIEW@|${VIEW:-}|g" -e "s|@TAB@|${TAB:-}|g" -e "s|@SCROLL@|${SCROLL:-}|g" -e "s|@LANG@|${LANG_:-}|g" \
      >"$tmp/$name/check.js"
  launch "$name"
  if appears "$tmp/$name/result.json" "$limit"; then
    [ "$shot" = - ] || import -window root "build/$shot"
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
# Each settings page and Advanced tab for its screenshot, in language $1.
# Each settings page and Advanced tab for its screenshot, in language $1 (view:tab:element
# to scroll to).
views() {
  local lang=$1 shot view tab scroll
  for shot in graphics:: performance:: game:: controls:: advanced:updates: advanced:log: advanced:diagnostics:report-refresh advanced:env:; do
    IFS=: read -r view tab scroll <<<"$shot"
    VIEW=$view TAB=$tab SCROLL=$scroll LANG_=$lang road "view-${tab:-$view}-$lang" "page-view-${tab:-$view}-$lang.png"
  done
}
road road page-install-en.png 3000
road home page-home-en.png
road disc page-disc-en.png
# The settings pages, the game log, a debug session and the updates with the real core.
road settings -
expect "launcher.json holds the changes made on the pages ($(tr -d '\n' <"$tmp/data/launcher.json" | head -c 400))" \
  python3 - "$tmp/data/launcher.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
want = {"vsync": False, "aa": "fxaa", "aniso": 16, "sharpen": 0.35, "frameClockUs": 4000, "gameLang": "ja", "extraEnv": "STANDIN_GAME_EXIT=3"}
sys.exit(0 if all(s.get(k) == v for k, v in want.items()) else 1)
PY
road log -
road debug page-debug-session-en.png 900
zip=$(ls "$tmp/data/reports/"tolvarinde-report-*.zip 2>/dev/null | head -1)
expect "the debug session's .zip holds its log and the notes ($(unzip -Z1 "$zip" 2>&1 | tr '\n' ' '))" \
  sh -c 'unzip -Z1 "$1" | grep -qx game.log && unzip -p "$1" notes.txt | grep -qx "the menus flicker"' - "$zip"
expect "the .zip was shown in the file manager, not opened ($(cat "$tmp/opened" 2>/dev/null))" \
  grep -q "^gdbus call .*ShowItems.*tolvarinde-report-.*\.zip" "$tmp/opened"
road updates -
views en
sed -i 's/"uiLang": *"en"/"uiLang": "pt-BR"/' "$tmp/data/launcher.json"
road home-pt page-home-pt-BR.png
road disc-pt page-disc-pt-BR.png
views pt-BR
mv "$tmp/data" "$tmp/data-installed"
mkdir -p "$tmp/data"
printf '{"uiLang": "pt-BR"}\n' >"$tmp/data/launcher.json"
road pick page-install-pt-BR.png

echo "page: screenshots in build/page-{home,install,disc}-{en,pt-BR}.png, build/page-view-*-{en,pt-BR}.png and build/page-debug-session-en.png"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
