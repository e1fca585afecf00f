// SPDX-License-Identifier: MIT
#include "files/locations.hpp"

#include <QDir>
#include <QFile>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#endif

namespace marovin {

namespace {

#ifdef Q_OS_UNIX
// The home folder the password database gives the user running the program; empty when
// it has no entry for them.
QString account_home()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    for (;;) {
        std::vector<char> buffer(static_cast<std::size_t>(size));
        passwd entry{};
        passwd* found = nullptr;
        const int failure = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (failure == ERANGE && size < (1 << 20)) {
            size *= 2;
            continue;
        }
        return found && found->pw_dir ? QFile::decodeName(found->pw_dir) : QString();
    }
}
#endif

} // namespace

QString export_path(QString* error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(error);
    return QStringLiteral("c:\\output.txt");
#else
    constexpr auto file_name = "output.txt";
    // An unset or empty HOME would make Qt's home folder the root folder, and the export
    // /output.txt.
    QString home = qEnvironmentVariable("HOME");
#ifdef Q_OS_UNIX
    if (home.isEmpty()) home = account_home();
#endif
    if (home.isEmpty()) {
        if (error)
            *error = QStringLiteral("\"%1\" could not be written: there is no home folder to put "
                                    "it in (HOME is not set, and the password database has none "
                                    "for this user).")
                         .arg(QLatin1String(file_name));
        return {};
    }
    return QDir(home).filePath(QLatin1String(file_name));
#endif
}

} // namespace marovin
