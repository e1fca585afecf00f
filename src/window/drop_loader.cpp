// SPDX-License-Identifier: MIT
#include "window/drop_loader.hpp"

#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace marovin {
namespace {

// The file a drag carries when it carries exactly one, and that one a local file; empty
// otherwise. Folders and remote files cannot be loaded, so they are refused at once.
QString dragged_file(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QString path = urls.front().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

drop_loader::drop_loader(QWidget* window, std::function<bool()> taking,
                         std::function<void(const QString& path)> load)
    : QObject(window), window_(window), taking_(std::move(taking)), load_(std::move(load))
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // Text boxes accept drops themselves and would take a file as its address text.
    for (QLineEdit* box : window->findChildren<QLineEdit*>())
        box->installEventFilter(this);
}

bool drop_loader::take_file_drag(QDropEvent* event)
{
    const QString path = dragged_file(event->mimeData());
    // Copy, never move: a file manager deletes what a move has taken.
    if (!taking_() || path.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (event->type() == QEvent::Drop) {
        // Loaded once the drop is over, so that a message about a failed load does not
        // hold up the program the file came from.
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                if (taking_()) load_(path);
            },
            Qt::QueuedConnection);
    }
    return true;
}

bool drop_loader::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto* drag = static_cast<QDropEvent*>(event);
        // On the window every drag is decided here. A text box takes text itself but no
        // file addresses: those go to the window.
        const bool carries_files = drag->mimeData() && drag->mimeData()->hasUrls();
        if (watched != window_ && !carries_files) break;
        if (!take_file_drag(drag)) drag->ignore();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace marovin
