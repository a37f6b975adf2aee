#pragma once
// The notice shown when the application quits: backups go on in the background service, or,
// while they are paused, stay paused until they are resumed. A check box ("dontShowQuitMessage")
// keeps each of the two from showing again.

#include "app/Views/RVWindowController.h"

#include <functional>

class QCheckBox;
class QLabel;

class RVQuitRavloPanelController : public RVWindowController {
    Q_OBJECT
public:
    // The setting that turns the notice off, for backups running or paused.
    static const char *dontShowQuitMessageKey(bool paused = false)
    {
        return paused ? "dontShowPausedQuitMessage" : "dontShowQuitMessage";
    }
    // Shows the notice for backups running or `paused` (application-modal, without blocking)
    // and runs `then` once it is closed; with that notice turned off, runs `then` at once and
    // answers null.
    static RVQuitRavloPanelController *showQuitRavloPanelController(bool paused, std::function<void()> then);

    QCheckBox *dontShowAgain() const { return m_dontShow; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }

private:
    explicit RVQuitRavloPanelController(bool paused);
    QCheckBox *m_dontShow;
    QLabel *m_title;
    QLabel *m_text;
};
