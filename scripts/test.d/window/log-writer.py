# A game that logs: writes numbered lines ("n 123 ...", some of them warnings and errors) to
# the log file $1, first $2 MiB at once, then $3 KiB a second in tenths for $4 seconds.
# Every line written is whole: a line is never cut between two writes. The file $1.ready
# appears once the first part is written.
import sys, time

path, start_mib, kib_per_s, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
kinds = ["", "", "", "", "", "", "WARN: stub cellGcmSetFlip ", "", "ERROR: sys_fs failed 0x80010006 ", ""]
n = 0


def lines(size):
    global n
    out = []
    total = 0
    while total < size:
        line = f"n {n} {kinds[n % 10]}rsx: frame {n * 7 % 9973} took {n % 31} ms, {'.' * (40 + n % 37)}\n"
        out.append(line)
        total += len(line)
        n += 1
    return "".join(out)


with open(path, "a", encoding="ascii") as log:
    left = start_mib << 20
    while left > 0:
        chunk = lines(min(left, 1 << 20))
        log.write(chunk)
        left -= len(chunk)
    log.flush()
    open(path + ".ready", "w").write(f"{n}\n")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        log.write(lines(kib_per_s * 1024 // 10))
        log.flush()
        time.sleep(0.1)
print(n)
