// SPDX-License-Identifier: MIT
// Where the file-open dialog starts before a picture has been loaded.
#pragma once

#include <QString>

namespace marovin {

// The folder of example pictures installed with the program in `program_folder`
// (../share/marovin/examples beside it, else the first marovin/examples among the data
// folders); the home folder when there is none.
QString find_examples_folder(const QString& program_folder);

} // namespace marovin
