// SPDX-License-Identifier: MIT
// The context menu of the window's pictures (right button, or the menu key while a picture
// has the focus): the window's additions with their shortcuts, and saving or copying the
// picture it was opened on.
#pragma once

#include <QList>
#include <QPoint>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace marovin {

// The menu of one picture: `shared` (the window's actions, each listed once, with their
// shortcuts), a separator, then "Save picture…" (Ctrl+S) and "Copy" (Ctrl+C), which call
// `save` and `copy` for this picture. The menu deletes itself once closed.
QMenu* make_context_menu(QWidget* parent, const QList<QAction*>& shared, std::function<void()> save,
                         std::function<void()> copy);

// Opens `menu` at `global` without waiting for it to close.
void pop_up(QMenu* menu, QPoint global);

} // namespace marovin
