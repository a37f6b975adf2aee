#pragma once
// The plan settings menu: each item carries its tag as the action's data (1 "Change Backup
// Items", 2 "Change Backup Settings", 3 "Show Backup Log", 4 "Verify Backup", 5 "Remove
// Backup"); the title item "Settings" (tag 0) is shown disabled when asked for.

#include <QMenu>

class RVSettingsMenu {
public:
    enum Tag { Title = 0, ChangeBackupItems = 1, ChangeBackupSettings = 2, ShowBackupLog = 3, VerifyBackup = 4,
               RemoveBackup = 5 };
    static QMenu *settingsMenu(QWidget *parent, bool includeSettingsTitle);
    // The tag of an item of one of these menus (-1 for other actions).
    static int tagOf(const QAction *action);
};
