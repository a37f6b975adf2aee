#pragma once
// The preferences window (one per process): how often to look for a new version, the daemon's
// automatic removal of deleted items' backups for this user, whether the tray agent shows its
// status item, the daemon's log level and the background service's button.
//
// The switches show what is in force: a change is sent to the daemon and the switch follows
// the daemon's answer and its globalSettingsUpdatedNotification:, going back when the daemon
// refuses or does not answer.

#include "platform/values/PlistValue.h"

#include "app/Views/RVWindowController.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class RVRavlodLauncher;

class RVPreferencesPanelController : public RVWindowController {
    Q_OBJECT
public:
    static RVPreferencesPanelController *preferencesPanelController();
    ~RVPreferencesPanelController() override;

    QCheckBox *autoDeleteSwitch() const { return m_autoDelete; }
    QCheckBox *hideStatusItemSwitch() const { return m_hideStatusItem; }
    QComboBox *ravlodLogLevelButton() const { return m_logLevel; }
    QPushButton *startStopRavlodButton() const { return m_startStop; }
    QLabel *messageLabel() const { return m_message; }
    QCheckBox *autoCheckForUpdatesSwitch() const { return m_autoCheckForUpdates; }
    QComboBox *updateCheckIntervalButton() const { return m_updateCheckInterval; }
    RVRavlodLauncher *ravlodLauncher() const { return m_launcher; }
    // The alert of a failed start or stop while it is shown.
    QMessageBox *serviceFailureAlert() const { return m_alert; }

    // The global settings file shared with the tray agent.
    static QString globalSettingsPath();
    static bool hideStatusItem();
    static const char *hideStatusItemKey() { return "RVHideBrevaneStatusItem"; }

    // Level texts of the daemon's log: 10 "Debug" ... 50 "Fatal"; unknown numbers "Error".
    static QString levelToString(int level);
    static int stringToLevel(const QString &text);

private:
    RVPreferencesPanelController();
    void onAutoDelete(bool on);
    void onHideStatusItem(bool on);
    void onLogLevel(int index);
    void connectedToRavlod();
    void ravlodDidDie();
    void refreshFromDaemon();
    void setAutoDeleteShown(bool on);
    void globalSettingsUpdated(const RVDictionary &settings);
    void showMessage(const QString &text);
    void showServiceFailure(const QString &reason);
    // Stores the update choices for the updater.
    void onAutoCheckChange();

    QCheckBox *m_autoDelete;
    QCheckBox *m_hideStatusItem;
    QComboBox *m_logLevel;
    QPushButton *m_startStop;
    QLabel *m_message;
    RVRavlodLauncher *m_launcher = nullptr;
    QCheckBox *m_autoCheckForUpdates = nullptr;
    QComboBox *m_updateCheckInterval = nullptr;
    bool m_updating = false;
    bool m_stopping = false; // what the last service request asked
    QPointer<QMessageBox> m_alert;
};
