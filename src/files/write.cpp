// SPDX-License-Identifier: MIT
#include "files/write.hpp"

#include "files/paths.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <poll.h>
#include <string_view>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace marovin {

namespace fs = std::filesystem;

namespace {

QString failure(const fs::path& path, const QString& reason)
{
    return QStringLiteral("\"%1\" could not be written: %2.").arg(shown_name(path), reason);
}

QString reason_for(int error_number)
{
    switch (error_number) {
    // A full disk takes what fits and refuses only the rest; a file-size limit (ulimit -f)
    // looks the same to the program.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("not all of it could be written; the disk may be full");
    default:
        return qt_error_string(error_number);
    }
}

// The error number of a write that a stop function ended.
constexpr int stopped_write = -1;

// 0 once all of `bytes` is written, else the error number. Into a pipe, in pieces of at
// most PIPE_BUF bytes, each once poll says the pipe has room for it, so that a reader that
// does not read holds the program only until `stop` says so: it is asked after every tenth
// of a second of waiting and whenever a signal interrupts the wait or a write (a device
// such as a terminal held by Ctrl+S).
int write_all(int descriptor, QByteArrayView bytes, const std::function<bool()>& stop = {},
              bool pipe = false)
{
    if (stop || pipe) {
        const char* next = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            pollfd waiting{descriptor, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, 100);
            if (ready < 0 && errno != EINTR) return errno;
            if (ready <= 0) {
                // Waiting: a tenth of a second without room, or a signal came.
                if (stop && stop()) return stopped_write;
                continue;
            }
            if ((waiting.revents & POLLOUT) == 0 && (waiting.revents & (POLLERR | POLLHUP)) == 0)
                continue;
            const qsizetype piece = std::min(left, pipe ? qsizetype(PIPE_BUF) : qsizetype(1) << 20);
            const ssize_t written = ::write(descriptor, next, std::size_t(piece));
            if (written < 0) {
                if (errno != EINTR && errno != EAGAIN) return errno;
                if (stop && stop()) return stopped_write;
                continue;
            }
            if (written == 0) return ENOSPC;
            next += written;
            left -= written;
            if (written < piece && stop && stop()) return stopped_write;
        }
        return 0;
    }
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        constexpr qsizetype most_at_once = qsizetype(1) << 30;
        const ssize_t written =
            ::write(descriptor, next, std::size_t(std::min(left, most_at_once)));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return ENOSPC;
        next += written;
        left -= written;
    }
    return 0;
}

int open_file(const fs::path& path, int flags, mode_t mode = 0)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The descriptor that `path` stands for when it is one of the names the system gives the
// program's open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), else
// -1. Opening such a name would open the file again at offset 0 (a regular file: `>>
// log.txt` overwritten from its start), and renaming over it replaces the file.
int open_descriptor_named(const fs::path& path)
{
    const std::string& name = path.native();
    if (name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view folder : {std::string_view("/dev/fd/"),
                                          std::string_view("/proc/self/fd/")}) {
        if (name.size() <= folder.size() || name.compare(0, folder.size(), folder) != 0)
            continue;
        int number = -1;
        const char* first = name.data() + folder.size();
        const char* last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc{} && end == last && number >= 0 && *first != '+') return number;
    }
    return -1;
}

// A hidden name beside `target` for its temporary file, within the 255 bytes a name may
// have.
fs::path temporary_name(const fs::path& target)
{
    constexpr std::size_t kept_of_name = 200;
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(1, '.');
    name.append(target.filename().native(), 0, kept_of_name);
    name += '.';
    for (int i = 0; i < 8; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return target.parent_path() / name;
}

} // namespace

QByteArray png_bytes(const QImage& image, QString* reason)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!image.isNull() && writer.write(image)) return bytes;
    if (reason) {
        // Qt says only "Unknown error" when libpng refuses the size.
        constexpr int png_largest_side = 1000000; // libpng's user limit on width and height
        if (image.isNull())
            *reason = QStringLiteral("there is no picture to encode");
        else if (image.width() > png_largest_side || image.height() > png_largest_side)
            *reason = QStringLiteral("a PNG picture may be at most %1 pixels wide and high; "
                                     "this one is %2 x %3")
                          .arg(png_largest_side)
                          .arg(image.width())
                          .arg(image.height());
        else
            *reason = QStringLiteral("the PNG encoder failed: %1").arg(writer.errorString());
    }
    return {};
}

struct file_group::entry {
    fs::path given; // as the caller named it, for messages
    // A character device or pipe, written directly.
    bool stream = false;
    bool pipe = false;
    // A name for a descriptor the program has open (/dev/stdout): written through a copy
    // of that descriptor, -1 otherwise.
    int open_descriptor = -1;
    // A regular file: the file it replaces (links followed) and its temporary file.
    fs::path target;
    fs::path temporary;
    dev_t temporary_device = 0;
    ino_t temporary_inode = 0;
    bool renamed = false;
    int descriptor = -1;
    QByteArray bytes;
    byte_producer produce;

    entry() = default;
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;
    ~entry()
    {
        if (descriptor >= 0) ::close(descriptor);
        if (!temporary.empty() && !renamed && is_our_temporary()) ::unlink(temporary.c_str());
    }

    bool is_our_temporary() const
    {
        struct stat now {};
        return ::lstat(temporary.c_str(), &now) == 0 && now.st_dev == temporary_device &&
               now.st_ino == temporary_inode;
    }

    // Empty when the target may still be written as prepared, else why not.
    QString check_again()
    {
        if (open_descriptor >= 0) {
            // Its offset and its appending are the descriptor's, shared with the copy.
            descriptor = ::fcntl(open_descriptor, F_DUPFD_CLOEXEC, 3);
            if (descriptor < 0) return qt_error_string(errno);
            struct stat now {};
            if (::fstat(descriptor, &now) == 0) pipe = S_ISFIFO(now.st_mode);
            return {};
        }
        if (stream) {
            // Opened only now, so that a reader that starts during the run counts; without
            // blocking, so that a pipe nobody reads cannot hang the program.
            descriptor = open_file(given, O_WRONLY | O_NONBLOCK);
            if (descriptor < 0)
                return errno == ENXIO && pipe ? QStringLiteral("no program is reading from the pipe")
                                              : qt_error_string(errno);
            struct stat now {};
            if (::fstat(descriptor, &now) != 0) return qt_error_string(errno);
            if (!S_ISCHR(now.st_mode) && !S_ISFIFO(now.st_mode))
                return QStringLiteral("it is no longer a device or a pipe");
            pipe = S_ISFIFO(now.st_mode);
            ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
            return {};
        }
        if (!is_our_temporary())
            return QStringLiteral("its folder was removed or moved while it was being written");
        struct stat now {};
        if (::lstat(target.c_str(), &now) == 0) {
            if (S_ISDIR(now.st_mode)) return QStringLiteral("it is a folder");
            if (!S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode))
                return QStringLiteral("it is no longer a regular file");
        }
        if (::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return qt_error_string(errno);
        return {};
    }
};

file_group::file_group() = default;
file_group::~file_group() = default;

bool file_group::add(const fs::path& path, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error) *error = failure(path, reason);
        return false;
    };
    auto e = std::make_unique<entry>();
    e->given = path;
    if (const int open = open_descriptor_named(path); open >= 0) {
        const int flags = ::fcntl(open, F_GETFL);
        if (flags < 0) return fail(QStringLiteral("descriptor %1 is not open").arg(open));
        if ((flags & O_ACCMODE) == O_RDONLY)
            return fail(QStringLiteral("descriptor %1 is open for reading only").arg(open));
        e->stream = true;
        e->open_descriptor = open;
        entries_.push_back(std::move(e));
        return true;
    }
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return fail(qt_error_string(errno));
    if (exists && S_ISDIR(existing.st_mode)) return fail(QStringLiteral("it is a folder"));
    if (exists && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
        // Replacing /dev/null with a regular file would break every program that uses it.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(qt_error_string(errno));
        e->stream = true;
        e->pipe = S_ISFIFO(existing.st_mode);
        entries_.push_back(std::move(e));
        return true;
    }
    if (exists && !S_ISREG(existing.st_mode))
        return fail(QStringLiteral("it is not a regular file, a device or a pipe"));

    // A regular file, or none yet (or a folder on the way is missing, which creating the
    // temporary file tells).
    e->target = resolved_target(path);
    for (int attempt = 0;; ++attempt) {
        e->temporary = temporary_name(e->target);
        // Closed to others until it has the old file's permissions.
        e->descriptor = open_file(e->temporary, O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
        if (e->descriptor >= 0) break;
        const int failed = errno;
        if (failed != EEXIST || attempt == 100) {
            e->temporary.clear();
            return fail(qt_error_string(failed));
        }
    }
    struct stat made {};
    ::fstat(e->descriptor, &made);
    e->temporary_device = made.st_dev;
    e->temporary_inode = made.st_ino;
    if (exists) ::fchmod(e->descriptor, existing.st_mode & 0777);
    entries_.push_back(std::move(e));
    return true;
}

std::size_t file_group::size() const { return entries_.size(); }

void file_group::set_contents(std::size_t n, QByteArray bytes)
{
    entries_.at(n)->bytes = std::move(bytes);
}

void file_group::set_contents(std::size_t n, byte_producer produce)
{
    entries_.at(n)->produce = std::move(produce);
}

void file_group::set_stop(std::function<bool()> stop) { stop_ = std::move(stop); }

namespace {

// Writes the entry's bytes, or what its producer makes, to `descriptor`; 0 or the error.
int write_contents(int descriptor, const QByteArray& bytes, const byte_producer& produce,
                   const std::function<bool()>& stop, bool pipe)
{
    if (!produce) return write_all(descriptor, bytes, stop, pipe);
    int failed = 0;
    produce([&](QByteArrayView piece) {
        if (failed == 0) failed = write_all(descriptor, piece, stop, pipe);
        return failed == 0;
    });
    return failed;
}

} // namespace

bool file_group::commit(QString* error)
{
    // Whatever happens, the group is spent: its temporary files go now.
    const auto spent = qScopeGuard([this] { entries_.clear(); });
    const auto fail = [&](const entry& e, const QString& reason) {
        if (error) *error = failure(e.given, reason);
        return false;
    };
    const auto written = [&](entry& e) {
        // Only a pipe or a device waits for its reader; a file on disk is asked nothing.
        const int failed = write_contents(e.descriptor, e.bytes, e.produce,
                                          e.stream ? stop_ : std::function<bool()>(), e.pipe);
        if (failed == 0) return true;
        fail(e, failed == stopped_write ? QStringLiteral("the write was stopped")
                                        : reason_for(failed));
        return false;
    };
    for (auto& e : entries_) {
        if (e->stream) continue;
        if (!written(*e)) return false;
        if (::fsync(e->descriptor) != 0) return fail(*e, reason_for(errno));
        // Some file systems (NFS) report a failed write only when the file is closed.
        const int closed = ::close(e->descriptor);
        e->descriptor = -1;
        if (closed != 0 && errno != EINTR) return fail(*e, reason_for(errno));
    }
    for (auto& e : entries_)
        if (const QString reason = e->check_again(); !reason.isEmpty()) return fail(*e, reason);
    for (auto& e : entries_) {
        if (!e->stream) continue;
        if (!written(*e)) return false;
        ::close(e->descriptor);
        e->descriptor = -1;
    }
    for (auto& e : entries_) {
        if (e->stream) continue;
        if (::rename(e->temporary.c_str(), e->target.c_str()) != 0)
            return fail(*e, qt_error_string(errno));
        e->renamed = true;
    }
    return true;
}

bool write_whole_file(const fs::path& path, QByteArrayView bytes, QString* error,
                      std::function<bool()> stop)
{
    file_group file;
    if (!file.add(path, error)) return false;
    file.set_contents(0, bytes.toByteArray());
    file.set_stop(std::move(stop));
    return file.commit(error);
}

void fail_writes_instead_of_signals()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace marovin
