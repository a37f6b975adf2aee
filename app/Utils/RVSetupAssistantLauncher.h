#pragma once
// Where the main window opens the plan set-up assistant. Until the assistant is part of the
// application, it answers in the window that it is not available.

#include <QObject>

#include <functional>

class QWidget;

class RVSetupAssistantLauncher {
public:
    // Opens the assistant over `window`; `closed` runs once it closes (at once when it cannot
    // open). Answers whether the assistant opened.
    static bool handleCreateBackupPlan(QWidget *window, QObject *context, std::function<void()> closed);
};
