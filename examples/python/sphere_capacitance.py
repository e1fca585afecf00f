#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A metal sphere's capacitance in open space against its radius, drawn with numpy as the
section of a body of revolution (axisymmetric=True: the axis at the left face of column 0)
with open top, right and bottom edges, beside the exact C = 4 pi eps0 a. Prints C and its
error per radius, and with matplotlib (python3-matplotlib) plots them to
sphere_capacitance.png.

Run from the build: PYTHONPATH=build/release/python examples/python/sphere_capacitance.py"""
import math

import numpy as np

import marovin

EPS0 = 8.8541878128e-12  # F/m
CELL = 1e-3              # m: a cell is 1 mm
SIZE = 160               # cells: the section is SIZE x SIZE, the sphere's centre on the axis


def capacitance(radius):
    """C (F) of a sphere of `radius` cells, from its section."""
    y, x = np.mgrid[0:SIZE, 0:SIZE]
    r, z = x + 0.5, y + 0.5 - SIZE / 2  # cell centres: r from the axis, z from the centre
    sphere = r**2 + z**2 <= radius**2
    problem = marovin.Problem.from_arrays(sphere, np.where(sphere, 100.0, 0.0), edges="open",
                                          axisymmetric=True, cell_size=CELL)
    result = problem.solve(tolerance=1e-10)
    # Axisymmetric: C / eps0 in cells (a length); times the cell size in metres.
    return result.capacitance[0, 0] * CELL * EPS0


def main():
    rows = []
    print(f"{'a mm':>5} {'C pF':>9} {'4 pi eps0 a':>12} {'error %':>8}")
    for radius in (5, 10, 20, 30, 40):
        c, exact = capacitance(radius), 4 * math.pi * EPS0 * radius * CELL
        rows.append((radius, c * 1e12, exact * 1e12))
        print(f"{radius:5d} {c * 1e12:9.4f} {exact * 1e12:12.4f} {100 * (c / exact - 1):8.2f}")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (python3-matplotlib, or scripts/install-deps.sh "
              "--examples): no plot")
        return
    a, c, exact = zip(*rows)
    plt.plot(a, exact, "-", label="4 pi eps0 a")
    plt.plot(a, c, "o", label="marovin, open edges")
    plt.xlabel("radius a (mm)")
    plt.ylabel("C (pF)")
    plt.title(f"Sphere in open space, section {SIZE} x {SIZE} cells of 1 mm")
    plt.legend()
    plt.savefig("sphere_capacitance.png", dpi=100)
    print("plotted to sphere_capacitance.png")


if __name__ == "__main__":
    main()
