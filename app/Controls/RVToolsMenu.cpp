/*
 * Builds the tools menu: an optional title, then two entries whose texts come from RVAppStrings.
 * Nothing is connected to the actions here, so a caller tells them apart by the tag in their data.
 */
#include "app/Controls/RVToolsMenu.h"

#include "app/Core/RVAppStrings.h"

QMenu *RVToolsMenu::toolsMenu(QWidget *parent, bool includeToolsTitle)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("toolsMenu"));
    if (includeToolsTitle) {
        QAction *title = menu->addAction(RVAppStrings::text("Tools"));
        title->setData(int(Title));
        title->setEnabled(false);
    }
    menu->addAction(RVAppStrings::text("Create Backup Plan"))->setData(int(CreateBackupPlan));
    menu->addAction(RVAppStrings::text("Share Photos Online"))->setData(int(SharePhotosOnline));
    return menu;
}
