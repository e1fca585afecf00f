// SPDX-License-Identifier: MIT
// File names as the file system has them. On POSIX systems a name is bytes, which need not
// be UTF-8 (a name written on another system, or cut in the middle of a character); a
// QString cannot hold such bytes through QFile::encodeName, so names travel as
// std::filesystem::path and become text only to be shown.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace marovin {

// A command-line argument's bytes as text, losslessly: UTF-8 is decoded, and every other
// byte b is kept as the lone surrogate U+DC00 + b, which native_path turns back into b.
QString argument_text(QByteArrayView bytes);

// main's arguments, program name first, each through argument_text.
QStringList argument_texts(int argc, const char* const* argv);

// A file name given as text (typed, chosen in a dialog, or from argument_text) as the file
// system spells it.
std::filesystem::path native_path(const QString& name);

// A file's name for messages: as given, with native separators, bytes that are not UTF-8
// shown as U+FFFD.
QString shown_name(const std::filesystem::path& path);

// The file that writing to `path` changes: the name made absolute, symbolic links followed
// also when they lead to a name that does not exist yet, the folders on the way resolved.
std::filesystem::path resolved_target(const std::filesystem::path& path);

// What identifies the file a name leads to: an existing file its device and inode, a name
// not written yet its resolved target. Equal keys name the same file.
struct file_identity {
    bool exists = false;
    // A character device or a named pipe: written to, never replaced, so several writers may
    // share one (/dev/null).
    bool device_or_pipe = false;
    std::string key; // "i<device>:<inode>" when it exists, "p<resolved target>" otherwise
};
file_identity identify_file(const std::filesystem::path& path);

// Whether `a` and `b` name the same file: by device and inode where both exist, by their
// resolved targets where either does not (two links to one name not yet written).
bool same_target(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace marovin
