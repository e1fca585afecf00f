// SPDX-License-Identifier: MIT
// Conveniences of the window that have no control of their own: dropping a picture file,
// saving and copying the output display, and where the file-open dialog starts.
#include "display/maps.hpp"
#include "window/main_window.hpp"
#include "window_fixtures.hpp"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace marovin;
using namespace marovin::testing;

namespace {

// Files as file managers offer them: their addresses, and the same as plain text.
std::unique_ptr<QMimeData> files(const QStringList& paths)
{
    // The caller owns the returned data, and drag_and_drop takes it by reference, so a temporary
    // from files({...}) lives until the end of the full expression that drags it.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QStringList text;
    for (const QString& path : paths) {
        // Any entry with a scheme separator, such as an https address, is kept as that URL so the
        // window sees a file that is not local; every other entry becomes a file URL made from its
        // local path.
        urls << (path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path));
        // The text form repeats each URL as text, one per line, beside the URL list.
        text << urls.back().toString();
    }
    data->setUrls(urls);
    data->setText(text.join(QLatin1Char('\n')));
    return data;
}

// The defaults, not accepted with IgnoreAction, are what a drag refused on entry returns.
struct drag_outcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `data` onto the middle of the window's control `target` and drops it there, as
// the window system delivers a drag: enter, move and drop to the window. A refused drag
// is left instead of dropped.
drag_outcome drag_and_drop(Form1& form, const char* target, const QMimeData& data,
                           Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction,
                           Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    // A control name that finds nothing falls back to the window's centre instead of failing, so
    // each target must exist for a row to test what it names.
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(target));
    const QPointF at = widget ? QPointF(widget->mapTo(&form, widget->rect().center()))
                              : QPointF(form.rect().center());
    // Events go to the QWindow, not to the widget, so Qt's own delivery picks the child under the
    // point, as it does for a real drag.
    QWindow* window = form.windowHandle();
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(window, &enter);
    // A drag refused on enter gets no move or drop; the leave event ends the drag as the window
    // system would.
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        return {};
    }
    QDragMoveEvent move(at.toPoint(), offered, &data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(window, &move);
    // QDropEvent takes the floating point, while the enter and move events take the rounded
    // integer point.
    QDropEvent drop(at, offered, &data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(window, &drop);
    // The window loads once the drop is over.
    QCoreApplication::processEvents();
    // Accepted needs both the move and the drop, so a window that takes the enter but rejects the
    // move at that place still counts as refused; dropAction shows whether it took a copy or a
    // move.
    return {move.isAccepted() && drop.isAccepted(), drop.dropAction()};
}

// Waiting until the window is active lets the key clicks and drags that follow reach it.
bool shown_active(Form1& form)
{
    form.show();
    return QTest::qWaitForWindowActive(&form);
}

// A colourful output display: the voltage map of the known state.
void draw_known_map(Form1& form)
{
    // One voltage of 200 at grid cell (100, 100) over the known state gives the map a pixel that
    // differs from its corners; Command3 then draws the voltage map into the output display.
    fill_known_state(form.field_grids());
    form.field_grids().voltage_grid[100][100] = 200;
    click(form, "Command3");
}

// Saved and copied images can come back in another format, such as one with alpha; converting both
// to RGB32 compares pixels only.
QImage as_rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

// Opens the window's own file-open dialog, notes the folder it starts in and cancels it.
QString folder_the_dialog_opens_in(Form1& form)
{
    // Stays "<no dialog>" if no file dialog became modal, so a failing comparison shows that case
    // plainly.
    QString folder = QStringLiteral("<no dialog>");
    QTimer poll;
    // The timer runs inside the modal dialog's own event loop; every 10 ms it looks for an active
    // modal file dialog, reads its folder and rejects it, which ends that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    poll.start(10);
    // Blocks until the dialog is rejected, so the poll has to be started before this call.
    form.load_initial_field();
    return folder;
}

} // namespace

// Each test makes its own windows over fake_dialogs, which give the answers set on them and record
// warnings, save titles and proposed save paths.
class TestConveniences : public QObject {
    Q_OBJECT
  private slots:
    void drop_loads_like_the_button_data();
    void drop_loads_like_the_button();
    void dropped_non_picture_keeps_the_picture_and_reports();
    void drags_that_are_refused_data();
    void drags_that_are_refused();
    void text_dropped_on_a_text_box_still_goes_in();

    void ctrl_s_saves_the_exact_pixels();
    void failed_save_reports_path_and_reason_data();
    void failed_save_reports_path_and_reason();
    void save_onto_a_pipe_writes_through();
    void save_onto_a_pipe_nobody_reads_keeps_the_window_going();
    void ctrl_c_copies_the_output_display();

    void examples_folder_data();
    void examples_folder();
    void open_dialog_starts_in_the_examples_then_where_the_last_picture_was();

  private:
    // One temporary folder serves every test function and data row, so the named pipe is checked
    // for before it is made again.
    QTemporaryDir dir_;
};

void TestConveniences::drop_loads_like_the_button_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("on a label") << "Label3";
    QTest::newRow("on the output display") << "Picture1";
    QTest::newRow("on the source picture") << "Picture2";
    // A text box takes drops itself; a file must still go to the window.
    QTest::newRow("on a text box") << "Text1";
    // A button nested in a frame checks that a drop on a deeper child still reaches the window.
    QTest::newRow("on a button in a frame") << "Command5";
}

// The same picture is loaded once by the open button with a faked answer and once by a drop; both
// windows must end alike.
void TestConveniences::drop_loads_like_the_button()
{
    QFETCH(QString, target);
    const QString path = dir_.filePath(QStringLiteral("wide.png"));
    // A 300 x 150 picture with a red pixel at (30, 40) and a dark one at (250, 100).
    QVERIFY(
        save_picture(path, {{{30, 40}, qRgb(255, 0, 0)}, {{250, 100}, qRgb(0, 0, 9)}}, {300, 150}));

    fake_dialogs button_dialogs;
    Form1 by_button(button_dialogs.services());
    button_dialogs.answer_open(path);
    click(by_button, "Command2");

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    // Shift proposes a move; the window only ever copies, or the file manager would
    // delete the file.
    const drag_outcome outcome = drag_and_drop(form, qPrintable(target), *files({path}),
                                               Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
    QVERIFY(outcome.accepted);
    QCOMPARE(outcome.action, Qt::CopyAction);
    QVERIFY(dialogs.warnings.empty());
    QCOMPARE(form.picture2_surface().image, by_button.picture2_surface().image);
    // The source picture control is two pixels larger than the 300 x 150 picture in each
    // direction.
    QCOMPARE(control<QWidget>(form, "Picture2")->size(), QSize(302, 152));
    // Text1 keeps 1000 even in the row that drops on it, so the file's address was not typed into
    // it.
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), QStringLiteral("1000"));
    // As with the button, the grids and the output display stay as they were.
    QVERIFY(form.field_grids().voltage_grid[30][40] == 0);
    QCOMPARE(form.picture1_surface().image, by_button.picture1_surface().image);
}

// notes.png has a picture's name but text inside; the button load first records the warning the
// button gives, and the drop must give the same one.
void TestConveniences::dropped_non_picture_keeps_the_picture_and_reports()
{
    const QString picture = dir_.filePath(QStringLiteral("first.png"));
    QVERIFY(save_picture(picture, {{{5, 5}, qRgb(255, 0, 0)}}));
    const QString notes = dir_.filePath(QStringLiteral("notes.png"));
    QVERIFY(write_file(notes, "no picture here\n"));

    fake_dialogs button_dialogs;
    Form1 by_button(button_dialogs.services());
    button_dialogs.answer_open(notes);
    click(by_button, "Command2");
    QCOMPARE(button_dialogs.warnings.size(), std::size_t(1));

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    QVERIFY(drag_and_drop(form, "Label3", *files({picture})).accepted);
    // Kept to show that the failed drop below leaves the loaded picture as it was.
    const QImage loaded = form.picture2_surface().image;
    QCOMPARE(get_pixel(form.picture2_surface(), 5, 5), colour_value(255));

    // The drop is still accepted; the failure is reported by a warning, not by refusing the drag.
    QVERIFY(drag_and_drop(form, "Label3", *files({notes})).accepted);
    QCOMPARE(form.picture2_surface().image, loaded);
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    QCOMPARE(dialogs.warnings.front().title, button_dialogs.warnings.front().title);
    QCOMPARE(dialogs.warnings.front().text, button_dialogs.warnings.front().text);
    QVERIFY(dialogs.warnings.front().text.contains(notes));
}

void TestConveniences::drags_that_are_refused_data()
{
    // Besides "picture", the words "folder" and "pipe" are also replaced by real paths in the test
    // function.
    QTest::addColumn<QStringList>("urls"); // "picture" for a picture file in the test folder
    QTest::addColumn<int>("offered");
    const int copy_or_move = int(Qt::CopyAction | Qt::MoveAction);
    // A remote https address, refused because it is not a local file.
    QTest::newRow("remote file") << QStringList{"https://example.org/field.png"} << copy_or_move;
    QTest::newRow("two files") << QStringList{"picture", "picture"} << copy_or_move;
    QTest::newRow("a folder") << QStringList{"folder"} << copy_or_move;
    // The pipe has a picture's name but is no regular file.
    QTest::newRow("a named pipe") << QStringList{"pipe"} << copy_or_move;
    // With only a move offered and the window only copying, the drag is refused.
    QTest::newRow("only a move offered") << QStringList{"picture"} << int(Qt::MoveAction);
}

void TestConveniences::drags_that_are_refused()
{
    QFETCH(QStringList, urls);
    QFETCH(int, offered);
    const QString picture = dir_.filePath(QStringLiteral("refused.png"));
    QVERIFY(save_picture(picture, {{{5, 5}, qRgb(255, 0, 0)}}));
    const QString pipe = dir_.filePath(QStringLiteral("pipe.png"));
    for (QString& url : urls) {
        if (url == QLatin1String("picture")) url = picture;
        if (url == QLatin1String("folder")) url = dir_.path();
        if (url == QLatin1String("pipe")) {
#ifdef Q_OS_UNIX
            // The pipe lasts in the shared folder from row to row, so it is made only once.
            if (!QFileInfo::exists(pipe))
                QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            url = pipe;
#else
            // Ends this row where POSIX named pipes are not available.
            QSKIP("named pipes as POSIX has them");
#endif
        }
    }

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    const QImage before = form.picture2_surface().image;
    // Nor does a text box take the files' addresses as text.
    for (const char* target : {"Label3", "Text1"})
        QVERIFY2(!drag_and_drop(form, target, *files(urls), Qt::DropActions(offered)).accepted,
                 target);
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), QStringLiteral("1000"));
    QCOMPARE(form.picture2_surface().image, before);
    QVERIFY(dialogs.warnings.empty());
    // Refused drags leave the open dialog's start folder at the examples folder.
    QCOMPARE(form.open_folder(), find_examples_folder(QCoreApplication::applicationDirPath()));
}

// Plain text dropped on a text box is taken by the box itself, unlike files.
void TestConveniences::text_dropped_on_a_text_box_still_goes_in()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    auto* box = control<QLineEdit>(form, "Text3");
    // Cleared so that the comparison shows only the dropped text.
    box->clear();
    QMimeData text;
    text.setText(QStringLiteral("42"));
    QVERIFY(drag_and_drop(form, "Text3", text).accepted);
    QCOMPARE(box->text(), QStringLiteral("42"));
    // Text dropped beside the text boxes goes nowhere.
    QVERIFY(!drag_and_drop(form, "Label3", text).accepted);
}

void TestConveniences::ctrl_s_saves_the_exact_pixels()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    draw_known_map(form);
    const QImage shown = form.picture1_surface().image;
    // The map is not uniform, so a blank or wrong save could not pass the comparison below.
    QVERIFY(shown.pixel(100, 100) != shown.pixel(3, 3));

    // Cancelled: nothing written, nothing said.
    dialogs.answer_save(QString());
    // With the empty answer the save is cancelled; the first proposal is output.png in the home
    // folder.
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs.save_titles, QStringList{QStringLiteral("Save output display")});
    QCOMPARE(dialogs.proposals, QStringList{QDir::home().filePath(QStringLiteral("output.png"))});

    const QString path = dir_.filePath(QStringLiteral("display.png"));
    // The path first holds a file that is no image; the save must replace it so that QImage reads
    // a 200 x 200 picture.
    QVERIFY(write_file(path, "an older file, replaced whole"));
    dialogs.answer_save(path);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogs.warnings.empty());
    QImage saved(path);
    QCOMPARE(saved.size(), QSize(200, 200));
    QCOMPARE(as_rgb32(saved), shown);

    // Also from inside a text box; the next save proposes the last file.
    click(form, "Command8"); // a white cross, so the file must change
    // With focus in a text box, Ctrl+S still has to save instead of being taken by the line edit.
    control<QLineEdit>(form, "Text1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    // The second save proposes the path of the last save that succeeded.
    QCOMPARE(dialogs.proposals.last(), path);
    QCOMPARE(as_rgb32(QImage(path)), form.picture1_surface().image);
    QVERIFY(form.picture1_surface().image != shown);
    // Only display.png matches display*, so no other file written beside it stayed.
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("display*")}, QDir::Files),
             QStringList{QStringLiteral("display.png")});
}

void TestConveniences::failed_save_reports_path_and_reason_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // A missing folder gives the system's error text; a path that is an existing folder gives "it
    // is a folder".
    QTest::newRow("no such folder") << "missing-folder/display.png"
                                    << "No such file or directory";
    QTest::newRow("a folder of that name") << "taken"
                                           << "it is a folder";
}

void TestConveniences::failed_save_reports_path_and_reason()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    // Made in every row; mkpath also succeeds when the folder already exists.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("taken")));
    const QString path = dir_.filePath(file);

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    dialogs.answer_save(path);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    QCOMPARE(dialogs.warnings.front().title, QStringLiteral("Save output display"));
    const QString& text = dialogs.warnings.front().text;
    QVERIFY2(text.contains(path) && text.contains(reason), qPrintable(text));
    // Nothing is left at the path: the folder stays a folder and a missing path still does not
    // exist.
    QVERIFY(QFileInfo(path).isDir() || !QFileInfo::exists(path));
    // A failed save is not proposed again.
    dialogs.answer_save(QString());
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    // After the failure the proposal falls back to output.png in the home folder.
    QCOMPARE(dialogs.proposals.last(), QDir::home().filePath(QStringLiteral("output.png")));
}

void TestConveniences::save_onto_a_pipe_writes_through()
{
#ifdef Q_OS_LINUX
    // A FIFO stands for every file that is not a regular one (/dev/null, /dev/stdout): the
    // picture goes through it, and it stays what it was.
    const QString pipe = dir_.filePath(QStringLiteral("display-pipe"));
    // Opening a FIFO for writing blocks until it has a reader, so the reader is opened before the
    // save.
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    fifo_reader reader(pipe);
    QVERIFY(reader.is_open());
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    draw_known_map(form);
    dialogs.answer_save(pipe);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogs.warnings.empty());
    // The path is still a FIFO, so the save did not put a regular file in its place.
    QCOMPARE(file_type(pipe), mode_t(S_IFIFO));
    // The bytes the reader took must decode as a PNG equal to the output display.
    QCOMPARE(as_rgb32(QImage::fromData(reader.take(), "PNG")), form.picture1_surface().image);
#else
    QSKIP("needs FIFOs");
#endif
}

// The reader of the FIFO does not read and its buffer is full: the save waits, and the
// window froze until the reader went (Exit included). It now goes on, and Exit ends the
// wait. A thread drains the pipe after 10 s, so that a frozen window fails the test instead
// of hanging it.
void TestConveniences::save_onto_a_pipe_nobody_reads_keeps_the_window_going()
{
#ifdef Q_OS_LINUX
    const QString pipe = dir_.filePath(QStringLiteral("stuck-pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    fifo_reader reader(pipe);
    QVERIFY(reader.is_open());
    {
        // Non-blocking writes of 4096 bytes fill the pipe's buffer until write returns no more,
        // leaving the save no room.
        const int filler = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(filler >= 0);
        const std::vector<char> block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
    }
    // Tells the rescue thread the test has finished.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        // A hundred sleeps of 100 ms make the 10 s limit, and checking done each time lets the
        // thread end soon after the test does.
        for (int n = 0; n < 100 && !done; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Draining the pipe lets a save stuck on writing finish, so a frozen window fails QVERIFY2
        // instead of hanging.
        if (!done) reader.take();
    });
    // The guard joins the thread on every way out of the function, including a failed QVERIFY that
    // returns early; destroying a joinable std::thread calls std::terminate.
    const auto join = qScopeGuard([&] {
        done = true;
        rescue.join();
    });

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    draw_known_map(form);
    dialogs.answer_save(pipe);
    bool went_on = false;
    // Fires only if the event loop runs while the save waits; it records that and clicks Exit,
    // which must end the wait.
    QTimer::singleShot(300, &form, [&] {
        went_on = true;
        click(form, "Command1"); // Exit
    });
    // Returns only once the save is over, by Exit or by the rescue draining the pipe.
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(went_on, "the window stood still while the save waited");
    QVERIFY(dialogs.warnings.empty()); // ended by Exit: no message
    // Even a save ended part way leaves the FIFO as a FIFO.
    QCOMPARE(file_type(pipe), mode_t(S_IFIFO));
#else
    QSKIP("needs FIFOs");
#endif
}

void TestConveniences::ctrl_c_copies_the_output_display()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    draw_known_map(form);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Text is put on the clipboard first, so an image read back can only come from Ctrl+C.
    clipboard->setText(QStringLiteral("something else"));

    // Sent to whatever widget holds focus after showing, not a text box yet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = clipboard->image();
    QCOMPARE(copied.size(), QSize(200, 200));
    QCOMPARE(as_rgb32(copied), form.picture1_surface().image);

    // In a text box Ctrl+C copies the selected text, as everywhere.
    auto* box = control<QLineEdit>(form, "Text1");
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    // In the box the selected text is copied, not the output display.
    QCOMPARE(clipboard->text(), QStringLiteral("1000"));
}

void TestConveniences::examples_folder_data()
{
    QTest::addColumn<bool>("beside_program");
    QTest::addColumn<bool>("in_data_folders");
    // The two flags say which examples folders exist; expected names the one find_examples_folder
    // must return.
    QTest::addColumn<QString>("expected"); // "beside", "data" or "home"
    QTest::newRow("installed beside the program") << true << false << "beside";
    QTest::newRow("in the data folders") << false << true << "data";
    QTest::newRow("beside the program first") << true << true << "beside";
    QTest::newRow("nowhere: the home folder") << false << false << "home";
}

void TestConveniences::examples_folder()
{
    QFETCH(bool, beside_program);
    QFETCH(bool, in_data_folders);
    QFETCH(QString, expected);
    // A separate tree laid out like an install: prefix/bin as the program's folder,
    // prefix/share/marovin/examples beside it, and data/marovin/examples in a data folder.
    QTemporaryDir root;
    QDir tree(root.path());
    QVERIFY(tree.mkpath(QStringLiteral("prefix/bin")) && tree.mkpath(QStringLiteral("home")) &&
            tree.mkpath(QStringLiteral("empty")));
    const QString beside = root.filePath(QStringLiteral("prefix/share/marovin/examples"));
    const QString data = root.filePath(QStringLiteral("data/marovin/examples"));
    if (beside_program) QVERIFY(tree.mkpath(beside));
    if (in_data_folders) QVERIFY(tree.mkpath(data));

    const QString found = [&] {
        // XDG_DATA_HOME points to an empty folder, so only the XDG_DATA_DIRS entries, empty then
        // data, can hold the examples; the overrides are held only inside the lambda.
        const environment_override data_home("XDG_DATA_HOME", root.filePath("empty"));
        const environment_override data_dirs(
            "XDG_DATA_DIRS", root.filePath("empty") + QLatin1Char(':') + root.filePath("data"));
        return find_examples_folder(root.filePath(QStringLiteral("prefix/bin")));
    }();

    const QString wanted = expected == QLatin1String("beside") ? beside
                           : expected == QLatin1String("data") ? data
                                                               : QDir::homePath();
    // Canonical paths make the comparison ignore symbolic links in the temporary folder's path.
    QCOMPARE(QDir(found).canonicalPath(), QDir(wanted).canonicalPath());
}

// The start folder goes from the examples folder to the dropped picture's folder, stays when a
// picture fails to load, and then follows a picture chosen with the button.
void TestConveniences::open_dialog_starts_in_the_examples_then_where_the_last_picture_was()
{
    QDir tree(dir_.path());
    QVERIFY(tree.mkpath(QStringLiteral("dropped")) && tree.mkpath(QStringLiteral("chosen")) &&
            tree.mkpath(QStringLiteral("broken")));
    const QString dropped = dir_.filePath(QStringLiteral("dropped/a.png"));
    const QString chosen = dir_.filePath(QStringLiteral("chosen/b.png"));
    const QString broken = dir_.filePath(QStringLiteral("broken/c.png"));
    // Both pictures are valid ones with no marked pixels.
    QVERIFY(save_picture(dropped, {}) && save_picture(chosen, {}));
    QVERIFY(write_file(broken, "no picture"));

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    const QString examples = find_examples_folder(QCoreApplication::applicationDirPath());
    QCOMPARE(form.open_folder(), examples);
    // The real dialog must open in the examples folder; absolutePath matches the form of
    // dialog->directory().
    QCOMPARE(folder_the_dialog_opens_in(form), QDir(examples).absolutePath());

    QVERIFY(drag_and_drop(form, "Label3", *files({dropped})).accepted);
    QCOMPARE(folder_the_dialog_opens_in(form), dir_.filePath(QStringLiteral("dropped")));

    // A picture that does not load moves nothing.
    QVERIFY(drag_and_drop(form, "Label3", *files({broken})).accepted);
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    // The failed drop warned once and left the start folder at the dropped picture's folder.
    QCOMPARE(folder_the_dialog_opens_in(form), dir_.filePath(QStringLiteral("dropped")));

    dialogs.answer_open(chosen);
    click(form, "Command2");
    // After the answered open, the next open goes to the real QFileDialog, so its start folder can
    // be read.
    dialogs.use_the_real_open_dialog();
    QCOMPARE(folder_the_dialog_opens_in(form), dir_.filePath(QStringLiteral("chosen")));
    // Still the one warning from the broken picture; the chosen picture loaded without another.
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
}

// QTEST_MAIN makes the main that runs each private slot, after the rows of its _data function.
QTEST_MAIN(TestConveniences)
#include "test_conveniences.moc"
