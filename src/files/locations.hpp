// SPDX-License-Identifier: MIT
// Where the programs put files nobody named.
#pragma once

#include <QString>

namespace marovin {

// Where the export goes: c:\output.txt on Windows, output.txt in the home folder
// elsewhere: the folder HOME names, or when HOME is unset or empty the one the password
// database gives the user. Empty when there is neither, and *error then says so.
QString export_path(QString* error = nullptr);

} // namespace marovin
