#!/usr/bin/env python3
"""Draws the application icon and writes ruzaviz.ico beside this script.

The icon is a dark rounded square with a bright ring and a rising bar graph
inside it. It is drawn by this script alone (no image library): each pixel
is the coverage of the shapes, sampled on a 4 x 4 grid. The .ico holds
16, 32 and 48 pixel images as 32-bit bitmaps and the 256 pixel image as PNG.

Run it again only to change the picture; the .ico is committed.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SUPERSAMPLE = 4

BACKGROUND_TOP = (0x26, 0x26, 0x2c)
BACKGROUND_BOTTOM = (0x0f, 0x0f, 0x11)
ACCENT = (0xff, 0x8a, 0x3d)
ACCENT_LIGHT = (0xff, 0xc0, 0x7a)


def inside_rounded_square(x, y, radius):
    """x, y in 0..1; the square fills the unit area with round corners."""
    cx = min(max(x, radius), 1.0 - radius)
    cy = min(max(y, radius), 1.0 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_ring(x, y):
    d = math.hypot(x - 0.5, y - 0.5)
    return 0.30 <= d <= 0.38


BARS = ((0.315, 0.60), (0.415, 0.50), (0.515, 0.40), (0.615, 0.30))
BAR_WIDTH = 0.07


def in_bar(x, y):
    for left, top in BARS:
        if left <= x <= left + BAR_WIDTH and top <= y <= 0.68:
            return True
    return False


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def render(size):
    """Rows of (r, g, b, a) tuples, top row first, straight (not premultiplied) alpha."""
    # Small sizes get rounder corners and no ring gap so that they stay legible.
    radius = 0.22 if size >= 48 else 0.18
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            cover = 0
            accent = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_rounded_square(x, y, radius):
                        cover += 1
                        if in_ring(x, y) or in_bar(x, y):
                            accent += 1
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            t = (py + 0.5) / size
            base = lerp(BACKGROUND_TOP, BACKGROUND_BOTTOM, t)
            mark = lerp(ACCENT_LIGHT, ACCENT, t)
            share = accent / cover
            colour = tuple(round(base[i] * (1 - share) + mark[i] * share) for i in range(3))
            row.append(colour + (round(255 * cover / (n * n)),))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_bytes(rows):
    """A 32-bit icon bitmap: header with doubled height, BGRA rows bottom-up, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico_bytes(images):
    """images: (size, data) pairs; size 256 is written as 0 in the directory."""
    directory = b""
    offset = 6 + 16 * len(images)
    blobs = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return struct.pack("<HHH", 0, 1, len(images)) + directory + blobs


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_bytes(rows) if size == 256 else bmp_bytes(rows)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ruzaviz.ico")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    with open(out, "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
