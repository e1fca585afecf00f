// SPDX-License-Identifier: MIT
#include "window/examples_folder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace marovin {

// Looks first for the examples under the program's own folder, so a program in prefix/bin finds
// prefix/share/marovin/examples; cleanPath folds the "..".
QString find_examples_folder(const QString& program_folder)
{
    const QString beside =
        QDir::cleanPath(program_folder + QStringLiteral("/../share/marovin/examples"));
    if (QFileInfo(beside).isDir()) return beside;
    const QStringList installed = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("marovin/examples"),
                                                            QStandardPaths::LocateDirectory);
    // When several data folders hold the examples, the first in the standard search order wins;
    // when none does, the dialog starts at home.
    return installed.isEmpty() ? QDir::homePath() : installed.front();
}

} // namespace marovin
