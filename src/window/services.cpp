// SPDX-License-Identifier: MIT
#include "window/services.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace marovin {

QString open_file_dialog(QWidget* parent, const QString& title, const QString& folder)
{
    return QFileDialog::getOpenFileName(parent, title, folder);
}

QString save_file_dialog(QWidget* parent, const QString& title, const QString& proposed)
{
    return QFileDialog::getSaveFileName(parent, title, proposed,
                                        QStringLiteral("PNG pictures (*.png)"));
}

void warning_box(QWidget* parent, const QString& title, const QString& text)
{
    // QMessageBox::warning() guesses the text format and takes anything that looks like
    // a tag for rich text; the messages hold file names and system reasons, never markup.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace marovin
