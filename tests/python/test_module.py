# SPDX-License-Identifier: MIT
"""The Python module against marovin-batch: the same bits, views instead of copies, the
batch's errors as Python exceptions, Ctrl+C.

MAROVIN_BATCH names the program, MAROVIN_EXAMPLES the folder of example pictures; the
module is found on PYTHONPATH."""
import gc
import io
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

import marovin

BATCH = os.environ.get("MAROVIN_BATCH", "marovin-batch")
EXAMPLES = os.environ.get("MAROVIN_EXAMPLES", "data/examples")
MICROSTRIP = os.path.join(EXAMPLES, "line_microstrip.png")
DIELECTRIC = {"#00C000": 4.4}


def batch_columns(tmp_path, *options):
    """--grid's potential and field columns, shaped (H, W), and the capacitance CSV's
    eps0 column."""
    grid, capacitance = tmp_path / "grid.csv", tmp_path / "c.csv"
    done = subprocess.run([BATCH, MICROSTRIP, *options, "--grid", str(grid),
                    "--capacitance", str(capacitance)], capture_output=True)
    assert done.returncode in (0, 3), done.stderr  # 3: --until's bound not met
    table = np.loadtxt(grid, delimiter=",", skiprows=1)
    x, y = table[:, 0].astype(int), table[:, 1].astype(int)
    shaped = {}
    for i, name in enumerate(["potential", "field_strength", "ex", "ey"]):
        a = np.empty((y.max() + 1, x.max() + 1))
        a[y, x] = table[:, 2 + i]
        shaped[name] = a
    return shaped, capacitance.read_text()


@pytest.mark.parametrize("run, options", [
    (lambda p: p.sweep(40), ["--cycles", "40"]),
    (lambda p: p.sweep(until=1e-3, max_cycles=200), ["--until", "0.001", "--max-cycles", "200"]),
    (lambda p: p.solve(tolerance=1e-10), ["--solve", "--tolerance", "1e-10"]),
])
def test_results_equal_the_batch_bit_for_bit(tmp_path, run, options):
    problem = marovin.Problem(MICROSTRIP, seed=11, dielectrics=DIELECTRIC)
    result = run(problem)
    batch, capacitance_csv = batch_columns(tmp_path, "--seed", "11", "--dielectric",
                                           "#00C000=4.4", *options)
    for name in batch:
        assert np.array_equal(getattr(result, name), batch[name]), name
    # The matrix's eps0 figure, as the batch prints it (shortest round-trip text).
    c = result.capacitance
    assert c.shape == (1, 1) and repr(float(c[0, 0])) in capacitance_csv


def test_the_seed_decides_the_sweeps():
    a = marovin.Problem(MICROSTRIP, seed=3).sweep(5).potential
    b = marovin.Problem(MICROSTRIP, seed=3).sweep(5).potential
    c = marovin.Problem(MICROSTRIP, seed=4).sweep(5).potential
    assert np.array_equal(a, b) and not np.array_equal(a, c)


def test_arrays_are_views_that_keep_their_result_alive():
    problem = marovin.Problem(MICROSTRIP, seed=1)
    result = problem.solve()
    arrays = [result.potential, result.field_strength, result.ex, result.ey,
              result.conductor_ids]
    saved = [a.copy() for a in arrays]
    for a in arrays:
        assert not a.flags.owndata and a.base is not None and not a.flags.writeable
        assert a.shape == (200, 200)
    # The same memory each time: a view, not a fresh copy.
    assert np.shares_memory(result.potential, result.potential)
    with pytest.raises(ValueError):
        arrays[0][0, 0] = 1.0
    del problem, result
    gc.collect()
    # New allocations would reuse freed memory.
    junk = [np.full((200, 200), 7.0) for _ in range(20)]
    for a, s in zip(arrays, saved):
        assert np.array_equal(a, s)
    del junk


def test_problem_from_arrays_agrees_with_the_picture():
    # The microstrip's grid from the picture, given back as arrays: the same solution.
    picture = marovin.Problem(MICROSTRIP, seed=2, dielectrics=DIELECTRIC).sweep(0)
    fixed = picture.conductor_ids >= 0
    # The permittivities as the batch's grid CSV gives them (x outer, y inner).
    table = np.loadtxt(io.BytesIO(picture.file("grid")), delimiter=",", skiprows=1)
    eps = table[:, -1].reshape(200, 200).T
    assert eps.max() == 4.4
    solved = marovin.Problem(MICROSTRIP, seed=2, dielectrics=DIELECTRIC).solve(tolerance=1e-10)
    from_arrays = marovin.Problem.from_arrays(fixed, picture.potential, eps)
    result = from_arrays.solve(tolerance=1e-10)
    # Not bit for bit (other starting potentials), within the tolerance.
    assert np.max(np.abs(result.potential - solved.potential)) < 1e-6
    assert result.capacitance[0, 0] == pytest.approx(solved.capacitance[0, 0], rel=1e-8)


@pytest.mark.parametrize("make, error, words", [
    (lambda: marovin.Problem("/no/such/picture.png"), OSError, "/no/such/picture.png"),
    (lambda: marovin.Problem(MICROSTRIP, size="7"), ValueError, "--size"),
    (lambda: marovin.Problem(MICROSTRIP, dielectrics={"#00C000": 0.5}), ValueError, "permittivity"),
    (lambda: marovin.Problem(MICROSTRIP, dielectrics={"#FFFFFF": 2}), ValueError, "#FFFFFF"),
    (lambda: marovin.Problem(MICROSTRIP, cell_size="3 parsecs"), ValueError, "--cell-size"),
    (lambda: marovin.Problem(MICROSTRIP, edges="left=sideways"), ValueError, "--edge"),
    (lambda: marovin.Problem(MICROSTRIP).solve(tolerance=-1), ValueError, "--tolerance"),
    (lambda: marovin.Problem(MICROSTRIP).sweep(5, until=1e-3), ValueError, "not both"),
    (lambda: marovin.Problem(MICROSTRIP).solve().file("nothing"), ValueError, "nothing"),
    (lambda: marovin.Problem.from_arrays(np.zeros(5, bool), np.zeros(5)), ValueError, "two-dim"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.zeros((5, 4))), ValueError,
     "shape"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.full((4, 5), np.nan)),
     ValueError, "finite"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.zeros((4, 5)),
                                         np.zeros((4, 5))), ValueError, "at least 1"),
])
def test_bad_input_raises(make, error, words):
    with pytest.raises(error, match=None) as raised:
        make()
    assert words in str(raised.value)


def test_outputs_as_bytes():
    result = marovin.Problem(MICROSTRIP, seed=1).solve()
    png = result.file("field-lines")
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    assert result.file("conductors").startswith(b"id,potential")


def test_ctrl_c_stops_a_long_solve():
    # In a child process, so that a solve that never stops fails the test instead of
    # hanging it: sweeps without end, and SIGINT after the first 0.3 s.
    child = """
import signal, sys, marovin
p = marovin.Problem(sys.argv[1], seed=1)
signal.setitimer(signal.ITIMER_REAL, 0.3)
signal.signal(signal.SIGALRM, lambda *a: signal.raise_signal(signal.SIGINT))
try:
    p.sweep(10**15)
except KeyboardInterrupt:
    print("interrupted")
"""
    done = subprocess.run([sys.executable, "-c", child, MICROSTRIP], capture_output=True,
                          text=True, timeout=50)
    assert done.stdout.strip() == "interrupted", done.stderr


def test_help_shows_the_docstrings():
    assert "Laplace" in marovin.__doc__
    assert "GIL" in marovin.Problem.solve.__doc__
    assert "view" in marovin.Result.__doc__
