// SPDX-License-Identifier: MIT
#include "app/startup.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "window/main_window.hpp"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    // --help and --version are answered before any window exists: without a screen (over
    // ssh, or for help2man) Qt's default platform would refuse to start at all.
    QStringList raw_arguments;
    for (int i = 0; i < argc; ++i)
        raw_arguments << QString::fromLocal8Bit(argv[i]);
    if (marovin::asks_only_for_text(raw_arguments) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Under `ulimit -f` a save that grows too large then fails with the usual message.
    marovin::fail_writes_instead_of_signals();
    // Set before the window exists: the desktop matches the window to its menu entry and
    // icon by the desktop file's name.
    QApplication::setApplicationName(QStringLiteral("Marovin"));
    QApplication::setApplicationVersion(QStringLiteral(MAROVIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.marovin.Marovin"));
    QApplication app(argc, argv);

    // The arguments Qt left (it takes its own, -platform and the like, out of argv) as their
    // bytes: QCoreApplication::arguments() decodes them as UTF-8 and turns a file name that
    // is not (as a file manager's "Open With" passes it) into the name of no file.
    const marovin::start_request request =
        marovin::read_command_line(marovin::argument_texts(argc, argv));
    switch (request.what) {
    case marovin::start_request::action::print:
        std::fputs(request.text.toLocal8Bit().constData(), stdout);
        return 0;
    case marovin::start_request::action::usage_error:
        std::fprintf(stderr, "marovin: %s See marovin --help.\n",
                     request.text.toLocal8Bit().constData());
        return 2;
    case marovin::start_request::action::open_window:
        break;
    }
    marovin::Form1 window;
    marovin::open_window(window, request.picture);
    return QApplication::exec();
}
