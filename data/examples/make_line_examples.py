#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the transmission-line examples as 200 x 200 PNG pictures.

Colours as make_examples.py has them: pure red conductors (the signals), black
grounds, the substrate green (0, 192, 0), a dielectric only with
marovin-batch --dielectric '#00C000=EPS'. Every one is meant for
marovin-batch --size native --line-parameters FILE; the README's section
"Transmission lines" gives each command line and the closed form beside
Marovin's result. Called by make_examples.py, or on its own:

Usage: make_line_examples.py [OUTPUT_DIR]   (default: this folder)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_examples import png  # noqa: E402  (the one PNG writer of the examples)

SIZE = 200  # the window's grid; marovin-batch reads them at any size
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

    def free_ring(self):
        """The outermost ring white, as every shipped picture has it (it is the grounded
        box on grounded sides, free space on open ones)."""
        for x in range(self.width):
            self.px[0][x] = self.px[self.height - 1][x] = WHITE
        for y in range(self.height):
            self.px[y][0] = self.px[y][self.width - 1] = WHITE
        return self

    def png(self):
        return png(self.px)


def line_coax():
    """Coax: inner radius 40, outer 98 pixels (b/a = 2.45), filled with the substrate."""
    p = Picture(SIZE, SIZE, SUBSTRATE)
    p.circles(100, 100, 98, BLACK, inside=False)
    p.circles(100, 100, 40, SIGNAL)
    return p.free_ring()


def line_offset_coax():
    """Off-centre coax in air: inner radius 30 moved 25 pixels right in an outer radius 98."""
    p = Picture(SIZE, SIZE, WHITE)
    p.circles(100, 100, 98, BLACK, inside=False)
    p.circles(125, 100, 30, SIGNAL)
    return p.free_ring()


def ground_planes(p):
    """Ground planes above row 70 and below row 130: 61 rows of substrate between."""
    p.rect(1, 1, SIZE - 2, 69, BLACK)
    p.rect(1, 70, SIZE - 2, 130, SUBSTRATE)
    p.rect(1, 131, SIZE - 2, SIZE - 2, BLACK)


def line_stripline():
    """Stripline: a strip 40 pixels wide, 1 thick, halfway between ground planes 61 apart."""
    p = Picture(SIZE, SIZE)
    ground_planes(p)
    p.rect(80, 100, 119, 100, SIGNAL)
    return p


def line_coupled_stripline():
    """Edge-coupled pair: two strips 30 wide, 1 thick, 12 apart, halfway between ground
    planes 61 apart: the even, odd and differential impedances."""
    p = Picture(SIZE, SIZE)
    ground_planes(p)
    p.rect(64, 100, 93, 100, SIGNAL)
    p.rect(106, 100, 135, 100, SIGNAL)
    return p


def line_microstrip():
    """Microstrip: a strip 40 wide, 1 thick on a substrate 20 thick (w/h = 2) over the
    bottom side; meant for --edge left=open,top=open,right=open (the bottom grounded)."""
    p = Picture(SIZE, SIZE)
    p.rect(1, 179, SIZE - 2, SIZE - 2, SUBSTRATE)
    p.rect(80, 178, 119, 178, SIGNAL)
    return p


def line_coplanar_waveguide():
    """Conductor-backed coplanar waveguide: a centre strip 30 wide, gaps 15, grounds to the
    picture's sides, all 1 thick on a substrate 20 thick over the bottom side; meant for
    --edge top=open."""
    p = Picture(SIZE, SIZE)
    p.rect(1, 179, SIZE - 2, SIZE - 2, SUBSTRATE)
    p.rect(1, 178, 69, 178, BLACK)
    p.rect(85, 178, 114, 178, SIGNAL)
    p.rect(130, 178, SIZE - 2, 178, BLACK)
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
