// What marovin-batch writes, and writing it all or nothing.
#pragma once

#include "field/grids.hpp"

#include <QByteArray>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace marovin {

// The shortest text that reads back as the same double, with a period whatever the
// locale ("0.1", "-255", "1e-17").
std::string shortest_text(double value);

// Header "x,y,potential,field_strength", then one line per cell, x outer, y inner.
std::string grid_csv_text(const grids& g);

// The picture as a PNG file's bytes.
QByteArray png_bytes(const QImage& image);

// A set of files written together: every file is opened first, so an unwritable one is
// found before any work is spent, and none is put in place unless all were written.
class output_files {
  public:
    output_files() = default;
    output_files(const output_files&) = delete;
    output_files& operator=(const output_files&) = delete;
    ~output_files();

    // Opens `path` for writing; false, with *error saying why, if it cannot be written.
    bool open(const QString& path, QString* error);
    // The bytes of the file opened n-th, in the order opened.
    void set_contents(std::size_t n, QByteArray bytes);
    // Writes and puts in place every file. On failure *error names the file and the
    // reason, and no file not yet in place is written.
    bool commit(QString* error);

  private:
    struct pending {
        std::unique_ptr<QSaveFile> file;
        QByteArray bytes;
    };
    std::vector<pending> files_;
};

} // namespace marovin
