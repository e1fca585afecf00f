// SPDX-License-Identifier: MIT
#include "physics/conductor_report.hpp"

#include "physics/convergence.hpp"
#include "physics/units.hpp"
#include "solve/stencil.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace marovin {
namespace {

// Scans every fixed cell, border ring included. A result of 1 when all are 0 makes the converged
// test an absolute 1e-6 instead of an impossible error <= 0.
double fixed_scale(const grid_arrays& grids)
{
    const physics::cell_view cells = grids.view();
    double scale = 0;
    for (int x = 0; x < cells.width; ++x)
        for (int y = 0; y < cells.height; ++y)
            if (cells.is_fixed(x, y)) scale = std::max(scale, std::fabs(cells.at(x, y)));
    return scale > 0 ? scale : 1;
}

// Writes the title and ids 1..size as the header row, then one row per conductor led by its id.
// The ground has no row or column.
void add_matrix(std::string& out, const physics::capacitance_matrix& c, const char* title,
                bool picofarads)
{
    out += title;
    for (int j = 1; j <= c.size; ++j)
        out += ',' + std::to_string(j);
    out += '\n';
    for (int i = 1; i <= c.size; ++i) {
        out += std::to_string(i);
        for (int j = 1; j <= c.size; ++j)
            out += ',' + shortest_text(picofarads ? c.picofarads_per_metre(i, j) : c.at(i, j));
        out += '\n';
    }
}

} // namespace

std::string shortest_text(double value)
{
    // Non-finite values get fixed words so the CSV does not depend on how to_chars spells them.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    // to_chars with no format or precision gives the shortest text that reads back to the same
    // double. 64 characters is more than any double needs.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

conductor_report report_conductors(const grid_arrays& grids, const conductor_report* previous)
{
    conductor_report r;
    const physics::cell_view cells = grids.view();
    r.map = physics::find_conductors(cells);
    r.charges = physics::check_charges(cells, r.map);
    // The matrix is copied only when the previous report has one and every cell carries the same
    // label. Otherwise it is solved again, or left empty when there are more than
    // max_capacitance_conductors.
    if (previous && previous->capacitance && previous->map.labels == r.map.labels)
        r.capacitance = previous->capacitance;
    else if (r.map.count() <= max_capacitance_conductors)
        r.capacitance = physics::capacitance(cells, r.map);
    const solve::sweep_error error = solve::sweep_error_bound(grids.geometry())(grids.potential);
    r.residual = error.residual;
    // The bound is built from the geometry for this call only; nothing is cached here.
    r.estimated_error = estimated_error(error, grids.potential, grids.cells());
    r.scale = fixed_scale(grids);
    // For example, fixed potentials up to 5 are converged once the estimated error is at most
    // 5e-6.
    r.converged = r.estimated_error <= converged_fraction * r.scale;
    return r;
}

std::string conductor_csv(const conductor_report& report)
{
    std::string out = "conductor,potential,cells,charge (eps0),self-capacitance (eps0),"
                      "self-capacitance (pF/m)\n";
    for (const physics::conductor& c : report.map.conductors) {
        const auto k = static_cast<std::size_t>(c.id);
        out += std::to_string(c.id) + ',' + shortest_text(c.potential) + ',' +
               std::to_string(c.cells) + ',' +
               shortest_text(k < report.charges.charges.size() ? report.charges.charges[k] : 0);
        if (c.id != physics::ground_id && report.capacitance)
            out += ',' + shortest_text(report.capacitance->at(c.id, c.id)) + ',' +
                   shortest_text(report.capacitance->picofarads_per_metre(c.id, c.id));
        else
            out += ",,";
        out += '\n';
    }
    // The matrix sections are left out when there is no matrix or no conductor besides the ground.
    if (report.capacitance && report.capacitance->size > 0) {
        out += '\n';
        add_matrix(out, *report.capacitance, "capacitance matrix (eps0)", false);
        out += '\n';
        add_matrix(out, *report.capacitance, "capacitance matrix (pF/m)", true);
    }
    return out;
}

} // namespace marovin
