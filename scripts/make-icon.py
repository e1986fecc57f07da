#!/usr/bin/env python3
"""Draws tanvex.exe's icon, a mast sending waves on a blue tile, into an .ico
file of 16, 32 and 48 pixels (32-bit BMP images) and of 256 pixels (a PNG
image, as Windows takes its large icons). Run once; the icon is kept in the
repository: python3 scripts/make-icon.py src/app/windows/tanvex.ico"""
import math
import struct
import sys
import zlib

BLUE = (0x8C, 0x4E, 0x1F)  # blue-grey, as BGR
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(size, x, y):
    """How much of the pixel at (x, y) the tile and the drawing cover: the
    tile's alpha, and how white the pixel is, each from 0 to 1, sampled 4 by 4."""
    tile = white = 0.0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size  # 0..1 across
            v = (y + (sy + 0.5) / 4) / size  # 0..1 down
            # The tile: a square with rounded corners.
            r = 0.18
            dx = max(abs(u - 0.5) - (0.5 - r), 0)
            dy = max(abs(v - 0.5) - (0.5 - r), 0)
            if dx * dx + dy * dy > r * r:
                continue
            tile += 1
            # The mast, from the wave centre down, and the waves: arcs about
            # the centre, on the left and on the right.
            cx, cy = 0.5, 0.42
            line = 0.022 + 0.45 / size
            if abs(u - cx) < line and cy <= v <= 0.86:
                white += 1
                continue
            d = math.hypot(u - cx, v - cy)
            angle = abs(math.atan2(v - cy, abs(u - cx)))
            if d < 0.07:
                white += 1
                continue
            if angle < 0.75 and any(abs(d - ring) < line for ring in (0.17, 0.28, 0.39)):
                white += 1
    return tile / 16, white / 16


def image(size):
    """One icon image: the BMP header, the pixels bottom row first, and the
    AND mask (all zero: the alpha decides)."""
    rows = []
    for y in reversed(range(size)):
        row = b""
        for x in range(size):
            alpha, white = coverage(size, x, y)
            lit = white / alpha if alpha else 0
            b, g, r = (round(c0 + (c1 - c0) * lit) for c0, c1 in zip(BLUE, WHITE))
            row += struct.pack("BBBB", b, g, r, round(alpha * 255))
        rows.append(row)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * size)


def png(size):
    """One icon image as a PNG: 8-bit RGBA, top row first."""
    raw = b""
    for y in range(size):
        raw += b"\0"  # no filter
        for x in range(size):
            alpha, white = coverage(size, x, y)
            lit = white / alpha if alpha else 0
            b, g, r = (round(c0 + (c1 - c0) * lit) for c0, c1 in zip(BLUE, WHITE))
            raw += struct.pack("BBBB", r, g, b, round(alpha * 255))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    sizes = (16, 32, 48, 256)
    images = [png(s) if s == 256 else image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        # A size of 256 is written as 0.
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


main(sys.argv[1])
