# SPDX-License-Identifier: MIT
"""The Python module against marovin-batch: the same bits, views instead of copies, the
batch's errors as Python exceptions, Ctrl+C.

MAROVIN_BATCH names the program, MAROVIN_EXAMPLES the folder of example pictures; the
module is found on PYTHONPATH."""
import gc
import io
import os
import signal
import struct
import subprocess
import sys
import zlib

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
    (lambda p: p.solve(tolerance=1e-10, threads=1), ["--solve", "--tolerance", "1e-10",
                                                     "--threads", "3"]),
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
    assert np.array_equal(result.potential, solved.potential)
    assert np.array_equal(result.capacitance, solved.capacitance)


def write_png(path, rgb):
    """An 8-bit RGB PNG of rgb (height, width, 3), written with zlib alone."""
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].astype(np.uint8).tobytes() for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


GREEN = (0, 160, 0)


@pytest.fixture
def small_picture(tmp_path):
    """A 40 x 30 picture: a red electrode at 200, a green block (a floating conductor when
    asked), a black ground strip, white around them and on the outermost ring."""
    rgb = np.full((30, 40, 3), 255)
    rgb[10:13, 8:20] = (200, 0, 0)
    rgb[20:24, 15:30] = GREEN
    rgb[27, 5:35] = (0, 0, 0)
    path = tmp_path / "small.png"
    write_png(path, rgb)
    return path, (rgb == GREEN).all(axis=2)


def arrays_of(picture, reference):
    """The picture's cells as from_arrays takes them: the fixed cells and the seeded starting
    potentials of a problem without edges, the outermost ring as the reference run has it
    (free at 0 where it is white on an open or mirror side)."""
    start = marovin.Problem(picture, size="native", seed=4).sweep(0)
    fixed = start.conductor_ids >= 0
    potential = start.potential.copy()
    ring = np.ones(fixed.shape, bool)
    ring[1:-1, 1:-1] = False
    fixed[ring] = reference.conductor_ids[ring] >= 0
    potential[ring] = np.where(fixed[ring], reference.potential[ring], 0.0)
    return fixed, potential


@pytest.mark.parametrize("edges, charges, axisymmetric, run", [
    ("left=open,right=open", [], False, lambda p: p.solve(tolerance=1e-10)),
    ("left=mirror,top=open", [], False, lambda p: p.sweep(30)),
    ("open", [], False, lambda p: p.solve(tolerance=1e-10)),  # the far ring floats
    ("top=mirror", [2.5], False, lambda p: p.solve(tolerance=1e-10)),
    (None, [], True, lambda p: p.sweep(until=1e-2, max_cycles=300)),
    ("open", [-1e-3], True, lambda p: p.solve(tolerance=1e-10)),
])
def test_from_arrays_with_edges_floating_and_axisymmetric_gives_the_pictures_bits(
        small_picture, edges, charges, axisymmetric, run):
    picture, green = small_picture
    options = dict(edges=edges, axisymmetric=axisymmetric, cell_size="1mm")
    reference = run(marovin.Problem(
        picture, size="native", seed=4,
        floating=[f"#{GREEN[0]:02X}{GREEN[1]:02X}{GREEN[2]:02X}={q!r}" for q in charges],
        **options))
    fixed, potential = arrays_of(picture, reference)
    result = run(marovin.Problem.from_arrays(fixed, potential,
                                             floating=[(green, q) for q in charges], **options))
    for name in ("potential", "field_strength", "ex", "ey", "conductor_ids", "charges"):
        assert np.array_equal(getattr(result, name), getattr(reference, name)), name
    assert result.file("conductors") == reference.file("conductors")


@pytest.mark.parametrize("make", [
    lambda picture: marovin.Problem(picture, size="native", seed=4, edges="open"),
    lambda picture: marovin.Problem.from_arrays(
        np.eye(30, 40, dtype=bool), np.eye(30, 40) * 50, edges="left=open"),
])
def test_a_problem_run_again_starts_again(small_picture, make):
    # The first run takes the starting grids; the second makes them again, the same.
    problem = make(small_picture[0])
    first, second = problem.solve(), problem.solve()
    assert np.array_equal(first.potential, second.potential)
    assert not np.shares_memory(first.potential, second.potential)


CELLS = (np.zeros((5, 5), bool), np.zeros((5, 5)))
MIDDLE = np.zeros((5, 5), bool)
MIDDLE[2, 2] = True


@pytest.mark.parametrize("make, error, words", [
    (lambda: marovin.Problem("/no/such/picture.png"), OSError, "/no/such/picture.png"),
    (lambda: marovin.Problem(MICROSTRIP, size="7"), ValueError, "--size"),
    (lambda: marovin.Problem(MICROSTRIP, dielectrics={"#00C000": 0.5}), ValueError, "permittivity"),
    (lambda: marovin.Problem(MICROSTRIP, dielectrics={"#FFFFFF": 2}), ValueError, "#FFFFFF"),
    (lambda: marovin.Problem(MICROSTRIP, cell_size="3 parsecs"), ValueError, "--cell-size"),
    (lambda: marovin.Problem(MICROSTRIP, edges="left=sideways"), ValueError, "--edge"),
    (lambda: marovin.Problem(MICROSTRIP).solve(tolerance=-1), ValueError, "--tolerance"),
    (lambda: marovin.Problem(MICROSTRIP).solve(threads=0), ValueError, "--threads"),
    (lambda: marovin.Problem(MICROSTRIP).sweep(5, until=1e-3), ValueError, "not both"),
    (lambda: marovin.Problem(MICROSTRIP).solve().file("nothing"), ValueError, "nothing"),
    (lambda: marovin.Problem.from_arrays(np.zeros(5, bool), np.zeros(5)), ValueError, "two-dim"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.zeros((5, 4))), ValueError,
     "shape"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.full((4, 5), np.nan)),
     ValueError, "finite"),
    (lambda: marovin.Problem.from_arrays(np.zeros((4, 5), bool), np.zeros((4, 5)),
                                         np.zeros((4, 5))), ValueError, "at least 1"),
    # Edges, floating conductors and the axis from arrays: the batch's messages.
    (lambda: marovin.Problem.from_arrays(*CELLS, edges="left=sideways"), ValueError, "--edge"),
    (lambda: marovin.Problem.from_arrays(*CELLS, edges="left=open", axisymmetric=True),
     ValueError, "--axisymmetric makes the axis"),
    (lambda: marovin.Problem.from_arrays(*CELLS, cell_size="3 parsecs"), ValueError,
     "--cell-size"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(MIDDLE, float("inf"))]),
     ValueError, "the charge must be a finite number"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(MIDDLE[1:], 0)]), ValueError,
     "its mask must have the shape of fixed"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(MIDDLE, 0), (MIDDLE, 1)]),
     ValueError, "floating conductors 0 and 1 share the cell (2, 2)"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(np.zeros((5, 5), bool), 0)]),
     ValueError, "has no cell inside"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(MIDDLE,)]), ValueError,
     "a pair (mask, charge)"),
    (lambda: marovin.Problem.from_arrays(*CELLS, floating=[(MIDDLE, 1)]).sweep(5), ValueError,
     "--floating needs --solve"),
    (lambda: marovin.Problem(MICROSTRIP, floating=["#00C000=1"]).sweep(5), ValueError,
     "--floating needs --solve"),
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
