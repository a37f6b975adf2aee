#pragma once
// The notice shown when the application quits: backups go on in the background service.
// A check box ("dontShowQuitMessage") keeps it from showing again.

#include "app/Views/RVWindowController.h"

#include <functional>

class QCheckBox;

class RVQuitRavloPanelController : public RVWindowController {
    Q_OBJECT
public:
    static const char *dontShowQuitMessageKey() { return "dontShowQuitMessage"; }
    // Shows the notice (application-modal, without blocking) and runs `then` once it is
    // closed; with the notice turned off, runs `then` at once and answers null.
    static RVQuitRavloPanelController *showQuitRavloPanelController(std::function<void()> then);

    QCheckBox *dontShowAgain() const { return m_dontShow; }

private:
    RVQuitRavloPanelController();
    QCheckBox *m_dontShow;
};
