// SPDX-License-Identifier: MIT
#include "files/read_picture.hpp"

#include "files/paths.hpp"
#include "files/picture_structure.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace marovin {

namespace {

// Some damage Qt's picture readers report only as a logged warning: libjpeg decodes a
// truncated JPEG as far as it goes, fills the rest grey and warns; the allocation limit
// explains its refusal the same way. The handler is a plain function, so what it
// collects goes through this pointer, set only while one picture is read. The handler is
// the whole process's: pictures are read one at a time, also from several threads.
std::mutex reading_one_picture;
QStringList* reader_warnings = nullptr;
QtMessageHandler previous_message_handler = nullptr;

void collect_reader_warning(QtMsgType type, const QMessageLogContext& context,
                            const QString& message)
{
    if (reader_warnings && (type == QtWarningMsg || type == QtCriticalMsg) && context.category &&
        QByteArrayView(context.category).startsWith("qt.gui.imageio"))
        reader_warnings->append(message);
    previous_message_handler(type, context, message);
}

QImage read_reporting_warnings(QImageReader& reader, QStringList& warnings)
{
    const std::lock_guard<std::mutex> one_at_a_time(reading_one_picture);
    reader_warnings = &warnings;
    previous_message_handler = qInstallMessageHandler(collect_reader_warning);
    QImage picture = reader.read();
    qInstallMessageHandler(previous_message_handler);
    reader_warnings = nullptr;
    return picture;
}

#ifdef Q_OS_UNIX
// What a file system entry that is no regular file is, for the message; empty for a
// regular file.
QString not_a_file(mode_t mode)
{
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a picture file");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe (FIFO), not a picture file");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a picture file");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a picture file");
    return QStringLiteral("it is not a regular file");
}
#endif

// Opens the picture file for reading. Only a regular file is opened: reading a named pipe
// waits for a writer that may never come, a device may never end, and a folder holds
// no picture. False, with the reason, for anything else.
bool open_picture_file(QFile& file, const std::filesystem::path& path, QString& reason)
{
#ifdef Q_OS_UNIX
    const char* name = path.c_str();
    struct stat entry;
    if (::stat(name, &entry) == 0 && !(reason = not_a_file(entry.st_mode)).isEmpty()) return false;
    // Without blocking, and checked again once open, in case the entry was replaced in
    // between: opening a named pipe would otherwise wait for a writer.
    const int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = qt_error_string(errno);
        return false;
    }
    if (::fstat(descriptor, &entry) != 0 || !(reason = not_a_file(entry.st_mode)).isEmpty() ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (reason.isEmpty()) reason = qt_error_string(errno);
        ::close(descriptor);
        return false;
    }
    return true;
#else
    file.setFileName(QString::fromStdU16String(path.u16string()));
    if (QFileInfo(file).exists() && !QFileInfo(file).isFile()) {
        reason = QStringLiteral("it is not a regular file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    return true;
#endif
}

// The whole picture in the file, or a null picture and why there is none.
QImage read_whole_picture(const std::filesystem::path& path, QString& reason)
{
    QFile file;
    if (!open_picture_file(file, path, reason)) return {};
    // The format as the content shows it. Every format read here shows itself; a file
    // whose content shows none is left to the reader, which says it cannot read it.
    const QByteArray format = QImageReader::imageFormat(&file);
    if (!format.isEmpty()) {
        // The structure first: a damaged file is not decoded, and a JPEG's scans are
        // counted before libjpeg spends its time on them.
        reason = picture_damage(file, format);
        if (!reason.isEmpty()) return {};
        if (!file.seek(0)) {
            reason = file.errorString();
            return {};
        }
    }
    QImageReader reader(&file, format);
    QStringList warnings;
    QImage picture = read_reporting_warnings(reader, warnings);
    // A picture the reader warned about is damaged: part of it would be made up, and a
    // made-up part would silently become part of the problem.
    if (picture.isNull())
        reason = warnings.isEmpty()
                     ? reader.errorString()
                     : QStringLiteral("%1 (%2)").arg(reader.errorString(), warnings.join("; "));
    else if (!warnings.isEmpty())
        reason = QStringLiteral("the file is damaged (%1)").arg(warnings.join("; "));
    return reason.isEmpty() ? picture : QImage();
}

} // namespace

std::optional<QImage> read_picture(const std::filesystem::path& path, QString* error)
{
    QString reason;
    const QImage picture = read_whole_picture(path, reason);
    if (picture.isNull()) {
        if (error)
            *error = QStringLiteral("\"%1\" could not be loaded as a picture: %2.")
                         .arg(shown_name(path), reason);
        return std::nullopt;
    }
    QImage shown(picture.size(), QImage::Format_RGB32);
    if (picture.hasAlphaChannel()) {
        shown.fill(Qt::white);
        QPainter painter(&shown);
        painter.drawImage(0, 0, picture);
    } else {
        shown = picture.convertToFormat(QImage::Format_RGB32);
    }
    return shown;
}

} // namespace marovin
