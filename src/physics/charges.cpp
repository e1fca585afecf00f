// SPDX-License-Identifier: MIT
#include "physics/charges.hpp"

#include <cmath>
#include <cstdio>

namespace marovin::physics {

namespace {

// Calls face(xa, ya, xb, yb) for every face between two cells that are not both in the
// same conductor: the face to the right and the one below each cell, x outer, y inner.
template <typename Face> void for_each_open_face(const conductor_map& map, Face face)
{
    for (int x = 0; x < map.width; ++x) {
        for (int y = 0; y < map.height; ++y) {
            const int la = map.label(x, y);
            if (x + 1 < map.width) {
                const int lb = map.label(x + 1, y);
                if (la == free_label || la != lb) face(x, y, x + 1, y);
            }
            if (y + 1 < map.height) {
                const int lb = map.label(x, y + 1);
                if (la == free_label || la != lb) face(x, y, x, y + 1);
            }
        }
    }
}

std::string format(const char* pattern, double a, double b, double c)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

} // namespace

std::vector<double> conductor_charges(const cell_view& cells, const conductor_map& map)
{
    std::vector<double> q(map.conductors.size(), 0.0);
    for_each_open_face(map, [&](int xa, int ya, int xb, int yb) {
        const int la = map.label(xa, ya);
        const int lb = map.label(xb, yb);
        if (la == free_label && lb == free_label) return;
        const double flux =
            face_coefficient(cells, xa, ya, xb, yb) * (cells.at(xa, ya) - cells.at(xb, yb));
        if (la != free_label) q[static_cast<std::size_t>(la)] += flux;
        if (lb != free_label) q[static_cast<std::size_t>(lb)] -= flux;
    });
    return q;
}

double field_energy(const cell_view& cells, const conductor_map& map)
{
    double sum = 0;
    for_each_open_face(map, [&](int xa, int ya, int xb, int yb) {
        const double dv = cells.at(xa, ya) - cells.at(xb, yb);
        sum += face_coefficient(cells, xa, ya, xb, yb) * (dv * dv);
    });
    return sum / 2;
}

charge_report check_charges(const cell_view& cells, const conductor_map& map, double tolerance)
{
    charge_report r;
    r.charges = conductor_charges(cells, map);
    r.twice_energy = 2 * field_energy(cells, map);
    for (std::size_t k = 0; k < r.charges.size(); ++k) {
        r.total += r.charges[k];
        r.largest = std::fmax(r.largest, std::fabs(r.charges[k]));
        r.charge_potential_sum += r.charges[k] * map.conductors[k].potential;
    }
    const double difference = std::fabs(r.charge_potential_sum - r.twice_energy);
    r.energy_mismatch = r.twice_energy != 0 ? difference / std::fabs(r.twice_energy)
                        : difference == 0   ? 0
                                            : INFINITY;
    r.relative_total = r.largest != 0 ? std::fabs(r.total) / r.largest : 0;
    // With every conductor at 0 the answer is no field at all, and a converged solution
    // leaves only rounding (1e-13 of a colour step): relative to itself that is a
    // difference of 1. Potentials within the tolerance of 0 (in colour steps, the smallest
    // electrode potential being 1) pass; farther ones are checked as usual, and fail.
    bool all_grounded = true;
    for (const conductor& c : map.conductors)
        all_grounded = all_grounded && c.potential == 0;
    if (all_grounded) {
        double largest_potential = 0;
        for (std::size_t i = 0; i < cells.cells(); ++i)
            largest_potential = std::fmax(largest_potential, std::fabs(cells.potential[i]));
        if (largest_potential <= tolerance) {
            r.energy_mismatch = 0;
            r.relative_total = 0;
        }
    }
    // Written as negations so that a NaN fails.
    if (!(r.energy_mismatch <= tolerance))
        r.failures.push_back(format("The charges give sum Q V = %.9g but twice the field energy "
                                    "is %.9g: relative difference %.3g.",
                                    r.charge_potential_sum, r.twice_energy, r.energy_mismatch));
    if (!(r.relative_total <= tolerance))
        r.failures.push_back(format("The charges add up to %.9g, not 0 (%.3g of the largest "
                                    "charge, %.9g).",
                                    r.total, r.relative_total, r.largest));
    return r;
}

} // namespace marovin::physics
