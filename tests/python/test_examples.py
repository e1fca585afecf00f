# SPDX-License-Identifier: MIT
"""The Python examples run as a user runs them and print figures near the closed forms;
without matplotlib they say that they do not plot, with it they write their picture.

MAROVIN_EXAMPLES_PY names examples/python; the module is found on PYTHONPATH."""
import math
import os
import re
import subprocess
import sys

import pytest

FOLDER = os.environ.get("MAROVIN_EXAMPLES_PY", "examples/python")
NO_MATPLOTLIB = "import sys, runpy; sys.modules['matplotlib'] = None; " \
                "runpy.run_path(sys.argv[1], run_name='__main__')"


def run(tmp_path, name, matplotlib):
    script = os.path.join(FOLDER, name)
    command = [sys.executable, script] if matplotlib else [sys.executable, "-c", NO_MATPLOTLIB,
                                                           script]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=50)
    assert done.returncode == 0, done.stderr
    return done.stdout


def rows(text):
    return [[float(v) for v in line.split()] for line in text.splitlines()
            if re.match(r"^\s*[0-9.]+(\s+-?[0-9.]+)+$", line)]


def hammerstad_jensen(u, eps_r):
    """A zero-thickness microstrip's Z0 (ohm) and eps_eff in open space, w/h = u
    (Hammerstad and Jensen 1980)."""
    f = 6 + (2 * math.pi - 6) * math.exp(-(30.666 / u) ** 0.7528)
    z_air = 60 * math.log(f / u + math.sqrt(1 + 4 / u**2))
    a = (1 + math.log((u**4 + (u / 52) ** 2) / (u**4 + 0.432)) / 49 +
         math.log(1 + (u / 18.1) ** 3) / 18.7)
    b = 0.564 * ((eps_r - 0.9) / (eps_r + 3)) ** 0.053
    eps_eff = (eps_r + 1) / 2 + (eps_r - 1) / 2 * (1 + 10 / u) ** (-a * b)
    return z_air / math.sqrt(eps_eff), eps_eff


def near_hammerstad_jensen(table):
    # Columns: w/h, C, C0, Z0, eps_eff. Within 5 % of the closed form from w/h 1 on (48.7
    # ohm and 3.34 at w/h 2; the strip one cell thick, the grounded box 10 substrate heights
    # high and the cells' staircase make the difference), Z0 falling with the width.
    for u, _, _, z0, eps_eff in table:
        z_hj, eps_hj = hammerstad_jensen(u, 4.4)
        if u >= 1 and not (abs(z0 / z_hj - 1) < 0.05 and abs(eps_eff / eps_hj - 1) < 0.05):
            return False
    return all(a[3] > b[3] for a, b in zip(table, table[1:]))


@pytest.mark.parametrize("name, check", [
    ("microstrip_width_sweep.py", near_hammerstad_jensen),
    # Columns: a, C, 4 pi eps0 a, error %. Within 4 % from 10 cells on, better as the
    # sphere grows.
    ("sphere_capacitance.py",
     lambda t: all(abs(r[3]) < 4 for r in t[1:]) and abs(t[-1][3]) < abs(t[1][3])),
])
def test_examples_print_their_figures_and_say_when_they_cannot_plot(tmp_path, name, check):
    out = run(tmp_path, name, matplotlib=False)
    table = rows(out)
    assert len(table) >= 5 and check(table), out
    assert "matplotlib is not installed" in out and not list(tmp_path.glob("*.png"))


def test_with_matplotlib_an_example_plots(tmp_path):
    pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed "
                        "(scripts/install-deps.sh --examples): the plot not tried")
    out = run(tmp_path, "sphere_capacitance.py", matplotlib=True)
    picture = tmp_path / "sphere_capacitance.png"
    assert "plotted to sphere_capacitance.png" in out
    assert picture.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
