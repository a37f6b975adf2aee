/*
 * Builds the tray menu from a fixed table and maps between its actions and their tags. A tag is
 * the row's index in the table, separators included, so the table's order and the values of the
 * Tag enum must change together. For example, the separators at 2 and 6 push the last entry to tag
 * 7.
 */
#include "agent/RVStatusItemMenu.h"

#include <QAction>

QMenu *RVStatusItemMenu::statusItemMenuWithTarget(QObject *target, const char *slot, QWidget *parent)
{
    static const char *const kEntries[] = {"Start Background Service", "Restore Files", "-", "Disable Notifications",
                                           "Auto Delete", "Pause All Backups", "-", "Open Ravlo Backup"};
    auto *menu = new QMenu(parent);
    for (int index = 0; index < 8; ++index) {
        if (QByteArray(kEntries[index]) == "-") {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(QString::fromUtf8(kEntries[index]));
        action->setData(index);
        if (index == AutoDelete)
            action->setCheckable(true);
        // The slot is known only by its signature string, so a mismatch shows as a warning at run
        // time and not as a compile error.
        if (target && slot)
            QObject::connect(action, SIGNAL(triggered()), target, slot);
    }
    return menu;
}

QAction *RVStatusItemMenu::itemWithTag(const QMenu *menu, int tag)
{
    for (QAction *action : menu->actions()) {
        // An unset QVariant converts to 0, which is StartStopService, so validity is tested before
        // the number is compared.
        if (!action->isSeparator() && action->data().isValid() && action->data().toInt() == tag)
            return action;
    }
    return nullptr;
}

int RVStatusItemMenu::tagOf(const QAction *action)
{
    return action && !action->isSeparator() && action->data().isValid() ? action->data().toInt() : -1;
}
