// SPDX-License-Identifier: MIT
// The --vtk output: the finished run as a VTK XML ImageData file (.vti) that 3-D viewers of
// fields open, written without a VTK library.
//
// The file: <VTKFile type="ImageData" version="1.0" byte_order="LittleEndian"
// header_type="UInt64">, one <Piece> with WholeExtent "0 W-1 0 H-1 0 0", and one point per
// cell of the picture, placed at the cell's centre. Spacing: the cell size in metres
// (--cell-size), or 1 (one cell) without it; Origin: half a cell, so the picture's
// bottom-left corner is at (0, 0, 0).
//
// Orientation: VTK's y points up, the picture's rows down. VTK point (i, j) is cell
// (x, y) = (i, H - 1 - j), and the field's second component is minus the CSV's ey (the
// field pointing up is positive). With --axisymmetric the components are the CSV's er and
// -ez in the same places (r along x).
//
// Point data, each a <DataArray format="binary">: base64 of (the array's byte count as a
// little-endian UInt64, then the values, little-endian), one block per array. Valid XML
// throughout (no raw appended data).
//   potential       Float64  colour steps (the CSV's potential)
//   field_strength  Float64  colour steps per cell
//   E               Float64  3 components: ex, -ey, 0, steps per cell
//   potential_V     Float64  volts, with --volt-scale or --cell-size
//   field_strength_V_per_m, E_V_per_m   V/m, with --cell-size
//   epsilon         Float64  relative permittivity (1 without --dielectric)
//   conductor       Int32    the conductor's id (0 the ground, as --conductors numbers
//                            them), -1 for a free cell
#pragma once

#include "files/write.hpp"

#include <QByteArray>

namespace marovin {

struct finished_run;

// The whole file's bytes.
QByteArray vtk_image_data(const finished_run& run);
// The same bytes given to `sink` an array at a time (a 4000 x 4000 run's file is about
// 1.3 GB); stops when the sink says false.
void write_vtk_image_data(const finished_run& run, const byte_sink& sink);

} // namespace marovin
