#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the example problems as 200 x 200 PNG pictures.

Each picture uses only the colours Marovin reads as a problem: exact white
for free space, pure red (r, 0, 0) for electrodes at +r, pure blue (0, 0, b)
for electrodes at -b, and black for grounded electrodes. Shapes are filled
pixel by pixel with no anti-aliasing, since a blended edge pixel would turn
into a grounded electrode. Everything stays off the outermost ring of
pixels, which the program always treats as the grounded boundary.

Usage: make_examples.py [OUTPUT_DIR]   (default: this folder)
"""

import os
import struct
import sys
import zlib

SIZE = 200
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def red(r):
    return (r, 0, 0)


def blue(b):
    return (0, 0, b)


class Picture:
    def __init__(self):
        self.px = [[WHITE] * SIZE for _ in range(SIZE)]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills columns x0..x1 and rows y0..y1, bounds inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px[y][x] = colour

    def disc(self, cx, cy, radius, colour):
        self.ring(cx, cy, 0, radius, colour)

    def ring(self, cx, cy, inner, outer, colour):
        """Fills the pixels whose centres lie between the two radii."""
        for y in range(SIZE):
            for x in range(SIZE):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if inner * inner <= d2 <= outer * outer:
                    self.px[y][x] = colour

    def png(self):
        return png(self.px)


def png(rows):
    """The PNG file (8-bit RGB, unfiltered) of rows of (r, g, b) pixels, any size."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for r, g, b in row:
            raw += bytes((r, g, b))
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def parallel_plate_capacitor():
    """Two plates at +200 and -200: a uniform field between, fringes at the ends."""
    p = Picture()
    p.rect(50, 75, 149, 79, red(200))
    p.rect(50, 120, 149, 124, blue(200))
    return p


def point_in_grounded_ring():
    """A small positive electrode at the centre of a grounded ring."""
    p = Picture()
    p.ring(100, 100, 80, 85, BLACK)
    p.disc(100, 100, 3, red(255))
    return p


def opposite_electrodes():
    """Two discs at +255 and -255: the field of a dipole."""
    p = Picture()
    p.disc(60, 100, 12, red(255))
    p.disc(140, 100, 12, blue(255))
    return p


def sharp_tip():
    """A positive electrode narrowing to a point above a grounded plate.

    The field is strongest right at the tip.
    """
    p = Picture()
    tip_y, top_y, half_width = 120, 30, 25
    for y in range(top_y, tip_y + 1):
        w = half_width * (tip_y - y) // (tip_y - top_y)
        p.rect(100 - w, y, 100 + w, y, red(255))
    p.rect(20, 170, 179, 179, BLACK)
    return p


def shielding_box():
    """A grounded hollow box between a positive and a negative plate.

    The potential inside the box relaxes to 0 although a field runs outside.
    """
    p = Picture()
    p.rect(20, 30, 27, 169, red(255))
    p.rect(172, 30, 179, 169, blue(255))
    p.rect(70, 70, 129, 129, BLACK)
    p.rect(75, 75, 124, 124, WHITE)
    return p


SUBSTRATE = (0, 192, 0)  # a dielectric colour: marovin-batch --dielectric '#00C000=4.4'


def microstrip():
    """A strip at +255 on a substrate over a grounded plane.

    Without --dielectric the substrate colour is a grounded electrode; with
    marovin-batch --dielectric '#00C000=EPS' it is a dielectric.
    """
    p = Picture()
    p.rect(10, 150, 189, 155, BLACK)
    p.rect(10, 130, 189, 149, SUBSTRATE)
    p.rect(85, 128, 114, 129, red(255))
    return p


EXAMPLES = {
    "parallel_plate_capacitor.png": parallel_plate_capacitor,
    "point_in_grounded_ring.png": point_in_grounded_ring,
    "opposite_electrodes.png": opposite_electrodes,
    "sharp_tip.png": sharp_tip,
    "shielding_box.png": shielding_box,
    "microstrip.png": microstrip,
}


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    # The transmission lines' pictures have sizes of their own (make_line_examples.py).
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_line_examples
    make_line_examples.main([argv[0], out_dir])
    for name, make in EXAMPLES.items():
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(make().png())
        print(path)


if __name__ == "__main__":
    main(sys.argv)
