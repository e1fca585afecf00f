#include "display/cross_section.hpp"

// Placeholder bodies so the window links until the cross section lands.
namespace marovin {
void draw_cross_section(const grids&, surface&) {}
std::string cross_section_text(const grids&) { return {}; }
QString export_path() { return {}; }
bool export_cross_section(const grids&, const QString&, QString*) { return false; }
} // namespace marovin
