#include "batch/outputs.hpp"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <array>
#include <charconv>

namespace marovin {

std::string shortest_text(double value)
{
    std::array<char, 32> text;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string grid_csv_text(const grids& g)
{
    std::string text = "x,y,potential,field_strength\n";
    text.reserve(std::size_t(grid_size) * grid_size * 48);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            text += std::to_string(x);
            text += ',';
            text += std::to_string(y);
            text += ',';
            text += shortest_text(g.voltage_grid[x][y]);
            text += ',';
            text += shortest_text(g.field_grid[x][y]);
            text += '\n';
        }
    }
    return text;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

namespace {

QString write_error(const QString& path, const QString& reason)
{
    return QStringLiteral("\"%1\" could not be written: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

output_files::~output_files()
{
    for (auto& f : files_)
        if (f.file->isOpen()) f.file->cancelWriting();
}

bool output_files::open(const QString& path, QString* error)
{
    // A folder would only be found out when the finished file is renamed onto it.
    if (QFileInfo(path).isDir()) {
        *error = write_error(path, QStringLiteral("it is a folder"));
        return false;
    }
    // Unbuffered, so that a full disk shows in write() rather than in a flush at commit()
    // whose error Qt 6.4 does not report.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = write_error(path, file->errorString());
        return false;
    }
    files_.push_back({std::move(file), {}});
    return true;
}

void output_files::set_contents(std::size_t n, QByteArray bytes)
{
    files_.at(n).bytes = std::move(bytes);
}

bool output_files::commit(QString* error)
{
    for (auto& f : files_) {
        if (f.file->write(f.bytes) != f.bytes.size()) {
            *error = write_error(f.file->fileName(), f.file->errorString());
            return false; // the destructor discards every file
        }
    }
    for (auto& f : files_) {
        if (!f.file->commit()) {
            *error = write_error(f.file->fileName(), f.file->errorString());
            return false;
        }
    }
    return true;
}

} // namespace marovin
