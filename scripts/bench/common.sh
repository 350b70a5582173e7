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
