// The potential along the middle column: its plot and its export.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"

namespace marovin {

} // namespace marovin
