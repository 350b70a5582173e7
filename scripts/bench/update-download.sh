#!/usr/bin/env bash
# Benchmark (not a test): download plus signature verification of a 50 MB release from a
# loopback HTTPS server, as the updater service does it (streamed into a file while
# hashed, then verified), against `curl -o` of the same file from the same server. Prints
# the best of five runs of each, their ratio, and the peak memory of each program; the
# verification streams, so the launcher's peak stays far below the file's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench/common.sh
bench_build -j"$(nproc)" update_download_bench
size_mb=${1:-50}

work=$(mktemp -d); server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf -- "$work"' EXIT
mkdir -p "$work/root" "$work/srv"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$work/root/release.tar.gz"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/root/release.tar.gz" -x "$work/release.minisig" -t "version:0.0.0" >/dev/null
python3 launcher/native/tests/fixtures/https-server.py "$work/root" "$work/srv" &
server=$!
for _ in $(seq 600); do [ -f "$work/srv/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$work/srv/port")/release.tar.gz"

python3 - "$url" "$work" <<'PY'
import os, subprocess, sys, time
url, work = sys.argv[1:]
ca = os.path.join(work, "srv", "ca.pem")
runs = {
    "curl -o": ["curl", "-sS", "--cacert", ca, "-o", os.path.join(work, "curl.out"), url],
    "launcher": ["build/bench/update_download_bench", url, ca, os.path.join(work, "key.pub"),
                 os.path.join(work, "release.minisig"), os.path.join(work, "launcher.out")],
}
best, peak = {}, {}
for _ in range(5):
    for name, argv in runs.items():
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.monotonic() - start
        if status != 0:
            sys.exit(f"{name} failed")
        best[name] = min(best.get(name, took), took)
        peak[name] = max(peak.get(name, 0), usage.ru_maxrss)
size = os.path.getsize(os.path.join(work, "launcher.out")) / 1e6
for name in runs:
    print(f"{name:9s} {best[name]:.3f} s ({size / best[name]:.0f} MB/s), peak memory {peak[name] / 1024:.1f} MiB")
print(f"ratio launcher / curl: {best['launcher'] / best['curl -o']:.2f}")
PY
