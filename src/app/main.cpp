#include "files/write.hpp"
#include "window/main_window.hpp"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Under `ulimit -f` a save that grows too large then fails with the usual message.
    marovin::fail_writes_instead_of_signals();
    // Set before the window exists: the desktop matches the window to its menu entry and
    // icon by the desktop file's name.
    QApplication::setApplicationName(QStringLiteral("Marovin"));
    QApplication::setApplicationVersion(QStringLiteral(MAROVIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.marovin.Marovin"));
    QApplication app(argc, argv);
    marovin::Form1 window;
    window.show();
    return QApplication::exec();
}
