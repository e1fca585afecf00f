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
    QMessageBox::warning(parent, title, text);
}

} // namespace marovin
