# A game that writes long lines: to the log file $1, 4,000 numbered short lines at once
# (the file $1.ready appears then), then, once the file $1.go is there (the window shown),
# in steps, each a marker line ("begin NAME") before
# it and one ("end NAME") after it, with $2 seconds of quiet before each step and after the
# last:
#  - 64k: a line of 64 KiB written in eight pieces over 4 s, unfinished in between;
#  - 256k: a line of 256 KiB written the same way;
#  - 1m: three lines of 1 MiB ("L1 ...", "L2 ...", "L3 ..."), each in one write, then a
#    short line "n after".
import os, sys, time

path, quiet = sys.argv[1], float(sys.argv[2])
filler = "0123456789abcdef" * 64  # 1 KiB


def long_text(head, kib):
    return (head + filler * kib)[: kib * 1024]


with open(path, "w", encoding="ascii") as log:
    log.write("".join(f"n {i} rsx: frame {i * 7 % 9973} took {i % 31} ms\n" for i in range(4000)))
    log.flush()
    open(path + ".ready", "w").write("4000\n")
    for _ in range(6000):
        if os.path.exists(path + ".go"):
            break
        time.sleep(0.1)
    else:
        sys.exit("long-line-writer: no go file in 600 s")

    def step(name, write):
        time.sleep(quiet)
        log.write(f"begin {name}\n")
        log.flush()
        write()
        log.write(f"end {name}\n")
        log.flush()

    def pieces(kib):
        def write():
            text = long_text(f"long {kib} KiB ", kib)
            size = len(text) // 8
            for i in range(8):
                log.write(text[i * size : (i + 1) * size])
                log.flush()
                time.sleep(0.5)
            log.write("\n")
        return write

    def megabytes():
        for i in (1, 2, 3):
            log.write(long_text(f"L{i} ", 1024) + "\n")
            log.flush()
        log.write("n after\n")

    step("64k", pieces(64))
    step("256k", pieces(256))
    step("1m", megabytes)
    time.sleep(quiet)
