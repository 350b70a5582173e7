#!/usr/bin/env python3
"""Draws the launcher's bundle icons: the page's brand mark (a ring crossed by four short
strokes, with a centre dot) in the accent colour on a dark rounded tile. Writes
32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico beside this file.
Run it again after changing the drawing; the files are committed."""
import math
import os
import struct
import zlib

ACCENT = (0xE8, 0x55, 0x3A)
TOP = (0x1E, 0x21, 0x27)
BOTTOM = (0x0A, 0x0B, 0x0D)
EDGE = (0x34, 0x3A, 0x43)


def box(x, y, half, radius):
    """Signed distance to a rounded square centred on 0,0."""
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    out = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return out + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def over(dst, color, alpha):
    """Paints a straight colour with coverage `alpha` over an RGBA pixel (0..1 floats)."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c / 255 * alpha + d * a * (1 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


def pixel(u, v, px):
    """The colour at (u, v) in a unit square centred on 0,0; px is one pixel's width."""
    cover = lambda d: max(0.0, min(1.0, 0.5 - d / px))
    c = (0.0, 0.0, 0.0, 0.0)
    tile = box(u, v, 0.41, 0.095)
    # Soft shadow under the tile.
    shadow = box(u, v - 0.012, 0.41, 0.095)
    c = over(c, (0, 0, 0), 0.45 * max(0.0, 1 - max(shadow, 0) / 0.04))
    t = (v + 0.41) / 0.82
    base = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * max(0.0, min(1.0, t)) for i in range(3))
    c = over(c, base, cover(tile))
    c = over(c, EDGE, cover(abs(tile + 0.004) - 0.004) * 0.8)
    if tile < 0:
        # The mark on the 24-unit grid of the page's symbol, 24 units = 0.62 of the tile.
        s = 0.62 / 24
        x, y = u / s, v / s
        r = math.hypot(x, y)
        glow = math.exp(-((r - 6.6) ** 2) / 18) * 0.30 + math.exp(-(r ** 2) / 40) * 0.10
        c = over(c, ACCENT, min(glow, 1.0) * cover(tile))
        ring = abs(r - 6.6) - 1.05
        strokes = min(segment(x, y, 0, -9.4, 0, -4.2), segment(x, y, 0, 4.2, 0, 9.4),
                      segment(x, y, -9.4, 0, -4.2, 0), segment(x, y, 4.2, 0, 9.4, 0)) - 1.05
        dot = r - 1.5
        mark = min(ring, strokes, dot) * s
        c = over(c, ACCENT, cover(mark))
    return c


def draw(size):
    px = 1.0 / size
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            r, g, b, a = pixel((i + 0.5) / size - 0.5, (j + 0.5) / size - 0.5, px)
            row += bytes(round(max(0.0, min(1.0, ch)) * 255) for ch in (r, g, b, a))
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icns(pngs):
    kinds = {32: b"icp5", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in sorted(pngs.items()))
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(pngs):
    sizes = sorted(pngs)
    head = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries, data = b"", b""
    for s in sizes:
        d = pngs[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(d), offset + len(data))
        data += d
    return head + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pngs = {s: draw(s) for s in (32, 128, 256, 512)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns(pngs),
        "icon.ico": ico({s: pngs[s] for s in (32, 128, 256)}),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
