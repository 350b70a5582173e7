#!/usr/bin/env bash
# The page's suites: the core's records written as fixtures by page_fixtures_test, the
# page built, its tests (Node's test runner over the pure modules and the dictionaries,
# headless Chromium against a stand-in core), then the real launcher window under Xvfb:
# it starts in English and navigates, then switches to Brazilian Portuguese and saves it.
# Leaves a screenshot of Home in each language (build/page-home-en.png,
# build/page-home-pt-BR.png) for a person to look at.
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

echo "page: screenshots in build/page-home-en.png and build/page-home-pt-BR.png"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
