/*
 * Builds the popup that offers four places for restored files, one action per row of a local
 * table, in table order. Nothing is connected here: whoever shows the menu tells the actions apart
 * by the tag each one carries.
 */
#include "app/Views/Restore/RVRestoreMenu.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Restore/RVRestoreDestination.h"

#include <QMenu>

namespace RVRestoreMenu {

QMenu *restoreMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("restoreToMenu"));
    const struct {
        int tag;
        const char *text;
        const char *name;
    } rows[] = {{RVRestoreDestination::OriginalLocation, "to original location", "restoreToOriginalLocation"},
                {RVRestoreDestination::CurrentUser, "to current user location", "restoreToCurrentUser"},
                {RVRestoreDestination::Desktop, "to my desktop", "restoreToDesktop"},
                {RVRestoreDestination::NewFolder, "to a new folder", "restoreToNewFolder"}};
    for (const auto &row : rows) {
        QAction *action = menu->addAction(RVAppStrings::text(row.text));
        // QAction::data().toInt() gives this tag back, so a choice is recognised without comparing
        // labels.
        action->setData(row.tag);
        action->setObjectName(QString::fromLatin1(row.name));
    }
    return menu;
}

} // namespace RVRestoreMenu
