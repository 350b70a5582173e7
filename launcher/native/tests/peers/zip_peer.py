"""The ZIP peer check's other side: Python's zipfile, which writes and reads archives
independently of our module.
  zip_peer.py fixture DIR         a small save-like folder (text, random, empty, nested, UTF-8)
  zip_peer.py check ARCHIVE DIR   ARCHIVE must hold exactly DIR's files, read by zipfile
  zip_peer.py make ARCHIVE DIR    DIR's files deflated through an unseekable stream (data
                                  descriptors), a comment, and a member named dir\\sub.txt
  zip_peer.py bomb ARCHIVE MIB    one member of MIB MiB of zeros that declares 1000 bytes
  zip_peer.py rss LIMIT_MIB CMD.. runs CMD; fails when its peak memory passes the limit
"""
import io, os, random, resource, struct, subprocess, sys, zipfile, zlib


def files_of(root):
    out = {}
    for base, _, names in os.walk(root):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, root).replace(os.sep, "/")] = p
    return out


def fixture(root):
    rng = random.Random(5)
    items = {
        "savedata/SLOT00/PARAM.SFO": b"\0PSF" + bytes(200),
        "savedata/SLOT00/ICON0.PNG": rng.randbytes(40000),
        "savedata/SLOT00/DATA.BIN": b"kestrune " * 5000,
        "savedata/SLOT01/empty": b"",
        "USRDIR/journal ação.txt": "diário de viagem\n".encode() * 300,
    }
    for name, data in items.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        os.utime(p, (1709294459, 1709294459))


def check(archive, root):
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None, "zipfile: bad CRC"
        want = files_of(root)
        infos = z.infolist()
        assert sorted(i.filename for i in infos) == sorted(want), [i.filename for i in infos]
        for i in infos:
            assert i.flag_bits & 0x800, f"{i.filename}: name not marked UTF-8"
            assert z.read(i) == open(want[i.filename], "rb").read(), i.filename
            assert i.date_time == (2024, 3, 1, 12, 0, 58), (i.filename, i.date_time)


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def make(archive, root):
    with open(archive, "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            for name, path in sorted(files_of(root).items()):
                z.write(path, name)
            z.writestr("dir\\sub.txt", b"backslash")
            z.comment = b"made by Python's zipfile " * 4
    with zipfile.ZipFile(archive) as z:
        assert all(i.flag_bits & 0x08 for i in z.infolist()), "no data descriptors"


def bomb(archive, mib):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("bomb.bin", "w") as f:
            chunk = bytes(1 << 20)
            for _ in range(mib):
                f.write(chunk)
    data = bytearray(open(archive, "rb").read())
    central = data.rfind(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 24, 1000)  # the uncompressed size it declares
    open(archive, "wb").write(bytes(data))


def rss(limit_mib, cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    sys.stdout.write(p.stdout)
    sys.stderr.write(p.stderr)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    if peak > limit_mib:
        sys.exit(f"peak memory {peak} MiB passes {limit_mib} MiB")
    sys.exit(p.returncode)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "fixture": fixture(*args)
    elif cmd == "check": check(*args)
    elif cmd == "make": make(*args)
    elif cmd == "bomb": bomb(args[0], int(args[1]))
    elif cmd == "rss": rss(int(args[0]), args[1:])
    else: sys.exit(__doc__)
