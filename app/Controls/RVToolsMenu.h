#pragma once
// The tools menu: 1 "Create Backup Plan", 2 "Share Photos Online"; the title item "Tools"
// (tag 0) is shown disabled when asked for. Tags are the actions' data.

#include <QMenu>

class RVToolsMenu {
public:
    enum Tag { Title = 0, CreateBackupPlan = 1, SharePhotosOnline = 2 };
    static QMenu *toolsMenu(QWidget *parent, bool includeToolsTitle);
};
