#pragma once
// The agent's status menu: eight entries, each action tagged (QAction::data) with its position.
// Separators carry no tag, so a lookup by tag finds only real entries.

#include <QMenu>

class QObject;

class RVStatusItemMenu {
public:
    enum Tag {
        StartStopService = 0,
        RestoreFiles = 1,
        DoNotShowNotifications = 3,
        AutoDelete = 4,
        PauseAllBackups = 5,
        OpenRavloBrevane = 7
    };

    // The menu; every entry's triggered() calls `slot` of `target` with the action.
    static QMenu *statusItemMenuWithTarget(QObject *target, const char *slot, QWidget *parent = nullptr);
    // The action of `tag`; nullptr for separators and unknown tags.
    static QAction *itemWithTag(const QMenu *menu, int tag);
    static int tagOf(const QAction *action);
};
