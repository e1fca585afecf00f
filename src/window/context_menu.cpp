// SPDX-License-Identifier: MIT
#include "window/context_menu.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <utility>

namespace marovin {

QMenu* make_context_menu(QWidget* parent, const QList<QAction*>& shared, std::function<void()> save,
                         std::function<void()> copy)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("context_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Picture menu"));
    menu->addActions(shared);
    menu->addSeparator();
    // Their keys are the window's own Ctrl+S and Ctrl+C, which act on the output display;
    // here they only show beside the entries. An action that belongs to nothing but a menu
    // is never matched as a shortcut, so the keys stay unambiguous.
    QAction* save_action = menu->addAction(QStringLiteral("Save picture…"));
    save_action->setObjectName(QStringLiteral("save_picture"));
    save_action->setShortcut(QKeySequence::Save);
    QObject::connect(save_action, &QAction::triggered, menu, std::move(save));
    QAction* copy_action = menu->addAction(QStringLiteral("Copy"));
    copy_action->setObjectName(QStringLiteral("copy_picture"));
    copy_action->setShortcut(QKeySequence::Copy);
    QObject::connect(copy_action, &QAction::triggered, menu, std::move(copy));
    return menu;
}

void pop_up(QMenu* menu, QPoint global)
{
    // popup(), not exec(): a run goes on while the menu is open, and the menu's entries
    // run from the event loop like any other input.
    menu->popup(global);
}

} // namespace marovin
