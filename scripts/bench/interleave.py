# Times two commands in turns (ours first, then the peer, RUNS times each) and prints both
# medians, their ratio and each one's peak resident memory and minor page faults (GNU
# time's, measured from its own small process: a child of Python would start from
# Python's size). Usage: interleave.py LABEL RUNS 'OURS' 'PEER' [PREP]
# The commands run through /bin/sh; PREP, when given, runs untimed before each of them.
import os, statistics, subprocess, sys, tempfile, time

label, runs, ours, peer = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
prep = sys.argv[5] if len(sys.argv) > 5 else None


def once(cmd):
    if prep:
        subprocess.run(["/bin/sh", "-c", prep], check=True)
    with tempfile.NamedTemporaryFile("r") as out:
        t0 = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-f", "%M %R", "-o", out.name, "/bin/sh", "-c", "exec " + cmd],
                            stdout=subprocess.DEVNULL).returncode
        took = (time.perf_counter() - t0) * 1000
        if rc != 0:
            sys.exit(f"bench: failed: {cmd}")
        kib, faults = out.read().split()[-2:]
    return took, int(kib) / 1024, int(faults)


results = {ours: [], peer: []}
for _ in range(runs):
    for cmd in (ours, peer):
        results[cmd].append(once(cmd))


def summary(cmd):
    r = results[cmd]
    return statistics.median(t for t, _, _ in r), max(m for _, m, _ in r), statistics.median(f for _, _, f in r)


(ot, om, of), (pt, pm, pf) = summary(ours), summary(peer)
print(f"{label:<40} ours {ot:8.1f} ms {om:6.1f} MiB {of:7.0f} faults | "
      f"peer {pt:8.1f} ms {pm:6.1f} MiB {pf:7.0f} faults | ratio {ot / pt:.2f}x")
