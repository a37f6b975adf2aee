#pragma once
// Where the windows open the plan set-up assistant: one assistant at a time, cascading from
// the window that asks; it answers the opener's checks through `checks`.

#include "platform/values/PlistValue.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

class RVSetupAssistantLauncher {
public:
    struct Checks {
        // Names of the user's plans now.
        std::function<QStringList()> planNames;
        // Whether a destination (device settings) overlaps the destination of one of them.
        std::function<bool(const RVDictionary &deviceInfo)> destinationOverlaps;
    };

    // Opens the assistant from `window` (or brings the open one forward); `closed` runs once it
    // closes, unless `context` is gone. Answers whether a new assistant opened.
    static bool handleCreateBackupPlan(QWidget *window, QObject *context, std::function<void()> closed, Checks checks = {});
};
