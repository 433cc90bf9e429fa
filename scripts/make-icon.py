#!/usr/bin/env python3
"""Draws the launcher's default icon and writes it as a Windows .ico file.

    make-icon.py [OUTPUT]    (default: src/launcher/resources/launcher.ico)

The design: a rounded teal square carrying a white "start" triangle. Each
size is drawn separately from the same geometry (not scaled from the largest),
with 4x4 supersampling for smooth edges, and stored as a 32-bit BMP with alpha,
which every Windows version since XP reads. The output depends on nothing but
this script, so running it again gives the same bytes.
"""

import os
import struct
import sys

SIZES = (16, 32, 48)
SUPERSAMPLE = 4

# Colours as (red, green, blue).
TOP = (0x1f, 0x9e, 0x94)
BOTTOM = (0x0b, 0x5f, 0x73)
MARK = (0xff, 0xff, 0xff)


def inside_rounded_square(x, y):
    """Coverage of the background at (x, y) in unit coordinates: 0 or 1."""
    margin, radius = 0.04, 0.2
    lo, hi = margin + radius, 1.0 - margin - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    if not (margin <= x <= 1.0 - margin and margin <= y <= 1.0 - margin):
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_triangle(x, y):
    """A right-pointing triangle, nudged right so it looks centred."""
    a, b, c = (0.38, 0.27), (0.38, 0.73), (0.74, 0.5)

    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def draw(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            bg = mark = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_rounded_square(x, y):
                        bg += 1
                        if inside_triangle(x, y):
                            mark += 1
            alpha = bg / (n * n)
            if bg == 0:
                row.append((0, 0, 0, 0))
                continue
            t = (py + 0.5) / size
            base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
            m = mark / bg
            colour = [base[i] * (1 - m) + MARK[i] * m for i in range(3)]
            row.append(tuple(int(round(c)) for c in colour) + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def encode_bmp(size, rows):
    """The image as an icon stores it: header, BGRA rows bottom-up, AND mask."""
    # The header's height counts the colour rows and the mask rows together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    # Alpha decides transparency for 32-bit images; the mask still has to be
    # there (rows padded to 4 bytes) and marks fully transparent pixels for
    # old readers that ignore alpha.
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def encode_ico(images):
    count = len(images)
    directory = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    entries, data = b"", b""
    for size, bmp in images:
        # Width and height 0 stand for 256 in the directory.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(bmp), offset)
        data += bmp
        offset += len(bmp)
    return directory + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "src", "launcher", "resources", "launcher.ico")
    output = sys.argv[1] if len(sys.argv) > 1 else default
    images = [(size, encode_bmp(size, draw(size))) for size in SIZES]
    with open(output, "wb") as f:
        f.write(encode_ico(images))


if __name__ == "__main__":
    main()
