# Sourced by scripts/setup, scripts/test and the suites in scripts/test.d.

# Node.js for the page's browser tests: playwright-core needs 20 or newer, while the build
# runs on Debian 12's 18. Where the machine's node is older, Node.js's own build comes from
# the npm registry (the node-linux-<arch> package holds the program) into build-node/.
test_node_version=22.24.0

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

# node_at_least MAJOR: whether the node on PATH is version MAJOR or newer (says which it is
# when not).
node_at_least() {
  node -e 'if (+process.versions.node.split(".")[0] < +process.argv[1]) {
             console.error(`node ${process.version} is older than ${process.argv[1]}`); process.exit(1); }' "$1"
}

# use_test_node: puts a Node.js of 20 or newer first on PATH for this shell and its
# children: the machine's when it is new enough, else $test_node_version from the npm
# registry, fetched once into build-node/ of the checkout. Fails naming what went wrong.
use_test_node() {
  node_at_least 20 >/dev/null 2>&1 && return 0
  local arch
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "test node: no Node.js build of the npm registry for $(uname -m): install Node.js 20 or newer"; return 1 ;;
  esac
  local dir=$PWD/build-node/$test_node_version
  local bin=$dir/node_modules/node-linux-$arch/bin
  if [ ! -x "$bin/node" ]; then
    echo "test node: Node.js $test_node_version for the page's browser tests (the machine's is older than 20)"
    step "test node: npm install node-linux-$arch@$test_node_version" npm install --prefix "$dir" --no-save \
      --no-audit --no-fund --loglevel=error "node-linux-$arch@$test_node_version" || return
  fi
  export PATH="$bin:$PATH"
  step "test node: Node.js 20 or newer" node_at_least 20
}
