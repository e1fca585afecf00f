// SPDX-License-Identifier: MIT
// File names as bytes, and writing files whole or not at all: alone and in groups, onto
// regular files, links, devices and pipes, with faults that appear during a run.
#include "file_helpers.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace marovin;
using namespace marovin::testing;
namespace fs = std::filesystem;

namespace {

// Forwards to native_path, so the tests can hand Qt paths to the library calls that take an
// fs::path.
fs::path native(const QString& path) { return native_path(path); }

// A Unix-domain socket bound at `path`: a file that is neither regular, a device nor a pipe.
bool bind_socket(const QString& path, int& descriptor)
{
    // The descriptor is stored before any check, so the caller holds the opened socket and can
    // close it even when the name is refused or bind fails.
    descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The >= test leaves room for a terminating zero. A name exactly as long as sun_path is
    // refused. A shorter one ends in a zero because the address was value-initialized.
    if (descriptor < 0 || std::size_t(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // A successful bind creates the socket entry in the folder. That entry is what the tests later
    // try to write over.
    return ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

// QTest pairs each slot with the one named like it plus _data. The _data slot fills a table, and
// the test slot runs once per row, reading the row through QFETCH.
class TestFiles : public QObject {
    Q_OBJECT
  private slots:
    // The utf8 column tells whether the row's bytes are well-formed UTF-8. It selects which of the
    // two last checks applies.
    void argument_text_keeps_every_byte_data();
    void argument_text_keeps_every_byte();
    void same_target_compares_files_not_names_data();
    void same_target_compares_files_not_names();

    void write_replaces_the_file_through_its_link();
    void failed_write_keeps_the_old_file_data();
    void failed_write_keeps_the_old_file();
    void devices_and_pipes_are_written_through_data();
    void devices_and_pipes_are_written_through();

    void group_puts_every_file_in_place_or_none_data();
    void group_puts_every_file_in_place_or_none();
};

void TestFiles::argument_text_keeps_every_byte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("ASCII") << QByteArray("out/map 1.png") << true;
    QTest::newRow("accents, euro, emoji")
        << QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80") << true;
    QTest::newRow("byte FF") << QByteArray("p\xFF.png") << false;
    QTest::newRow("Latin-1 name") << QByteArray("r\xE9sultat.txt") << false;
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF"
                                                  "b")
                                    << false;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80.txt") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("character cut short") << QByteArray("x\xE2\x82") << false;
    // What stands for byte FF inside the program, encoded: it must not become byte FF.
    QTest::newRow("U+DCFF encoded") << QByteArray("\xED\xB3\xBF") << false;
}

void TestFiles::argument_text_keeps_every_byte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    // argument_text must turn raw command-line bytes into text that native_path turns back into
    // exactly the same bytes. This round trip is checked for every row, including the malformed
    // ones.
    const QString text = argument_text(bytes);
    // native() yields a std::string here, so the comparison is byte for byte.
    QCOMPARE(QByteArray::fromStdString(native_path(text).native()), bytes);
    // Proper UTF-8 is plain text, the same as a name typed or chosen in a dialog.
    if (utf8) QCOMPARE(text, QString::fromUtf8(bytes));
    // Shown, a name that is not UTF-8 gets replacement characters, never other bytes.
    if (!utf8) QVERIFY(shown_name(native_path(text)).contains(QChar(0xFFFD)));
}

// Every row is checked in both orders by the test slot, so same_target must give the same answer
// whichever path comes first.
void TestFiles::same_target_compares_files_not_names_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    // In the fixture folder: a.txt, sub/, l.txt -> a.txt, c.txt -> l.txt, h.txt a hard link
    // to a.txt, d.txt -> new.txt (not written yet), lsub -> sub.
    QTest::newRow("another spelling") << "a.txt"
                                      << "sub/../a.txt" << true;
    QTest::newRow("link") << "l.txt"
                          << "a.txt" << true;
    QTest::newRow("link to a link") << "c.txt"
                                    << "a.txt" << true;
    QTest::newRow("hard link") << "h.txt"
                               << "a.txt" << true;
    QTest::newRow("link to a file not written yet") << "d.txt"
                                                    << "new.txt" << true;
    QTest::newRow("through a linked folder") << "lsub/x.txt"
                                             << "sub/x.txt" << true;
    QTest::newRow("two files") << "a.txt"
                               << "new.txt" << false;
    QTest::newRow("same name, other folder") << "new.txt"
                                             << "sub/new.txt" << false;
}

void TestFiles::same_target_compares_files_not_names()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    // Each row gets a fresh temporary folder, so links made for one row never reach another.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir d(dir.path());
    QVERIFY(write_file(d.filePath("a.txt"), "a"));
    QVERIFY(d.mkdir("sub"));
    // The link targets are relative ("a.txt", "l.txt"), so each link resolves against its own
    // folder, not against the working directory.
    QVERIFY(QFile::link("a.txt", d.filePath("l.txt")));
    QVERIFY(QFile::link("l.txt", d.filePath("c.txt")));
    // d.txt dangles, yet its row expects a match with new.txt, which does not exist either. A
    // comparison that looks only at existing files would fail that row.
    QVERIFY(QFile::link("new.txt", d.filePath("d.txt")));
    QVERIFY(QFile::link("sub", d.filePath("lsub")));
    // QFile::link makes only symbolic links, so the hard link comes from POSIX link() with the
    // names encoded to local bytes.
    QVERIFY(::link(QFile::encodeName(d.filePath("a.txt")).constData(),
                   QFile::encodeName(d.filePath("h.txt")).constData()) == 0);

    // The "through a linked folder" row names sub/x.txt, which is never created. Its answer must
    // come from where the paths lead.
    QCOMPARE(same_target(native(d.filePath(first)), native(d.filePath(second))), same);
    QCOMPARE(same_target(native(d.filePath(second)), native(d.filePath(first))), same);
}

void TestFiles::write_replaces_the_file_through_its_link()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("data.txt"), link = dir.filePath("link.txt");
    QVERIFY(write_file(file, QByteArray(5000, 'x'))); // longer than what replaces it
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    QVERIFY(QFile::link("data.txt", link));

    QString error;
    // The write goes through the link. The link must stay a link, and the file it names gets the
    // new bytes and keeps its mode. Only the two original entries remain, so no temporary file is
    // left.
    QVERIFY2(write_whole_file(native(link), "new contents\n", &error), qPrintable(error));
    QCOMPARE(read_file(file), QByteArray("new contents\n"));
    QCOMPARE(file_type(link), mode_t(S_IFLNK));
    // Masking with 07777 drops the file-type bits of st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    QCOMPARE(file_mode(file) & 07777, mode_t(0640));
    QCOMPARE(folder_entries(dir.path()), (QStringList{"data.txt", "link.txt"}));

    // A new file, written through a link that leads to no file yet.
    QVERIFY(QFile::link("later.txt", dir.filePath("ahead.txt")));
    // This write creates later.txt where the dangling link points, and ahead.txt stays a link.
    QVERIFY2(write_whole_file(native(dir.filePath("ahead.txt")), "later", &error),
             qPrintable(error));
    QCOMPARE(read_file(dir.filePath("later.txt")), QByteArray("later"));
    QCOMPARE(file_type(dir.filePath("ahead.txt")), mode_t(S_IFLNK));
}

void TestFiles::failed_write_keeps_the_old_file_data()
{
    QTest::addColumn<QString>("target");
    // An empty fault means nothing is injected, and the failure comes from the layout alone. The
    // reason is the text that follows "could not be written: " in the message.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    // In the fixture folder: old.txt, plain.txt, folder/ holding inner.txt, and a socket.
    QTest::newRow("missing folder") << "missing/out.txt"
                                    << ""
                                    << "No such file or directory";
    QTest::newRow("folder is a regular file") << "plain.txt/out.txt"
                                              << ""
                                              << "Not a directory";
    QTest::newRow("target is a folder") << "folder"
                                        << ""
                                        << "it is a folder";
    QTest::newRow("target is a socket") << "socket"
                                        << ""
                                        << "it is not a regular file, a device or a pipe";
    QTest::newRow("read-only folder") << "old.txt"
                                      << "read-only folder"
                                      << "Permission denied";
    QTest::newRow("full disk") << "old.txt"
                               << "full disk"
                               << "not all of it could be written; the disk may be full";
}

void TestFiles::failed_write_keeps_the_old_file()
{
    QFETCH(QString, target);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir d(dir.path());
    const QByteArray old = "the old file, which must stay whole\n";
    // plain.txt holds the same old text as old.txt. The "plain.txt/out.txt" row also uses it as a
    // path part that is not a folder.
    for (const char* name : {"old.txt", "plain.txt"})
        QVERIFY(write_file(d.filePath(name), old));
    QVERIFY(d.mkdir("folder"));
    QVERIFY(write_file(d.filePath("folder/inner.txt"), old));
    int socket = -1;
    const bool bound = bind_socket(d.filePath("socket"), socket);
    // The guard is made before QVERIFY(bound), so if that check ends the test, the socket is still
    // closed.
    const auto close_socket = qScopeGuard([socket] { ::close(socket); });
    QVERIFY(bound);
    // This snapshot is compared after the write, so a failed write may neither add an entry, such
    // as a leftover temporary file, nor remove one.
    const QStringList before = folder_entries(d.path());

    const QString path = d.filePath(target);
    const QByteArray bytes(4096, 'n'); // more than the full disk takes
    QString error;
    bool written = true;
    {
        // The fault helpers live only in this block. They are destroyed before the old files are
        // read back below.
        std::unique_ptr<read_only_folder> read_only;
        std::unique_ptr<full_disk> full;
        if (fault == "read-only folder") {
            read_only = std::make_unique<read_only_folder>(d.path());
            if (!read_only->holds()) QSKIP("no folder can be made read-only here");
        } else if (fault == "full disk") {
            // The old text is 36 bytes, so the limit is 36 + 16 = 52, far below the 4096 bytes
            // being written.
            full = std::make_unique<full_disk>(old.size() + 16);
            QVERIFY(full->holds());
        }
        // The same write is tried twice: once with a place for the message and once with nullptr.
        // Both must report failure.
        written = write_whole_file(native(path), bytes, &error);
        // Without a place for the message, the same refusal.
        QVERIFY(!write_whole_file(native(path), bytes, nullptr));
    }

    QVERIFY(!written);
    // The message quotes the path as given, then adds the reason and a period. The test expects
    // the same form for every row.
    QCOMPARE(error, QStringLiteral("\"%1\" could not be written: %2.").arg(path, reason));
    QCOMPARE(folder_entries(d.path()), before);
    QCOMPARE(read_file(d.filePath("old.txt")), old);
    QCOMPARE(read_file(d.filePath("plain.txt")), old);
    QCOMPARE(read_file(d.filePath("folder/inner.txt")), old);
    // The socket must still be a socket and not a regular file put in its place.
    QCOMPARE(file_type(d.filePath("socket")), mode_t(S_IFSOCK));
}

void TestFiles::devices_and_pipes_are_written_through_data()
{
    QTest::addColumn<QString>("kind");
    // Rows with an empty reason must succeed. The others must fail with that reason.
    QTest::addColumn<QString>("reason"); // empty: written
    QTest::newRow("FIFO with a reader") << "fifo"
                                        << "";
    QTest::newRow("FIFO nobody reads") << "fifo without reader"
                                       << "no program is reading from the pipe";
    QTest::newRow("terminal (a character device)") << "terminal"
                                                   << "";
}

void TestFiles::devices_and_pipes_are_written_through()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes = "through, not replaced\n";
    QString error;

    if (kind == "terminal") {
        // A pseudo-terminal's far end, raw: what is written there arrives unchanged.
        int controller = -1, terminal = -1;
        // openpty returns both ends. Bytes written to the terminal end can be read from the
        // controller end.
        QVERIFY(::openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0);
        const auto close_both = qScopeGuard([&] {
            ::close(terminal);
            ::close(controller);
        });
        // The default terminal settings may change output, for instance turning a newline into a
        // carriage return and a newline. Raw mode keeps the bytes as written.
        termios raw{};
        QVERIFY(::tcgetattr(terminal, &raw) == 0);
        ::cfmakeraw(&raw);
        QVERIFY(::tcsetattr(terminal, TCSANOW, &raw) == 0);
        const QString path = QString::fromLocal8Bit(::ttyname(terminal));
        QCOMPARE(file_type(path), mode_t(S_IFCHR));
        QVERIFY2(write_whole_file(native(path), bytes, &error), qPrintable(error));
        // The path must still be a character device after the write, so it was written through,
        // not replaced.
        QCOMPARE(file_type(path), mode_t(S_IFCHR));
        QByteArray arrived(bytes.size(), '\0');
        // A single read is expected to return every byte. More or fewer means the data changed on
        // the way.
        QCOMPARE(::read(controller, arrived.data(), std::size_t(arrived.size())),
                 ssize_t(bytes.size()));
        QCOMPARE(arrived, bytes);
        return;
    }

    const QString path = dir.filePath("pipe");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    std::unique_ptr<fifo_reader> reader;
    // Only the "fifo" row opens a reader. In the other row nobody reads, and the call must return
    // with the given reason.
    if (kind == "fifo") {
        reader = std::make_unique<fifo_reader>(path);
        QVERIFY(reader->is_open());
    }
    const bool written = write_whole_file(native(path), bytes, &error);
    QCOMPARE(file_type(path), mode_t(S_IFIFO));
    // Only the pipe remains in the folder, so no temporary file was made beside it.
    QCOMPARE(folder_entries(dir.path()), QStringList{"pipe"});
    if (reason.isEmpty()) {
        QVERIFY2(written, qPrintable(error));
        // Among the rows reaching this point, only "fifo" has an empty reason ("terminal" returned
        // earlier), so reader is set here.
        QCOMPARE(reader->take(), bytes);
    } else {
        QVERIFY(!written);
        QCOMPARE(error, QStringLiteral("\"%1\" could not be written: %2.").arg(path, reason));
    }
}

void TestFiles::group_puts_every_file_in_place_or_none_data()
{
    QTest::addColumn<QString>("fault");
    // Every failing row names b.txt in the message, because each fault strikes the second file.
    QTest::addColumn<QString>("reason"); // empty: every file is written
    // Each fault strikes the second of three files (first/a.txt, second/b.txt and a FIFO
    // with a reader), after all three were added, while the run would be going on.
    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("target became a folder") << "folder"
                                            << "it is a folder";
    QTest::newRow("target became a FIFO") << "fifo"
                                          << "it is no longer a regular file";
    QTest::newRow("its folder was removed")
        << "removed"
        << "its folder was removed or moved while it was being written";
    QTest::newRow("its folder became read-only") << "read-only"
                                                 << "Permission denied";
    QTest::newRow("disk full") << "full disk"
                               << "not all of it could be written; the disk may be full";
}

void TestFiles::group_puts_every_file_in_place_or_none()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir d(dir.path());
    QVERIFY(d.mkdir("first") && d.mkdir("second"));
    const QString a = d.filePath("first/a.txt"), b = d.filePath("second/b.txt"),
                  pipe = d.filePath("pipe");
    QVERIFY(write_file(a, "old a\n") && write_file(b, "old b\n"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    // The reader is opened before the pipe is added to the group, so the pipe has a reader from
    // the start.
    fifo_reader reader(pipe);
    QVERIFY(reader.is_open());

    file_group group;
    QString error;
    QVERIFY2(group.add(native(a), &error), qPrintable(error));
    QVERIFY2(group.add(native(b), &error), qPrintable(error));
    QVERIFY2(group.add(native(pipe), &error), qPrintable(error));
    QCOMPARE(group.size(), std::size_t(3));
    // The indices follow the order of add: 0 is a.txt, 1 is b.txt and 2 is the pipe.
    group.set_contents(0, "new a\n");
    group.set_contents(1, QByteArray(4096, 'b')); // more than the full disk takes
    group.set_contents(2, "new pipe\n");

    // These faults are made after the group was filled and before commit, so commit must notice
    // changes made since add.
    if (fault == "folder") {
        QVERIFY(QFile::remove(b) && d.mkdir("second/b.txt"));
    } else if (fault == "fifo") {
        QVERIFY(QFile::remove(b));
        QVERIFY(::mkfifo(QFile::encodeName(b).constData(), 0600) == 0);
    } else if (fault == "removed") {
        QVERIFY(QDir(d.filePath("second")).removeRecursively());
    }
    bool committed = false;
    {
        std::unique_ptr<read_only_folder> read_only;
        std::unique_ptr<full_disk> full;
        if (fault == "read-only") {
            read_only = std::make_unique<read_only_folder>(d.filePath("second"));
            if (!read_only->holds()) QSKIP("no folder can be made read-only here");
        } else if (fault == "full disk") {
            // With a limit of 64, a's 6 bytes fit and b's 4096 do not, so the failure falls on
            // b.txt.
            full = std::make_unique<full_disk>(64);
            QVERIFY(full->holds());
        }
        committed = group.commit(&error);
    }

    if (reason.isEmpty()) {
        QVERIFY2(committed, qPrintable(error));
        QCOMPARE(read_file(a), QByteArray("new a\n"));
        QCOMPARE(read_file(b), QByteArray(4096, 'b'));
        QCOMPARE(reader.take(), QByteArray("new pipe\n"));
    } else {
        QVERIFY(!committed);
        QCOMPARE(error, QStringLiteral("\"%1\" could not be written: %2.").arg(b, reason));
        // Nothing was put in place: the file before it is old, the pipe was given nothing.
        QCOMPARE(read_file(a), QByteArray("old a\n"));
        // After the folder, FIFO or removal faults, b.txt is no longer a regular file or is gone,
        // so its old text is checked only when a file remains.
        if (QFileInfo(b).isFile()) QCOMPARE(read_file(b), QByteArray("old b\n"));
        // An empty take means commit wrote nothing to the pipe, because a regular file failed.
        QCOMPARE(reader.take(), QByteArray());
    }
    // No temporary file is left behind, except in the folder that became read-only: there
    // it cannot be removed either.
    QCOMPARE(folder_entries(d.filePath("first")), QStringList{"a.txt"});
    // After the "removed" fault the second folder is gone, so there is nothing left to list.
    if (!QFileInfo::exists(d.filePath("second"))) return;
    QStringList second = folder_entries(d.filePath("second"));
    // In the read-only folder, a temporary file whose name starts with ".b.txt." remains. The test
    // expects it first, drops it, and then expects b.txt alone.
    if (fault == "read-only") {
        QCOMPARE(second.size(), 2);
        QVERIFY2(second.front().startsWith(".b.txt."), qPrintable(second.front()));
        second.removeFirst();
    }
    // For the folder and FIFO faults, b.txt is the folder or FIFO made in its place, so the name
    // list is still just b.txt.
    QCOMPARE(second, QStringList{"b.txt"});
}

// This main starts a QCoreApplication without a GUI and runs every private slot. The moc include
// that follows is needed because TestFiles is declared with Q_OBJECT in this file.
QTEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
