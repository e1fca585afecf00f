#include "window/main_window.hpp"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    marovin::Form1 window;
    window.show();
    return QApplication::exec();
}
