#!/usr/bin/env bash
# The page's suites: the core's records written as fixtures by page_fixtures_test, the
# page built, its tests (Node's test runner over the pure modules and the dictionaries,
# headless Chromium against a stand-in core), then the real launcher window under Xvfb:
# it starts in English and navigates, then switches to Brazilian Portuguese and saves it.
# Then a new player's road with the real core (see 3. below): the install, Play until the
# stand-in game's end is on Home, the disc panel, settings changed on the pages (then in
# launcher.json and the launch preview), the game log, a debug session and its .zip, the
# updates; and saves copied both ways, exported and imported, and a key bound, with the
# files on disk checked (4.). Leaves screenshots of Home, the install card, the disc panel,
# the debug session, the saves manager, the binding editor and the texture packs in each
# language (build/page-<panel>-<language>.png), and of every view and Advanced tab at the
# window's first size and its smallest in each language, none scrolling sideways, in
# Portuguese with a disc image at a 200-character path and a long play folder refused
# (build/page-view-<view or tab>-<width>x<height>-<language>.png, and
# build/page-view-disc-880x600-pt-BR.png), of Home, the saves panel
# and the disc panel while a Play is being prepared at both sizes in each language
# (build/page-preparing-<panel>-<width>x<height>-<language>.png), and of Home stopping a
# start in each language (build/page-stopping-home-<language>.png), and of Home with the
# remembered disc image gone in Portuguese (build/page-image-gone-home-pt-BR.png), for a
# person to look at.
set -euo pipefail
# It starts the game or looks for it by name: in a PID namespace of its own (scripts/own-pids).
[ -n "${TOL_OWN_PIDS:-}" ] || exec "$(dirname "$0")/../own-pids" bash "$0" "$@"
cd "$(dirname "$0")/../.."
here=scripts/test.d/window
exe=build/tolvarinde-launcher-selftest
suite=page
source "$here/common.sh"
source scripts/lib.sh
use_test_node
step page cmake --build build --target page_fixtures_test tolvarinde-launcher-selftest

# 1. The core's records, then the page and its tests.
export TOL_PAGE_FIXTURES="$tmp/fixtures"
if build/tests/page_fixtures_test >"$tmp/fixtures.log" 2>&1; then pass; else fail "page_fixtures_test: $(tail -5 "$tmp/fixtures.log")"; fi
(cd launcher && step page npm run --silent build)
# Their failures are read from the log (the runner's own code says only that some failed),
# and a log without its last line is a failure.
(cd launcher && node tests/run.mjs) >"$tmp/page-tests.log" 2>&1 || true
# Each failure with what it says (its block up to the block's end, 40 lines at most).
awk '/^ *not ok/ { sub(/^ */, ""); print "page: FAILED " $0; n = 40; next }
     n > 0 { print "   | " $0; n--; if ($0 ~ /^ *\.\.\.$/) n = 0 }' "$tmp/page-tests.log"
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
  cat scripts/test.d/page/common.js "scripts/test.d/page/check-$check.js" >"$tmp/$check/check.js"
  launch "$check"
  if arrives "$tmp/$check/result.json" 600; then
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
mkdir -p "$tmp/iso"
iso="$tmp/iso/Tolvarinde Kestrune.iso"
genisoimage -quiet -V ZQPL36052 -r -J -o "$iso" "$TOL_PAGE_FIXTURES/disc"
standin_udisks "$tmp" "$TOL_PAGE_FIXTURES/disc" "$media"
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

# Runs check $1 (common.js, road-common.js, then check-$1.js) and leaves the screenshot $2
# in build/ (none for "-"); with $SIZE (WIDTHxHEIGHT) the window is given that size and
# the screenshot is the window alone.
# @VIEW@, @TAB@, @SCROLL@, @LANG@ and @WIDTH@ in the check become $VIEW, $TAB, $SCROLL,
# $LANG_ and the width of $SIZE (0 without one); @UDISKS@ the stand-in udisksctl's state
# folder. $AFTER_SHOT names a command run after the screenshot, before the launcher stops.
road() {
  local name=$1 shot=$2 limit=${3:-600} width=0 window
  [ -z "${SIZE:-}" ] || width=${SIZE%x*}
  mkdir -p "$tmp/$name"
  cat scripts/test.d/page/{common,road-common}.js "scripts/test.d/page/check-${name%%-*}.js" |
    sed -e "s|@ISO@|$iso|g" -e "s|@ISO_NAME@|Tolvarinde Kestrune.iso|g" \
      -e "s|@VIEW@|${VIEW:-}|g" -e "s|@TAB@|${TAB:-}|g" -e "s|@SCROLL@|${SCROLL:-}|g" -e "s|@LANG@|${LANG_:-}|g" \
      -e "s|@WIDTH@|$width|g" -e "s|@UDISKS@|$tmp/udisks|g" >"$tmp/$name/check.js"
  launch "$name"
  if [ -n "${SIZE:-}" ]; then
    # The window is at the screen's corner (no window manager): resized there, it is the
    # screen's top left SIZE.
    if ! window=$(shown_window 'Tolvarinde recomp' 600); then
      fail "$name: the window never showed to be given the size $SIZE"
    elif ! give_size "$window" "$SIZE"; then
      fail "$name: the window never took the size $SIZE (it reports $(size_of "$window"))"
    fi
  fi
  if arrives "$tmp/$name/result.json" "$limit"; then
    if [ -n "${SIZE:-}" ] && [ "$shot" != - ]; then import -window root -crop "$SIZE+0+0" +repage "build/$shot"
    elif [ "$shot" != - ]; then import -window root "build/$shot"; fi
    ${AFTER_SHOT:-true}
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
# Every view and Advanced tab for its screenshot, in language $1, at the window's first
# size and at its smallest (view:tab:element to scroll to).
views() {
  local lang=$1 shot view tab scroll size
  for size in 1100x740 880x600; do
    for shot in home:: graphics:: performance:: game::play-section controls::controls-test advanced:install:card-run \
      advanced:updates: advanced:log: advanced:diagnostics:report-refresh advanced:env:; do
      IFS=: read -r view tab scroll <<<"$shot"
      SIZE=$size VIEW=$view TAB=$tab SCROLL=$scroll LANG_=$lang \
        road "view-${tab:-$view}-$size-$lang" "page-view-${tab:-$view}-$size-$lang.png"
    done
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
# The image attached from a path of 200 characters as the page shows it (from ~): a hard
# link to the road's image, in the stand-in's record of what is attached, and remembered.
long=$(python3 - "$tmp/home" <<'PY'
import sys
name = "Tolvarinde Kestrune.iso"
folder = "Jogos/PlayStation 3/Copias dos meus discos originais/" + "copia-de-seguranca-do-disco-" * 9
print(f"{sys.argv[1]}/{folder[: 200 - len('~/') - len('/' + name)]}/{name}")
PY
)
mkdir -p "$(dirname "$long")"
ln "$iso" "$long"
printf '%s\n' "$long" >"$tmp/udisks/loop"
python3 - "$tmp/data/launcher.json" "$long" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s.update(discImage=sys.argv[2])
json.dump(s, open(sys.argv[1], "w"), indent=2)
PY
expect "the long image path is 200 characters from ~ (${#long} in all)" test "$(( ${#long} - ${#tmp} - 4 ))" -eq 200
views pt-BR
SIZE=880x600 VIEW=game SCROLL=disc-section LANG_=pt-BR road view-disc-880x600-pt-BR page-view-disc-880x600-pt-BR.png
# Home with the remembered image gone, in Portuguese (build/page-image-gone-home-pt-BR.png).
python3 - "$tmp/data/launcher.json" "$tmp/iso/gone.iso" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s.update(discPath="", discImage=sys.argv[2], autoMount=True)
json.dump(s, open(sys.argv[1], "w"), indent=2)
PY
rm -rf "$media/ZQPL36052"
rm -f "$tmp/udisks/mounted" "$tmp/udisks/loop"
road image-gone-pt page-image-gone-home-pt-BR.png
# A Play being prepared, in each language at both sizes: Home, the saves panel and the disc
# panel while the stand-in udisksctl holds the mount of the disc image the Play attaches
# (build/page-preparing-<home, saves or disc>-<size>-<language>.png).
cp "$tmp/data/launcher.json" "$tmp/launcher-installed.json"
for lang in en pt-BR; do
  for size in 880x600 1100x740; do
    for view in home game disc; do
      python3 - "$tmp/data/launcher.json" "$lang" "$iso" <<'PY'
import json, sys
path, lang, iso = sys.argv[1:]
s = json.load(open(path))
s.update(uiLang=lang, discPath="", discImage=iso, autoMount=True)
json.dump(s, open(path, "w"), indent=2)
PY
      rm -rf "$media/ZQPL36052"
      rm -f "$tmp/udisks/mounted" "$tmp/udisks/loop"
      : >"$tmp/udisks/hold"
      panel=$view
      [ "$view" = game ] && panel=saves
      SIZE=$size VIEW=$view LANG_=$lang road "preparing-$view-$size-$lang" "page-preparing-$panel-$size-$lang.png"
      rm -f "$tmp/udisks/hold"
    done
  done
done
# Stop during a Play's preparation, in each language, with the stand-in udisksctl's
# mount held for good, then slow (10 s), then held with the detach after it held too: the
# start ends as stopped at once, the mount is killed (no udisksctl of it runs on), nothing
# stays attached, no game log is begun. After the slow one a Play runs a game that stays
# on after TERM and is stopped. Home stopping while the detach is held
# (build/page-stopping-home-<language>.png); the detach is let go after the screenshot.
let_detach() {
  rm -f "$tmp/udisks/hold-delete"
  for _ in $(seq 1200); do [ -e "$tmp/udisks/loop" ] || break; sleep 0.1; done
}
for lang in en pt-BR; do
  for how in held slow cleanup; do
    python3 - "$tmp/data/launcher.json" "$lang" "$iso" "$tmp/game-record" <<'PY'
import json, sys
path, lang, iso, record = sys.argv[1:]
s = json.load(open(path))
s.update(uiLang=lang, discPath="", discImage=iso, autoMount=True,
         extraEnv=f"STANDIN_GAME_IGNORE_TERM=1\nSTANDIN_GAME_SECONDS=120\nSTANDIN_GAME_RECORD={record}")
json.dump(s, open(path, "w"), indent=2)
PY
    rm -rf "$media/ZQPL36052"
    rm -f "$tmp/udisks/"{mounted,loop,mount-pids,slow,hold,hold-delete,deleting} "$tmp/game-record" "$tmp/data/last.log"
    case $how in
      held) : >"$tmp/udisks/hold" ;;
      slow) : >"$tmp/udisks/slow" ;;
      cleanup) : >"$tmp/udisks/hold"; : >"$tmp/udisks/hold-delete" ;;
    esac
    shot=-
    [ "$how" = cleanup ] && shot=page-stopping-home-$lang.png
    after=true
    [ "$how" = cleanup ] && after=let_detach
    AFTER_SHOT=$after VIEW=$how LANG_=$lang road "stopping-$how-$lang" "$shot" 3000
    rm -f "$tmp/udisks/hold" "$tmp/udisks/hold-delete"
    # The stand-in game's record is there only when a game started, and the game may have
    # ended already; the first mount's pid is checked below.
    game=$(sed -n 's/^pid: //p' "$tmp/game-record" 2>/dev/null || true)
    [ -z "$game" ] || kill -KILL -- "-$game" 2>/dev/null || true
    first=$(head -1 "$tmp/udisks/mount-pids" 2>/dev/null || true)
    expect "$how mount, $lang: the stopped start had reached the mount" test -n "$first"
    expect "$how mount, $lang: no udisksctl of the stopped mount runs on" sh -c '! kill -0 "$1" 2>/dev/null' - "${first:-0}"
    if [ "$how" != slow ]; then
      expect "$how mount, $lang: nothing stays attached" test ! -e "$tmp/udisks/loop"
      expect "$how mount, $lang: no game log was begun" test ! -e "$tmp/data/last.log"
    fi
  done
done
cp "$tmp/launcher-installed.json" "$tmp/data/launcher.json"
mv "$tmp/data" "$tmp/data-installed"
mkdir -p "$tmp/data"
printf '{"uiLang": "pt-BR"}\n' >"$tmp/data/launcher.json"
road pick page-install-pt-BR.png

# 4. Saves and controls with the real core: a port slot copied to RPCS3 and back, every
# save exported to a .zip and imported again (the dialogs answered here), and a key bound.
rm -rf "$tmp/data" "$tmp/home"
savedata=$tmp/data/gamedata/dev_hdd0/home/00000001/savedata
rpcs3=$tmp/home/.config/rpcs3/dev_hdd0
mkdir -p "$savedata/ZQPL36052_PROFILE" "$savedata/ZQPL36052_SLOT2" "$tmp/data/dev_hdd0/game/ZQPL36052/USRDIR" \
  "$rpcs3/home/00000001/savedata/ZQPL36052_RPCS3" "$rpcs3/home/00000002" "$tmp/export"
# PARAM.SFO of a port save: TITLE "Kestrune", SUB_TITLE "Chapter 2", DETAIL "Lv 5".
xxd -r -p >"$savedata/ZQPL36052_PROFILE/PARAM.SFO" <<'HEX'
0050534601010000440000005c0000000300000000000402050000000800000000000000070004020a000000100000000800000011000402090000001000000018000000
44455441494c005355425f5449544c45005449544c4500004c76203500000000436861707465722032000000000000004b65737472756e650000000000000000
HEX
python3 - "$savedata/ZQPL36052_PROFILE/ICON0.PNG" <<'PY'
import struct, sys, zlib
w, h = 64, 36
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (150 + x, 40 + 3 * y, 30)) for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
head -c 20000 /dev/urandom >"$savedata/ZQPL36052_PROFILE/GAME.DAT"
cp "$savedata/ZQPL36052_PROFILE/GAME.DAT" "$tmp/profile-game.dat"
printf 'second slot' >"$savedata/ZQPL36052_SLOT2/GAME.DAT"
printf 'checkpoint' >"$tmp/data/dev_hdd0/game/ZQPL36052/USRDIR/quick.sav"
printf 'only in RPCS3' >"$rpcs3/home/00000001/savedata/ZQPL36052_RPCS3/GAME.DAT"
printf '{"uiLang": "en"}\n' >"$tmp/data/launcher.json"
mkdir -p "$tmp/saves"
cat scripts/test.d/page/{common,check-saves}.js | sed -e "s|__EXPORT__|$tmp/export/tolvarinde-saves.zip|g" >"$tmp/saves/check.js"
launch saves
# Each question is answered by its act's own key: Copy, then Replace (the port's is there).
answer_dialog "Copy" alt+c
answer_dialog "Copy" alt+r
answer_dialog "Export .zip…" ctrl+a "type:$tmp/export/tolvarinde-saves.zip" Return
answer_dialog "Choose a .zip of saves" ctrl+l "type:$tmp/export/tolvarinde-saves.zip" Return
answer_dialog "Import saves" alt+i
# The key for the capture: pressed on the launcher's window, once it has the focus, about
# every second until the check ends.
keys=0
for _ in $(seq 120); do
  [ -s "$tmp/saves/result.json" ] && break
  if main=$(shown_window 'Tolvarinde recomp' 10) && timeout 5 xdotool windowfocus --sync "$main" 2>/dev/null &&
    xdotool key q 2>/dev/null; then
    keys=$((keys + 1))
  fi
  sleep 0.8
done
if arrives "$tmp/saves/result.json" 600; then
  count_checks saves
  [ "$(judge "$tmp/saves" | tail -1 | cut -d' ' -f2)" = 0 ] ||
    echo "page: saves: $keys key presses sent; the focus was on window $(xdotool getwindowfocus 2>&1), the launcher's is ${main:-none}"
  stop
else
  fail "saves: no self-check result; standard error: $(cat "$tmp/saves/err")"
  stop
fi
expect "the slot's game file reached RPCS3 unchanged" \
  cmp -s "$tmp/profile-game.dat" "$rpcs3/home/00000001/savedata/ZQPL36052_PROFILE/GAME.DAT"
expect "RPCS3's copy has its PARAM.SFO" test -s "$rpcs3/home/00000001/savedata/ZQPL36052_PROFILE/PARAM.SFO"
expect "the slot came back to the port unchanged" cmp -s "$tmp/profile-game.dat" "$savedata/ZQPL36052_PROFILE/GAME.DAT"
expect "the port's slot was backed up before the copy back" \
  cmp -s "$tmp/profile-game.dat" "$(echo "$tmp"/data/save-backups/*-port-before-copy)/savedata/ZQPL36052_PROFILE/GAME.DAT"
expect "the archive holds the three saves ($(unzip -Z1 "$tmp/export/tolvarinde-saves.zip" 2>&1 | tr '\n' ' '))" \
  test "$(unzip -Z1 "$tmp/export/tolvarinde-saves.zip" 2>/dev/null | grep -cE 'ZQPL36052_PROFILE/GAME.DAT$|ZQPL36052_SLOT2/GAME.DAT$|quick.sav$')" = 3
expect "the import was backed up first" test -d "$(echo "$tmp"/data/save-backups/*-port-before-import)"
expect "the imported slot is the exported one" cmp -s "$tmp/profile-game.dat" "$savedata/ZQPL36052_PROFILE/GAME.DAT"
expect "input.toml binds Q to cross and nothing to triangle ($(grep -E '^(cross|triangle) ' "$tmp/data/input.toml" 2>&1 | tr '\n' ' '))" \
  grep -qxF -e 'cross    = "Q"' "$tmp/data/input.toml"
expect "input.toml unbinds triangle's Q" grep -qxF -e 'triangle = ""' "$tmp/data/input.toml"

# 5. A screenshot of each of those panels in each language (build/page-<panel>-<language>.png), with
# two texture packs, one of them ticked.
mkdir -p "$tmp/data/mods/HD signs/city" "$tmp/data/mods/Menu fonts"
printf 'Shop signs and posters redrawn at 4x\n' >"$tmp/data/mods/HD signs/info.txt"
for key in 0123456789abcdef 00000000000000aa 1111111111111111_lit; do : >"$tmp/data/mods/HD signs/city/$key.png"; done
: >"$tmp/data/mods/Menu fonts/fedcba9876543210.png"
for lang in en pt-BR; do
  printf '{"uiLang": "%s", "mods": ["HD signs"]}\n' "$lang" >"$tmp/data/launcher.json"
  for shot in game:saves-section:.slot:saves controls:controls-test:tr:controls graphics:mods-section:li:mods; do
    IFS=: read -r view panel item name <<<"$shot"
    mkdir -p "$tmp/shot-$name-$lang"
    cat scripts/test.d/page/{common,check-shot}.js | sed -e "s|__VIEW__|$view|g" -e "s|__PANEL__|$panel|g" \
      -e "s|__ITEM__|$item|g" >"$tmp/shot-$name-$lang/check.js"
    launch "shot-$name-$lang"
    if arrives "$tmp/shot-$name-$lang/result.json" 600; then
      import -window root "build/page-$name-$lang.png"
      count_checks "shot-$name-$lang"
    else
      fail "$name ($lang): no self-check result; standard error: $(cat "$tmp/shot-$name-$lang/err")"
    fi
    stop
  done
done

echo "page: screenshots in build/page-{home,install,disc,saves,controls,mods}-{en,pt-BR}.png, build/page-view-*-{1100x740,880x600}-{en,pt-BR}.png and build/page-debug-session-en.png"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
