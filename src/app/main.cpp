#include "window/main_window.hpp"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // One style everywhere, so that the fixed layout looks the same on every desktop.
    QApplication::setStyle(QStringLiteral("Fusion"));
    marovin::Form1 window;
    window.show();
    return QApplication::exec();
}
