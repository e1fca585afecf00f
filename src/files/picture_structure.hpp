// SPDX-License-Identifier: MIT
// The structure of a picture file, checked before the picture is decoded. Qt's readers
// take some damaged files without a word: a GIF, BMP or XBM cut short comes back with a
// made-up part (black rows, free space), which would silently become part of the
// problem. So every format Qt reads here is walked through its structure, and a file
// that ends before its structure does is refused.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace marovin {

// The most scans a JPEG file may have. A progressive JPEG from a camera or an editor has
// about ten, and encoders seldom make more than a few dozen. libjpeg decodes every scan
// over the whole picture, and Qt's JPEG reader offers no scan limit: a 187 KB file of
// 4000 x 4000 pixels and 3000 scans kept the window frozen for 53 s before the damage
// showed. At this bound the worst, a picture at the allocation limit (5600 x 5600) with
// 100 scans, takes 5 s.
inline constexpr int max_jpeg_scans = 100;

// Why the picture file on `device`, read from where it stands, cannot be a whole picture
// of `format` (a format name as QImageReader gives it: "png", "bmp", "gif", "jpeg",
// "pbm", "pgm", "ppm", "xbm", "xpm", "ico"): a sentence such as "the file ends before
// its end chunk (IEND): it was cut short". Empty when the structure is complete, and for
// formats it does not know. Reads the device as far as the structure goes.
QString picture_damage(QIODevice& device, const QByteArray& format);

} // namespace marovin
