#include "window/main_window.hpp"

namespace marovin {

Form1::Form1(QWidget* parent) : QWidget(parent) { setWindowTitle(QStringLiteral("Marovin")); }

} // namespace marovin
