// SPDX-License-Identifier: MIT
// Saving and copying the window's pictures (Ctrl+S, Ctrl+C and the picture menu).
#include "files/paths.hpp"
#include "files/write.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

namespace marovin {

surface_view* Form1::view_of(picture which) const
{
    return which == picture::cross_section_plot ? plot_view_ : output_view_;
}

void Form1::save_output_display() { save_picture(picture::output_display); }

void Form1::copy_output_display() { copy_picture(picture::output_display); }

void Form1::save_picture(picture which)
{
    const bool plot = which == picture::cross_section_plot;
    const QString title =
        plot ? QStringLiteral("Save cross-section plot") : QStringLiteral("Save output display");
    QString& saved = plot ? saved_plot_file_ : saved_file_;
    const QString proposed = saved.isEmpty()
                                 ? QDir::home().filePath(plot ? QStringLiteral("cross-section.png")
                                                              : QStringLiteral("output.png"))
                                 : saved;
    show_background_map();
    const QImage image = view_of(which)->shown_image();
    const QString name = services_.choose_save_file(this, title, proposed);
    if (name.isEmpty()) return;
    QString error;
    // A picture that cannot be encoded (no memory for it) leaves the old file as it was.
    const QByteArray bytes = png_bytes(image, &error);
    if (bytes.isEmpty()) {
        services_.show_warning(this, title,
                               QStringLiteral("\"%1\" could not be written: %2.")
                                   .arg(shown_name(native_path(name)), error));
        return;
    }
    // A pipe whose reader does not read keeps the write waiting: the window goes on
    // meanwhile, as during a run, and Exit ends the wait.
    if (!write_whole_file(native_path(name), bytes, &error,
                          [this] { return !yield_to_window(); })) {
        if (!closing_) services_.show_warning(this, title, error);
        return;
    }
    saved = name;
}

void Form1::copy_picture(picture which)
{
    show_background_map();
    QGuiApplication::clipboard()->setImage(view_of(which)->shown_image());
}

} // namespace marovin
