// SPDX-License-Identifier: MIT
#include "app/startup.hpp"

#include "window/main_window.hpp"

#include <QCommandLineParser>
#include <QMetaObject>
#include <QPointer>

namespace marovin {
namespace {

// Appended after the help text Qt builds in read_command_line; the raw string opens with a
// newline, so the tail starts on a line of its own.
const QString help_tail = QStringLiteral(R"(
Without a picture the window opens empty; choose one with "Load initial voltage
field", or drop a picture file onto the window. A picture that cannot be read is
reported in a message box, and the window stays open.

Qt's own options are accepted as well, for example -platform offscreen or
-style fusion.
)");

// Built afresh by both read_command_line and asks_only_for_text, so the names checked before the
// window exists are the same ones the parser accepts later.
struct options {
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
};

// main prints this text after "marovin: ", adds "See marovin --help." and exits with status 2.
start_request usage_error(const QString& reason)
{
    start_request request;
    request.what = start_request::action::usage_error;
    request.text = reason;
    return request;
}

} // namespace

// Help is tested before version, so a command line with both prints the help; the picture is
// looked at only when neither is set.
start_request read_command_line(const QStringList& arguments)
{
    const options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Computes the electric potential and field strength of electrodes "
                       "painted in a picture,\nand shows them in a window."));
    parser.addOptions({o.help, o.version});
    parser.addPositionalArgument(
        QStringLiteral("picture"),
        QStringLiteral("A picture (PNG, BMP, ...) to load at start, as \"Load initial "
                       "voltage field\" would."),
        QStringLiteral("[picture]"));

    // parse, unlike process, neither prints nor exits, so an unknown option comes back here as
    // Qt's error text.
    if (!parser.parse(arguments)) return usage_error(parser.errorText());
    start_request request;
    if (parser.isSet(o.help)) {
        request.what = start_request::action::print;
        request.text = parser.helpText() + help_tail;
        // The usage line names the program, not the path it was started by (Qt takes that
        // from the application, whatever the arguments given here).
        const qsizetype options_at = request.text.indexOf(QStringLiteral(" [options]"));
        // For a first line "Usage: /usr/bin/marovin [options] [picture]", everything before "
        // [options]" becomes "Usage: marovin"; requiring options_at to lie before line_end keeps a
        // later " [options]" from being taken, and a missing one (index -1) leaves the text as it
        // is.
        const qsizetype line_end = request.text.indexOf(QLatin1Char('\n'));
        if (request.text.startsWith(QStringLiteral("Usage: ")) && options_at > 0 &&
            options_at < line_end)
            request.text.replace(0, options_at, QStringLiteral("Usage: marovin"));
        return request;
    }
    if (parser.isSet(o.version)) {
        request.what = start_request::action::print;
        request.text = QStringLiteral("marovin %1\n").arg(QStringLiteral(MAROVIN_VERSION));
        return request;
    }
    const QStringList pictures = parser.positionalArguments();
    // Two pictures give "Give one picture, not 2.".
    if (pictures.size() > 1)
        return usage_error(QStringLiteral("Give one picture, not %1.").arg(pictures.size()));
    // No positional argument leaves picture empty, which open_window takes as "show an empty
    // window".
    if (!pictures.isEmpty()) request.picture = pictures.front();
    return request;
}

bool asks_only_for_text(const QStringList& arguments)
{
    const options o;
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) break; // what follows are file names
        for (const QCommandLineOption* option : {&o.help, &o.version})
            for (const QString& name : option->names())
                if (a == (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name)
                    return true;
    }
    return false;
}

void open_window(Form1& window, const QString& picture)
{
    window.show();
    if (picture.isEmpty()) return;
    // Queued, as a dropped file is: the window is on the screen before a message box about
    // a picture that cannot be read appears over it.
    QMetaObject::invokeMethod(
        &window,
        [w = QPointer<Form1>(&window), picture] {
            // The QPointer turns null if the window is destroyed before the queued call runs, and
            // the load is then skipped.
            if (w) w->load_field_file(picture);
        },
        Qt::QueuedConnection);
}

} // namespace marovin
