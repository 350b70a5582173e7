# Fixtures shared by the benchmarks (not tests): a realistic save set, a disc's pictures,
# texture packs, a long game log and an archive set. Usage:
#   fixtures.py saves SAVEDATA SLOTS    SLOTS slots of about 15 MiB in some 70 files each
#   fixtures.py disc ROOT               a disc tree with PARAM.SFO, game.self and real PNGs
#                                       for ICON0 (320x176) and PIC1 (1920x1080)
#   fixtures.py mods MODS FILES         texture packs holding FILES files in all
#   fixtures.py log FILE MIB            a game log of MIB MiB, mostly ASCII with some UTF-8
#   fixtures.py files ROOT FILES MIB    FILES files of MIB MiB in all, in 24 slot folders
#   fixtures.py zipset ROOT COPIES      COPIES copies (ROOT/set0 ...) of a mixed save set of
#                                       about 9 MiB: pictures and encrypted-like data that do
#                                       not compress, structured data and text that do
import json, os, random, struct, sys, zlib


def sfo(entries):
    entries = sorted(entries, key=lambda e: e[0].encode())
    keys, offs = b"", []
    for k, _, _, _ in entries:
        offs.append(len(keys)); keys += k.encode() + b"\0"
    keys += b"\0" * (-len(keys) % 4)
    kstart = 20 + 16 * len(entries)
    index, data = b"", b""
    for (k, fmt, d, mx), ko in zip(entries, offs):
        m = max(mx, len(d))
        index += struct.pack("<HHIII", ko, fmt, len(d), m, len(data))
        data += d + b"\0" * (m - len(d))
    return b"\0PSF" + struct.pack("<IIII", 0x101, kstart, kstart + len(keys), len(entries)) + index + keys + data


def text(s, mx):
    return (0x0204, s.encode() + b"\0", mx)


def png(width, height, rng):
    """A real PNG of a photograph's make: smooth colour with grain, so it compresses as
    a disc's picture does (a 1920x1080 one comes to a few MiB)."""
    rows = []
    for y in range(height):
        grain = rng.randbytes(width * 3)
        raw = bytearray(width * 3)
        for x in range(width):
            raw[3 * x] = (x * 255 // width + (grain[3 * x] & 7)) & 255
            raw[3 * x + 1] = (y * 255 // height + (grain[3 * x + 1] & 7)) & 255
            raw[3 * x + 2] = ((x + y) * 127 // (width + height) + (grain[3 * x + 2] & 7)) & 255
        # Filter Sub, as an encoder picks for such rows: each byte less its left neighbour.
        rows.append(b"\x01" + bytes((raw[i] - (raw[i - 3] if i >= 3 else 0)) & 255 for i in range(len(raw))))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def saves(root, slots):
    rng = random.Random(2024)
    for slot in range(slots):
        d = os.path.join(root, f"ZQPL36052_SLOT{slot:02d}")
        write(os.path.join(d, "DATA.BIN"), rng.randbytes(8 << 20))
        write(os.path.join(d, "ICON0.PNG"), rng.randbytes(50_000))
        for i in range(40):
            write(os.path.join(d, f"CHUNK{i:02d}.DAT"), rng.randbytes(rng.randint(64 << 10, 256 << 10)))
        for i in range(30):
            write(os.path.join(d, "parts", f"part{i:02d}.bin"), rng.randbytes(rng.randint(1 << 10, 8 << 10)))
        write(os.path.join(d, "PARAM.SFO"),
              sfo([("TITLE",) + text("Tolvarinde: Kestrune", 128), ("SUB_TITLE",) + text(f"Slot {slot}", 128),
                   ("DETAIL",) + text("Chapter 3", 1024), ("SAVEDATA_DIRECTORY",) + text(os.path.basename(d), 64)]))
        write(os.path.join(d, "PARAM.PFD"), b"DATA.BIN\nCHUNK00.DAT\n")


def disc(root):
    rng = random.Random(7)
    write(os.path.join(root, "PS3_GAME", "PARAM.SFO"),
          sfo([("TITLE",) + text("Tolvarinde: Kestrune", 128), ("TITLE_ID",) + text("ZQPL36052", 16),
               ("APP_VER",) + text("01.00", 8)]))
    write(os.path.join(root, "PS3_GAME", "USRDIR", "game.self"), b"SCE\0")
    # A disc's pictures at their real sizes: a 320x176 icon and a 1920x1080 background.
    write(os.path.join(root, "PS3_GAME", "ICON0.PNG"), png(320, 176, rng))
    write(os.path.join(root, "PS3_GAME", "PIC1.PNG"), png(1920, 1080, rng))


def mods(root, files):
    rng = random.Random(11)
    packs = 20
    for p in range(packs):
        d = os.path.join(root, f"Pack {p:02d}")
        write(os.path.join(d, "info.txt"), f"\n  Texture pack {p}: sharper menus\n".encode())
        for i in range(files // packs):
            sub = os.path.join(d, f"set{i % 10}") if i % 3 else d
            name = f"{rng.getrandbits(64):016x}_{i}.png" if i % 7 else f"readme{i}.txt"
            write(os.path.join(sub, name), b"")


def log(path, mib):
    rng = random.Random(5)
    words = ["rsx", "vertex", "shader", "cache", "spu", "thread", "sync", "Kestrune", "ação", "ℹ", "frame"]
    out, size = [], 0
    n = 0
    while size < mib << 20:
        line = f"[{n:08d}] {rng.choice(['I', 'W', 'E'])} " + " ".join(rng.choice(words) for _ in range(12)) + "\n"
        out.append(line)
        size += len(line.encode())
        n += 1
    write(path, "".join(out).encode())


def files(root, count, mib):
    rng = random.Random(3)
    per = (mib << 20) // count
    for i in range(count):
        write(os.path.join(root, f"ZQPL36052_SLOT{i % 24:02d}", f"F{i:05d}.DAT"), rng.randbytes(per))


def zipset(root, copies):
    rng = random.Random(2024)
    words = ["quest", "village", "sword", "shield", "river", "kestrune", "ember", "north", "gate", "lantern"]
    for copy in range(copies):
        for slot in range(100):
            d = os.path.join(root, f"set{copy}", "savedata", f"ZQPL36052-SLOT{slot:02d}")
            # A picture: compressed already, so it does not shrink.
            write(os.path.join(d, "ICON0.PNG"), rng.randbytes(rng.randint(20_000, 60_000)))
            # The game's data: half of the slots keep it encrypted, half plain and structured.
            if slot % 2:
                data = rng.randbytes(rng.randint(8_000, 40_000))
            else:
                rec = bytes(rng.randrange(4) for _ in range(64))
                data = b"".join(rec[:rng.randint(8, 64)] + i.to_bytes(4, "little") + bytes(24)
                                for i in range(rng.randint(500, 1500)))
            write(os.path.join(d, "DATA.BIN"), data)
            meta = {"slot": slot, "title": "Tolvarinde", "flags": [rng.randrange(100) for _ in range(400)]}
            write(os.path.join(d, "PARAM.json"), json.dumps(meta, indent=2).encode())
        os.makedirs(os.path.join(root, f"set{copy}", "USRDIR"), exist_ok=True)
        for i in range(50):
            text = "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randint(200, 800)))
            write(os.path.join(root, f"set{copy}", "USRDIR", f"journal{i:02d}.txt"), text.encode())


if __name__ == "__main__":
    kind, args = sys.argv[1], sys.argv[2:]
    {"saves": lambda: saves(args[0], int(args[1])), "disc": lambda: disc(args[0]),
     "mods": lambda: mods(args[0], int(args[1])), "log": lambda: log(args[0], int(args[1])),
     "files": lambda: files(args[0], int(args[1]), int(args[2])),
     "zipset": lambda: zipset(args[0], int(args[1]))}[kind]()
