# shellcheck shell=bash
# Sourced by the benchmarks in scripts/bench once they stand in the checkout's root.

# bench_build [-jN] TARGET...: configures build/ as scripts/test's build suite does
# (RelWithDebInfo), then builds TARGETs there, quietly: a failed step says which and
# shows the end of its output. A -j option goes to the build. A benchmark that can
# measure another build folder calls it only when it measures its own.
bench_build() {
  local options=()
  while [ $# -gt 0 ] && [[ $1 == -* ]]; do options+=("$1"); shift; done
  # Chained: a caller's `||` turns errexit off in here, and a failed step must still stop.
  bench_quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    bench_quietly cmake --build build "${options[@]}" --target "$@"
}

# bench_quietly COMMAND...: runs COMMAND with its output kept aside; when it fails, names
# it and shows the end of that output, and answers its exit code.
bench_quietly() {
  local out code=0
  out=$(mktemp) || return
  "$@" >"$out" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    echo "bench: failed (exit $code): $*" >&2
    tail -n 40 "$out" >&2
  fi
  rm -f "$out"
  return "$code"
}

# bench_work NAME: a new folder of this run's own in $work, named after NAME, removed at
# exit. It lies beside the build, on the disk a port folder or its saves would live on
# (not a memory file system). It takes the EXIT trap: a benchmark with clean-ups of its
# own sets them up itself.
bench_work() {
  mkdir -p build/bench-work &&
    work=$(mktemp -d "$PWD/build/bench-work/$1-XXXXXX") &&
    trap 'rm -rf "$work"' EXIT
}

# bench_selftest [-jN]: the launcher's test build (the player's program with the self-check
# hooks the window benchmarks use) in $exe: BENCH_BUILD's when it names another build folder
# (an older tree measured with the same fixtures), else build/'s, built first; and the bare
# window beside it (bench_bare_window). The caller then sets suite=bench and sources the
# window suites' common.sh.
bench_selftest() {
  local build=${BENCH_BUILD:-$PWD/build}
  # shellcheck disable=SC2034  # the window suites' common.sh starts it
  exe=$build/tolvarinde-launcher-selftest
  if [ -z "${BENCH_BUILD:-}" ]; then bench_build "$@" tolvarinde-launcher-selftest || return; fi
  bench_bare_window
}

# bench_window [-jN]: the launcher's test build and the bare window (bench_selftest), then
# the window suites' temporary folder, clean-up and counts (as suite "bench") and Xvfb,
# with the update check off: what a benchmark of the real window stands on.
bench_window() {
  bench_selftest "$@" || return
  # shellcheck disable=SC2034  # the window suites' common.sh names its lines by it
  suite=bench
  source scripts/test.d/window/common.sh
  start_display
  export TOL_NO_UPDATE_CHECK=1
}

# rss_of PID NAME: the resident memory, in MiB, of the process named NAME (as /proc shows
# its name) under process PID (WebKit's processes sit in sandboxes under their window); "?"
# when there is none. Uses the window suites' descendants.
rss_of() {
  local p
  for p in $(descendants "$1"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] || continue
    awk '/^VmRSS:/ {printf "%.0f\n", $2 / 1024}' "/proc/$p/status"
    return
  done
  echo "?"
}

# bench_bare_window: builds the bare WebKitGTK window (bare-window.c), the floor the window
# benchmarks stand beside, as build/bench/bare-window; its path in $bare.
bench_bare_window() {
  # shellcheck disable=SC2046  # pkg-config's flags are a word list
  mkdir -p build/bench &&
    bare=$PWD/build/bench/bare-window &&
    bench_quietly cc -O2 -o "$bare" scripts/bench/bare-window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
}

# bare_pings SECONDS: the bare window asking its page's one message every 2 ms for SECONDS
# (bare-window.c): the longest wait of one, in ms. Fails, saying so, when it gives none.
bare_pings() {
  local wait
  wait=$(WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    timeout "$(awk -v s="$1" 'BEGIN {printf "%d", s + 120}')" "$bare" pings "$1" 2>/dev/null) || wait=""
  if [ -z "$wait" ]; then
    echo "bench: the bare window gave no wait" >&2
    return 1
  fi
  echo "$wait"
}

# bare_gaps SECONDS [text]: the bare window running the page benchmarks' 5 ms timer for
# SECONDS (a fraction allowed): its longest gap in each 10 s, in ms, on one line; with
# `text`, drawing a screen of new log lines every 2 s as it runs (bare-window.c). Fails,
# saying so, when the window gives none.
bare_gaps() {
  local gaps
  gaps=$(WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    timeout "$(awk -v s="$1" 'BEGIN {printf "%d", s + 120}')" "$bare" gaps "$1" ${2:+"$2"} 2>/dev/null) || gaps=""
  if [ -z "$gaps" ]; then
    echo "bench: the bare window gave no gaps" >&2
    return 1
  fi
  echo "$gaps"
}
