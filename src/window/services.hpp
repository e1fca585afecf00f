// SPDX-License-Identifier: MIT
// What the window asks of the desktop: the file dialogs, the message box and the place
// the export goes. The defaults are the real ones; tests and tools pass their own.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace marovin {

// The real file-open dialog, titled `title` and opening in `folder`; empty when cancelled.
QString open_file_dialog(QWidget* parent, const QString& title, const QString& folder);
// The real file-save dialog for PNG pictures, proposing `proposed`; empty when cancelled.
QString save_file_dialog(QWidget* parent, const QString& title, const QString& proposed);
// A modal warning box. The text is shown as plain text: a file name such as
// "<h1>x</h1>.png" shows as those characters, never as markup.
void warning_box(QWidget* parent, const QString& title, const QString& text);

struct window_services {
    // Asks for the picture to load under the dialog title, starting in `folder`; an empty
    // name means the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder)>
        choose_file = open_file_dialog;
    // Asks where to save the output display, proposing a file; empty: cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& proposed)>
        choose_save_file = save_file_dialog;
    // Tells the user that a command failed.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_warning =
        warning_box;
    // Where "Export cross section" writes. Empty: output.txt in the user's home folder,
    // looked up at each export (export_path).
    QString export_file;
};

} // namespace marovin
