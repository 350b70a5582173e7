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

# apt_install WHO PACKAGE...: installs the Debian packages that are not installed yet,
# through sudo when not root; nothing when every one is there.
apt_install() {
  local who=$1 p missing=() sudo=""
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$who: installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  step "$who: apt-get update" $sudo apt-get update -qq
  step "$who: apt-get install" $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
