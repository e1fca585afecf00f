// SPDX-License-Identifier: MIT
#include "physics/analysis.hpp"

#include "solve/stencil.hpp"

namespace marovin::physics {

// Nothing is computed here; each result is filled in on its first request.
analysis::analysis(const grid_arrays& arrays) : geometry_(arrays.geometry()), cells_(arrays.view())
{
}

analysis::analysis(const grids& g, std::span<const double> permittivity)
    : geometry_(grid_geometry(g, permittivity)), cells_(cells_of(g, permittivity))
{
}

const conductor_map& analysis::conductors()
{
    // An empty optional marks a part not yet computed. It is never reset, so the reference stays
    // valid for the analysis' lifetime.
    if (!map_) map_ = find_conductors(cells_);
    return *map_;
}

const charge_report& analysis::charges()
{
    // Builds the conductor map first if it is missing.
    if (!charges_) charges_ = check_charges(cells_, conductors());
    return *charges_;
}

const field_components& analysis::field()
{
    if (!field_) field_ = electric_field(cells_);
    return *field_;
}

double analysis::residual()
{
    if (!residual_) residual_ = solve::largest_residual(geometry_, cells_.potential);
    return *residual_;
}

const capacitance_matrix& analysis::capacitance()
{
    if (!matrix_) matrix_ = physics::capacitance(cells_, conductors());
    return *matrix_;
}

field_line_set analysis::field_lines(const field_line_options& options)
{
    // Forces the conductors, charges and field; only the tracing is repeated on each call.
    return trace_field_lines(cells_, conductors(), charges().charges, field(), options);
}

} // namespace marovin::physics
