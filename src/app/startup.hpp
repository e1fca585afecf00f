// SPDX-License-Identifier: MIT
// What `marovin` does with its command line: print its usage or its version, or open the
// window, with a picture already loaded when one is named (as a file manager does).
#pragma once

#include <QString>
#include <QStringList>

namespace marovin {

class Form1;

struct start_request {
    enum class action { open_window, print, usage_error };
    action what = action::open_window;
    // The usage or version text to print, or why the command line is wrong.
    QString text;
    // The picture to load into the window; empty for none.
    QString picture;
};

// Reads the arguments, program name first, once QApplication has taken its own options
// (-platform, -style and the like) out of them.
start_request read_command_line(const QStringList& arguments);

// True when the arguments ask for --help or --version, which are answered without a
// window and so need no screen. `arguments` is the raw command line, program name first.
bool asks_only_for_text(const QStringList& arguments);

// Shows the window; once the event loop runs, loads `picture` (when not empty) exactly as
// "Load initial voltage field" loads a chosen file, failures told by the same warning.
void open_window(Form1& window, const QString& picture);

} // namespace marovin
