// SPDX-License-Identifier: MIT
// Reading a picture file: the one place where the programs open and decode pictures.
#pragma once

#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>

namespace marovin {

// The picture in the file at `path` (a name as the file system spells it, files/paths.hpp),
// as QImage::Format_RGB32, transparent parts shown over white. Only a regular file is
// opened (a folder, named pipe, device or socket is refused before anything is read); its
// structure is checked before it is decoded (picture_structure.hpp), and a picture Qt's
// reader warns about is damaged and refused. On failure (missing file; not a regular
// file; no picture; cut short or otherwise damaged; a JPEG of too many scans; too large
// for Qt's allocation limit) none, and *error says why in a sentence the window can show:
//     "/home/ana/capacitor.png" could not be loaded as a picture: <the reason>.
// Pictures are read one at a time in the whole process (the reader's warnings are
// collected through Qt's message handler while one is read), also from several threads.
std::optional<QImage> read_picture(const std::filesystem::path& path, QString* error = nullptr);

} // namespace marovin
