# SPDX-License-Identifier: MIT
"""marovin-batch --vtk read back with xml, base64 and numpy, and compared with --grid's CSV.

MAROVIN_BATCH names the program, MAROVIN_EXAMPLES the folder of example pictures."""
import base64
import os
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

BATCH = os.environ.get("MAROVIN_BATCH", "marovin-batch")
EXAMPLES = os.environ.get("MAROVIN_EXAMPLES", "data/examples")


def read_vti(path):
    """The file's geometry and its point arrays, each shaped (H, W) or (H, W, components)
    in VTK's order (row 0 at the bottom)."""
    root = ET.parse(path).getroot()
    assert root.get("type") == "ImageData"
    assert root.get("byte_order") == "LittleEndian" and root.get("header_type") == "UInt64"
    image = root.find("ImageData")
    x0, x1, y0, y1, z0, z1 = map(int, image.get("WholeExtent").split())
    w, h = x1 - x0 + 1, y1 - y0 + 1
    arrays = {}
    for a in image.iter("DataArray"):
        assert a.get("format") == "binary"
        raw = base64.b64decode(a.text.strip(), validate=True)
        size = int(np.frombuffer(raw[:8], "<u8")[0])
        assert size == len(raw) - 8, a.get("Name")
        dtype = {"Float64": "<f8", "Int32": "<i4"}[a.get("type")]
        n = int(a.get("NumberOfComponents"))
        values = np.frombuffer(raw[8:], dtype)
        arrays[a.get("Name")] = values.reshape((h, w, n) if n > 1 else (h, w))
    origin = [float(v) for v in image.get("Origin").split()]
    spacing = [float(v) for v in image.get("Spacing").split()]
    return w, h, origin, spacing, arrays


def read_csv(path, w, h):
    """Every column of --grid's CSV as an array shaped (H, W), row 0 at the top."""
    with open(path) as f:
        names = f.readline().strip().split(",")
    table = np.loadtxt(path, delimiter=",", skiprows=1)
    x, y = table[:, 0].astype(int), table[:, 1].astype(int)
    columns = {}
    for i, name in enumerate(names):
        c = np.empty((h, w))
        c[y, x] = table[:, i]
        columns[name] = c
    return columns


def run_batch(tmp_path, *options):
    subprocess.run([BATCH, *options, "--grid", str(tmp_path / "grid.csv"),
                    "--conductors", str(tmp_path / "conductors.csv"),
                    "--vtk", str(tmp_path / "field.vti")], check=True, capture_output=True)
    return tmp_path / "field.vti", tmp_path / "grid.csv"


@pytest.mark.parametrize("options", [
    # A dielectric, metres and volts: every array.
    ["--dielectric", "#00C000=4.4", "--cell-size", "0.1mm", "--volt-scale", "0.5"],
    # Colour steps only, sweeps from a seed.
    ["--cycles", "30", "--seed", "7"],
])
def test_vti_equals_the_csv(tmp_path, options):
    picture = os.path.join(EXAMPLES, "line_microstrip.png")
    extra = ["--solve"] if "--cycles" not in options else []
    vti, csv = run_batch(tmp_path, picture, *extra, *options)
    w, h, origin, spacing, a = read_vti(vti)
    assert (w, h) == (200, 200)
    c = read_csv(csv, w, h)
    flip = lambda v: v[::-1]  # VTK's rows go up, the picture's down
    h_m = 1e-4 if "--cell-size" in options else 1.0
    assert spacing == [h_m] * 3 and origin == [h_m / 2, h_m / 2, 0.0]
    assert np.array_equal(flip(a["potential"]), c["potential"])
    assert np.array_equal(flip(a["field_strength"]), c["field_strength"])
    assert np.array_equal(flip(a["E"][:, :, 0]), c["ex"])
    assert np.array_equal(flip(a["E"][:, :, 1]), -c["ey"])
    assert not a["E"][:, :, 2].any()
    assert a["E"][:, :, 1].any(), "a field that points nowhere proves nothing"
    if "--cell-size" in options:
        assert np.array_equal(flip(a["potential_V"]), c["potential_V"])
        assert np.array_equal(flip(a["field_strength_V_per_m"]), c["field_strength_V_per_m"])
        assert np.array_equal(flip(a["E_V_per_m"][:, :, 1]), -c["ey_V_per_m"])
        assert np.array_equal(flip(a["epsilon"]), c["epsilon"])
        assert a["epsilon"].max() == 4.4
    else:
        assert "potential_V" not in a and "E_V_per_m" not in a
        assert (a["epsilon"] == 1).all()
    # The conductor ids: -1 free, 0 the ground, and the strip's cells as --conductors
    # counts them.
    ids = flip(a["conductor"])
    with open(tmp_path / "conductors.csv") as f:
        names = f.readline().strip().split(",")
    rows = np.loadtxt(tmp_path / "conductors.csv", delimiter=",", skiprows=1, ndmin=2)
    assert len(rows) == 2
    for row in rows:
        k = int(row[names.index("id")])
        assert (ids == k).sum() == int(row[names.index("cells")])
        assert (c["potential"][ids == k] == row[names.index("potential")]).all()
    assert (ids[0, :] == 0).all() and (ids == -1).any()


def test_vtk_reader_reads_it(tmp_path):
    vtk = pytest.importorskip("vtk", reason="python3-vtk9 is not installed: VTK's own reader "
                              "not tried")
    from vtk.util.numpy_support import vtk_to_numpy
    vti, _ = run_batch(tmp_path, os.path.join(EXAMPLES, "line_microstrip.png"), "--solve",
                       "--dielectric", "#00C000=4.4", "--cell-size", "0.1mm")
    reader = vtk.vtkXMLImageDataReader()
    reader.SetFileName(str(vti))
    reader.Update()
    assert reader.GetErrorCode() == 0
    image = reader.GetOutput()
    w, h, origin, spacing, ours = read_vti(vti)
    assert image.GetDimensions() == (w, h, 1) == (200, 200, 1)
    assert list(image.GetOrigin()) == origin and list(image.GetSpacing()) == spacing
    # VTK's arrays hold the same numbers as the file read by hand, point by point.
    points = image.GetPointData()
    assert sorted(points.GetArrayName(i) for i in range(points.GetNumberOfArrays())) == \
        sorted(ours)
    for name, values in ours.items():
        theirs = vtk_to_numpy(points.GetArray(name)).reshape(values.shape)
        assert np.array_equal(theirs, values), name
    assert ours["epsilon"].max() == 4.4 and ours["E"][:, :, 1].any()


def test_an_unwritable_file_names_itself(tmp_path):
    target = tmp_path / "no" / "field.vti"
    done = subprocess.run([BATCH, os.path.join(EXAMPLES, "line_microstrip.png"), "--solve",
                           "--vtk", str(target)], capture_output=True, text=True)
    assert done.returncode != 0
    assert str(target) in done.stderr and not target.exists()
