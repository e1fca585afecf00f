#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the transmission-line examples: PNG pictures of the picture's own size.

Colours as make_examples.py has them: pure red conductors (the signals), black
grounds, the substrate green (0, 192, 0), a dielectric only with
marovin-batch --dielectric '#00C000=EPS'. Every one is meant for
marovin-batch --size native --line-parameters FILE; the README's section
"Transmission lines" gives each command line and the closed form beside
Marovin's result. Called by make_examples.py, or on its own:

Usage: make_line_examples.py [OUTPUT_DIR]   (default: this folder)
"""

import os
import struct
import sys
import zlib

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
SIGNAL = (100, 0, 0)
SUBSTRATE = (0, 192, 0)


class Picture:
    def __init__(self, width, height, fill=WHITE):
        self.width, self.height = width, height
        self.px = [[fill] * width for _ in range(height)]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills columns x0..x1 and rows y0..y1, bounds inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px[y][x] = colour

    def circles(self, cx, cy, radius, colour, inside=True):
        """Every pixel whose centre lies within (or beyond) radius of (cx, cy)."""
        for y in range(self.height):
            for x in range(self.width):
                d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if (d2 <= radius * radius) == inside:
                    self.px[y][x] = colour

    def png(self):
        raw = bytearray()
        for row in self.px:
            raw.append(0)  # filter: none
            for r, g, b in row:
                raw += bytes((r, g, b))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def line_coax():
    """Coax: inner radius 40, outer 100 pixels (b/a = 2.5), filled with the substrate."""
    p = Picture(210, 210, SUBSTRATE)
    p.circles(105, 105, 100, BLACK, inside=False)
    p.circles(105, 105, 40, SIGNAL)
    return p


def line_offset_coax():
    """Off-centre coax: inner radius 40 moved 30 pixels right in an outer radius 100."""
    p = Picture(210, 210, WHITE)
    p.circles(105, 105, 100, BLACK, inside=False)
    p.circles(135, 105, 40, SIGNAL)
    return p


def line_stripline():
    """Stripline: a strip 60 pixels wide, 1 thick, halfway between ground planes 100 apart."""
    p = Picture(601, 101, SUBSTRATE)
    p.rect(270, 50, 330, 50, SIGNAL)
    return p


def line_microstrip():
    """Microstrip: a strip 40 wide, 1 thick on a substrate 20 thick (w/h = 2) over the
    grounded bottom; meant for --edge left=open,top=open,right=open."""
    p = Picture(240, 70, WHITE)
    p.rect(0, 49, 239, 68, SUBSTRATE)
    p.rect(100, 48, 139, 48, SIGNAL)
    return p


def line_coplanar_waveguide():
    """Conductor-backed coplanar waveguide: a centre strip 30 wide, gaps 15, grounds to the
    side walls, all 1 thick on a substrate 20 thick over the grounded bottom; meant for
    --edge top=open."""
    p = Picture(301, 80, WHITE)
    p.rect(1, 59, 299, 78, SUBSTRATE)
    p.rect(1, 58, 120, 58, BLACK)
    p.rect(136, 58, 165, 58, SIGNAL)
    p.rect(181, 58, 299, 58, BLACK)
    return p


def line_coupled_stripline():
    """Edge-coupled pair: two strips 40 wide, 1 thick, 20 apart, halfway between ground
    planes 100 apart: the even, odd and differential impedances."""
    p = Picture(601, 101, SUBSTRATE)
    p.rect(240, 50, 280, 50, SIGNAL)
    p.rect(300, 50, 340, 50, SIGNAL)
    return p


EXAMPLES = {
    "line_coax.png": line_coax,
    "line_offset_coax.png": line_offset_coax,
    "line_stripline.png": line_stripline,
    "line_microstrip.png": line_microstrip,
    "line_coplanar_waveguide.png": line_coplanar_waveguide,
    "line_coupled_stripline.png": line_coupled_stripline,
}


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in EXAMPLES.items():
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(make().png())
        print(path)


if __name__ == "__main__":
    main(sys.argv)
