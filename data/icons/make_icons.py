#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws Marovin's icon at any size and writes it as a 16-colour indexed PNG.

The design: a grey bevelled frame around a black screen that shows a
dark-green grid and a white wave. Every pixel is one of the palette's few
colours, so the small sizes stay crisp and the files stay tiny.

Usage: make_icons.py [OUTPUT_DIR] [SIZE...]   (default: this folder, the
sizes the program and the desktop theme use).
"""

import math
import os
import struct
import sys
import zlib

DEFAULT_SIZES = (16, 32, 48, 64, 128)

# Palette indices; at most 16 entries so the PNG can use 4 bits per pixel.
BLACK, DARK_GREEN, WHITE, LIGHT_GREY, GREY, DARK_GREY = range(6)
PALETTE = (
    (0, 0, 0),
    (0, 128, 0),
    (255, 255, 255),
    (192, 192, 192),
    (160, 160, 160),
    (96, 96, 96),
)


def draw(size):
    """Returns the icon as rows of palette indices."""
    img = [[LIGHT_GREY] * size for _ in range(size)]

    # Frame: dark outline, light face, and a darker inner lip around the
    # screen so it reads as a recessed display.
    frame = max(2, round(size * 2 / 16))
    for i in range(size):
        img[0][i] = img[size - 1][i] = DARK_GREY
        img[i][0] = img[i][size - 1] = DARK_GREY
    lip = frame - 1
    for i in range(lip, size - lip):
        img[lip][i] = img[i][lip] = GREY
        img[size - 1 - lip][i] = img[i][size - 1 - lip] = GREY

    lo, hi = frame, size - frame  # screen spans [lo, hi)
    span = hi - lo
    for y in range(lo, hi):
        for x in range(lo, hi):
            img[y][x] = BLACK

    # Grid: four cells each way (three on the smallest screens, where four
    # would leave hardly any black between the lines).
    cells = 3 if span < 16 else 4
    line = max(1, size // 64)
    for k in range(1, cells):
        p = lo + round(k * span / cells) - line // 2
        for q in range(p, p + line):
            for i in range(lo, hi):
                img[q][i] = DARK_GREEN
                img[i][q] = DARK_GREEN

    # Wave: one full period of a sine across the screen; each column joins
    # up with the next so the curve has no gaps where it is steep.
    thick = max(1, round(size / 32))
    amp = (span - 2 * thick) * 0.35
    mid = lo + (span - 1) / 2

    def wave_y(x):
        t = (x - lo + 0.5) / span
        return mid - amp * math.sin(2 * math.pi * t)

    for x in range(lo, hi):
        y0 = wave_y(x)
        y1 = wave_y(x + 1) if x + 1 < hi else y0
        top = round(min(y0, (y0 + y1) / 2)) - (thick - 1) // 2
        bottom = round(max(y0, (y0 + y1) / 2)) + thick // 2
        for y in range(max(lo, top), min(hi, bottom + 1)):
            img[y][x] = WHITE
        # Join with the previous column as well.
        if x > lo:
            yp = wave_y(x - 1)
            a, b = sorted((round((yp + y0) / 2), round(y0)))
            for y in range(max(lo, a - (thick - 1) // 2), min(hi, b + thick // 2 + 1)):
                img[y][x] = WHITE
    return img


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def indexed_png(rows, palette):
    """Encodes rows of palette indices as a 4-bit indexed PNG."""
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        padded = list(row) + [0] * (width % 2)
        for i in range(0, len(padded), 2):
            raw.append(padded[i] << 4 | padded[i + 1])
    header = struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0)
    plte = b"".join(struct.pack("BBB", *c) for c in palette)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"PLTE", plte)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    sizes = [int(s) for s in argv[2:]] or DEFAULT_SIZES
    for size in sizes:
        path = os.path.join(out_dir, f"marovin-{size}.png")
        with open(path, "wb") as f:
            f.write(indexed_png(draw(size), PALETTE))
        print(path)


if __name__ == "__main__":
    main(sys.argv)
