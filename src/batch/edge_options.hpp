// SPDX-License-Identifier: MIT
// The values of --edge and --floating, read and checked.
#pragma once

#include "solve/multigrid.hpp"

#include <QString>
#include <cstdint>
#include <optional>

namespace marovin {

// Cells of exactly `colour` form floating conductors, one per 4-connected region, each with
// total charge `charge` (Q / eps0 in potential units: the conductors file's charge_eps0_V).
struct floating_colour {
    std::int32_t colour = 0; // R + 256 G + 65536 B, as field/grids.hpp's colour_value
    double charge = 0;
};

// "grounded", "open", "mirror" (every side), or "SIDE=KIND[,SIDE=KIND...]" with SIDE one of
// left, top, right, bottom (sides not named stay grounded). Null, with the reason, for an
// unknown side or kind, a side named twice or an empty part.
std::optional<solve::edge_sides> edge_spec(const QString& text, QString* reason);

// "#RRGGBB" or "#RRGGBB=Q": not white, pure red or pure blue; Q a finite number (default 0).
std::optional<floating_colour> floating_value(const QString& text, QString* reason);

// "#RRGGBB" of a colour value.
QString colour_text(std::int32_t colour);

} // namespace marovin
