#include "display/maps.hpp"

// Placeholder bodies so the window links until the maps land.
namespace marovin {
void draw_voltage_field(const grids&, surface&) {}
void draw_equipotentials(const grids&, surface&, double, double) {}
bool draw_field_strength(const grids&, surface&) { return false; }
} // namespace marovin
