#!/usr/bin/env bash
# Benchmark (not a test): the look at a port folder's .git before any git runs there
# (git_look_bench) against `git status` of the same folder, interleaved, medians. The
# folder: a clone of a small repository whose .git holds ENTRIES entries in all (default
# 190,000), nearly all of them loose objects, as a clone that git's upkeep never packed.
# Target: the look within 4x of git status. A second line sets it beside `find` of the same
# .git, the cost of listing its entries alone.
# Usage: scripts/bench/git-look.sh [entries] [runs]   (defaults 190000, 11)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
entries=${1:-190000}
runs=${2:-11}
bench_build git_look_bench
bench=$PWD/build/bench/git_look_bench
bench_work git-look
export GIT_CONFIG_NOSYSTEM=1 HOME=$work

git init -q "$work/port"
cd "$work/port"
mkdir -p tools; echo 'echo' > tools/rebuild.sh
git add -A; git -c user.name=b -c user.email=b@localhost commit -qm one
# Loose objects written as git writes them (zlib of "blob N\0data" at objects/xx/<sha1>),
# until .git holds the entries asked for (up to 256 folders of objects/ come with them).
have=$(find .git -mindepth 1 | wc -l)
python3 - "$(( entries - have - 256 ))" <<'PY'
import hashlib, os, sys, zlib
for i in range(int(sys.argv[1])):
    data = f"blob {i}\n".encode()
    obj = b"blob %d\0" % len(data) + data
    sha = hashlib.sha1(obj).hexdigest()
    os.makedirs(f".git/objects/{sha[:2]}", exist_ok=True)
    with open(f".git/objects/{sha[:2]}/{sha[2:]}", "wb") as f:
        f.write(zlib.compress(obj))
PY
have=$(find .git -mindepth 1 | wc -l)
echo "port: .git holds $have entries ($(find .git/objects -type f | wc -l) object files)"
cd - >/dev/null

"$bench" "$work/port" || { echo "bench: the look refused the folder"; exit 1; }
git -C "$work/port" status >/dev/null
python3 scripts/bench/interleave.py "look at .git ($have entries)" "$runs" "$bench $work/port" \
  "git -C $work/port status --porcelain"
# The floor: listing the same entries and nothing more.
python3 scripts/bench/interleave.py "look at .git, against find" "$runs" "$bench $work/port" "find $work/port/.git"
