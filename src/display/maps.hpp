// The maps painted on the output display, one pixel per cell.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"

namespace marovin {

} // namespace marovin
