#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A microstrip's capacitance and impedance against its width, drawn with numpy (no
painting): a strip on a substrate of relative permittivity 4.4, 20 cells thick, in a
grounded box 400 x 200 cells. Prints C, C0 (the same line in vacuum), Z0 and eps_eff per
width, and with matplotlib (python3-matplotlib, or scripts/install-deps.sh --examples) plots
C, C0 and Z0 to microstrip_width_sweep.png.

Run from the build: PYTHONPATH=build/release/python examples/python/microstrip_width_sweep.py"""
import math

import numpy as np

import marovin

EPS0 = 8.8541878128e-12  # F/m
LIGHT = 299792458.0      # m/s
WIDTH, HEIGHT, SUBSTRATE, EPS_R = 400, 200, 20, 4.4


def capacitance(strip_width, eps_r):
    """C per metre (F/m) of the strip over the ground plane (the box's bottom row)."""
    fixed = np.zeros((HEIGHT, WIDTH), bool)
    potential = np.zeros((HEIGHT, WIDTH))
    ground = HEIGHT - 2  # the ground plane, one row inside the box
    fixed[ground, :] = True
    top = ground - SUBSTRATE - 1  # the strip's row, on the substrate
    left = (WIDTH - strip_width) // 2
    fixed[top, left:left + strip_width] = True
    potential[top, left:left + strip_width] = 100.0
    eps = np.ones((HEIGHT, WIDTH))
    eps[top + 1:ground, :] = eps_r
    result = marovin.Problem.from_arrays(fixed, potential, eps).solve(tolerance=1e-10)
    return result.capacitance[0, 0] * EPS0


def main():
    rows = []
    print(f"{'w/h':>6} {'C pF/m':>10} {'C0 pF/m':>10} {'Z0 ohm':>8} {'eps_eff':>8}")
    for w in (10, 20, 30, 40, 60, 80):
        c, c0 = capacitance(w, EPS_R), capacitance(w, 1.0)
        z0 = 1 / (LIGHT * math.sqrt(c * c0))
        rows.append((w / SUBSTRATE, c * 1e12, c0 * 1e12, z0))
        print(f"{w / SUBSTRATE:6.2f} {c * 1e12:10.3f} {c0 * 1e12:10.3f} {z0:8.2f} {c / c0:8.4f}")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (python3-matplotlib, or scripts/install-deps.sh "
              "--examples): no plot")
        return
    ratio, c, c0, z0 = zip(*rows)
    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
    left.plot(ratio, c, "o-", label=f"C (eps_r {EPS_R})")
    left.plot(ratio, c0, "s-", label="C0 (vacuum)")
    left.set_xlabel("w / h")
    left.set_ylabel("C (pF/m)")
    left.legend()
    right.plot(ratio, z0, "o-")
    right.set_xlabel("w / h")
    right.set_ylabel("Z0 (ohm)")
    figure.suptitle(f"Microstrip, eps_r {EPS_R}, h {SUBSTRATE} cells")
    figure.tight_layout()
    figure.savefig("microstrip_width_sweep.png", dpi=100)
    print("plotted to microstrip_width_sweep.png")


if __name__ == "__main__":
    main()
