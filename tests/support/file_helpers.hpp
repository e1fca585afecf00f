// SPDX-License-Identifier: MIT
// Files for tests at every level, without a window: reading and writing them, pictures as
// file bytes, the reading end of a FIFO, and folders and disks that refuse writes, also to
// root.
#pragma once

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace marovin::testing {

// The file's bytes, or "<unreadable>".
inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every name in the folder, hidden ones too: what a failed write must not add to.
inline QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// The picture as a file of the format ("png", "jpg", "bmp", ...); empty when it cannot be.
inline QByteArray picture_bytes(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, format, quality) ? bytes : QByteArray();
}

#ifdef Q_OS_LINUX
// The file's type and permission bits, 0 when there is no file (links not followed).
inline mode_t file_mode(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Its type: S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO, S_IFCHR, ...
inline mode_t file_type(const QString& path) { return file_mode(path) & S_IFMT; }

// The reading end of a FIFO, opened without waiting for a writer; take() returns what
// has arrived.
class fifo_reader {
  public:
    explicit fifo_reader(const QString& path)
        : descriptor_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK))
    {
    }
    ~fifo_reader()
    {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    fifo_reader(const fifo_reader&) = delete;
    fifo_reader& operator=(const fifo_reader&) = delete;
    bool is_open() const { return descriptor_ >= 0; }
    QByteArray take()
    {
        QByteArray arrived;
        char buffer[4096];
        for (ssize_t n; (n = ::read(descriptor_, buffer, sizeof buffer)) > 0;)
            arrived.append(buffer, n);
        return arrived;
    }

  private:
    int descriptor_ = -1;
};

// A folder that refuses new files, also for root: its write bits are cleared and, while
// this lives, the thread gives up the capabilities that let root ignore them.
class read_only_folder {
  public:
    explicit read_only_folder(const QString& path) : path_(path)
    {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        capabilities_changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~read_only_folder()
    {
        if (capabilities_changed_) syscall(SYS_capset, &header_, saved_);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    read_only_folder(const read_only_folder&) = delete;
    read_only_folder& operator=(const read_only_folder&) = delete;

    // Whether a new file there is refused indeed.
    bool holds() const
    {
        QFile probe(QDir(path_).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly)) return true;
        probe.remove();
        return false;
    }

  private:
    QString path_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool capabilities_changed_ = false;
};

// While this lives, writes past `bytes` fail as on a full disk (a file-size limit, which
// binds root too). SIGXFSZ is ignored meanwhile, so the write fails instead of ending the
// test.
class full_disk {
  public:
    explicit full_disk(rlim_t bytes)
    {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        holds_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~full_disk()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    full_disk(const full_disk&) = delete;
    full_disk& operator=(const full_disk&) = delete;

    bool holds() const { return holds_; }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
    bool holds_ = false;
};
#endif

} // namespace marovin::testing
