# Sourced by scripts/setup, scripts/test and the suites in scripts/test.d.

# step LABEL COMMAND...: runs COMMAND with its output held back. When it fails, prints
# "LABEL: FAILED (exit N): COMMAND" and the last lines of its output, and returns N.
step() {
  local label=$1 out code=0
  shift
  out=$(mktemp)
  "$@" >"$out" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    echo "$label: FAILED (exit $code): $*"
    tail -n "${STEP_TAIL:-40}" "$out" | sed 's/^/  | /'
  fi
  rm -f "$out"
  return "$code"
}
