/*
 * Builds the plan settings menu from a table of tags and text keys, and reads the tag back from a
 * chosen action. No action is connected to anything here; the tag is what tells a caller which
 * entry was picked.
 */
#include "app/Controls/RVSettingsMenu.h"

#include "app/Core/RVAppStrings.h"

QMenu *RVSettingsMenu::settingsMenu(QWidget *parent, bool includeSettingsTitle)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    const struct { int tag; const char *text; } items[] = {
        {ChangeBackupItems, "Change Backup Items"}, {ChangeBackupSettings, "Change Backup Settings"},
        {ShowBackupLog, "Show Backup Log"},        {VerifyBackup, "Verify Backup"},
        {RemoveBackup, "Remove Backup"},
    };
    if (includeSettingsTitle) {
        QAction *title = menu->addAction(RVAppStrings::text("Settings"));
        title->setData(int(Title));
        title->setEnabled(false);
    }
    for (const auto &item : items) {
        if (item.tag == RemoveBackup)
            menu->addSeparator();
        menu->addAction(RVAppStrings::text(item.text))->setData(item.tag);
    }
    return menu;
}

int RVSettingsMenu::tagOf(const QAction *action)
{
    bool ok = false;
    // A null action leaves ok false, and toInt clears it for data that is no number, such as a
    // separator's unset data. Without ok, that data would read as 0, the tag of the title.
    const int tag = action ? action->data().toInt(&ok) : -1;
    return ok ? tag : -1;
}
