// SPDX-License-Identifier: MIT
// Writing files whole or not at all: the one way the program writes a file.
//
// A regular file, or a name that does not exist yet, is written under a temporary name in
// its folder, synced, and renamed over the old file only once all of it is written: a
// failure leaves the old file as it was and no temporary file behind. A symbolic link is
// followed and stays a link; a replaced file keeps its permissions. A character device or a
// pipe (/dev/null, /dev/tty, a FIFO) is written directly and never replaced. A name that
// stands for a descriptor the program has open (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor, whatever it is open on: at its
// offset, appending when it appends (`>> log.txt`), never renamed over. Anything else (a
// folder, a block device, a socket) is refused.
//
// A write into a pipe or a device that waits (a reader that does not read) asks the
// group's stop function between pieces of at most a pipe's buffer and ends when it says
// true; a signal that interrupts the wait is seen at once.
//
// Errors: every call that can fail takes `QString* error`, which may be null. On failure,
// when it is not, it receives one sentence that names the file and the reason:
//     "/home/ana/map.png" could not be written: Permission denied.
// A write cut short by a full disk or a file-size limit says "not all of it could be
// written; the disk may be full" (the system only takes what fits, without an error).
//
// Nothing here keeps global state: separate calls and groups may run on separate threads.
// POSIX only (open, rename, fsync), like the rest of the program's targets.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace marovin {

// The picture as the bytes of a PNG file; empty for a null picture or when it cannot be
// encoded (wider or higher than the PNG encoder takes, 1000000 pixels; not enough memory),
// with the reason in *reason when that is not null. Encoded in memory, so that the file is
// written in one piece (Qt's PNG writer leaks when its device fails).
QByteArray png_bytes(const QImage& image, QString* reason = nullptr);

// Receives a file's bytes piece by piece; false when the write failed (stop producing).
using byte_sink = std::function<bool(QByteArrayView bytes)>;
// Produces a file's bytes into the sink, for a file too large to hold in memory whole.
using byte_producer = std::function<void(const byte_sink& sink)>;

// Writes `bytes` as the whole file at `path`. `stop`, when given, is asked about every
// tenth of a second while a pipe or a device waits for its reader (a window lets its events
// through there); true ends the write, which then failed ("the write was stopped").
[[nodiscard]] bool write_whole_file(const std::filesystem::path& path, QByteArrayView bytes,
                                    QString* error = nullptr, std::function<bool()> stop = {});

// Files written together: each is checked and prepared when added, so an unwritable one is
// found before any work is spent on its contents, and at commit either every file is put
// in place or none is. Files are numbered in the order added.
class file_group {
  public:
    file_group();
    file_group(const file_group&) = delete;
    file_group& operator=(const file_group&) = delete;
    // Discards every file not committed: the old files stay, the temporary ones go.
    ~file_group();

    // Checks that `path` can be written and prepares it (a regular file: its temporary file
    // is created beside it).
    [[nodiscard]] bool add(const std::filesystem::path& path, QString* error = nullptr);
    std::size_t size() const;
    // The contents of the file added n-th.
    void set_contents(std::size_t n, QByteArray bytes);
    // The same, made only while the file is written, piece by piece (called once).
    void set_contents(std::size_t n, byte_producer produce);
    // Asked while a pipe or a device waits for its reader; true ends the commit as failed
    // ("the write was stopped"). None: a write waits as long as its reader does.
    void set_stop(std::function<bool()> stop);

    // Writes every file and puts it in place. In order: every temporary file is written
    // and synced; then every target is checked again (not become a folder or a device, its
    // folder still there and writable, a device or pipe openable); then devices and pipes
    // are written; then the temporary files are renamed over their targets. A failure
    // before the renames leaves every old file as it was. What remains: a rename that
    // fails after the checks (the folder changed in that instant, the disk failed) leaves
    // the files renamed before it replaced, and a device or pipe keeps what it was given.
    // Either way the group is empty afterwards, its temporary files gone.
    [[nodiscard]] bool commit(QString* error = nullptr);

  private:
    struct entry;
    std::vector<std::unique_ptr<entry>> entries_;
    std::function<bool()> stop_;
};

// For a program's start-up: a write beyond `ulimit -f`, or into a pipe no program reads any
// more, then fails with a message instead of ending the program by SIGXFSZ or SIGPIPE.
void fail_writes_instead_of_signals();

} // namespace marovin
