#pragma once
// The tray agent's logic: it follows the daemon (through the shared daemon proxy and its
// events), the application's focus and life (its notifications and its bus name), posts the
// desktop notices, and turns the status menu's entries into daemon calls, a start or stop of
// the background service (systemd, with an administrator's consent through polkit), or a launch
// of the application. Every ten minutes it looks at all plans and tells the user about plans in
// trouble. Everything runs on the main thread; nothing here waits for the daemon longer than the
// proxy's short call timeout, and slow or refusable commands are answered asynchronously.

#include "agent/RVPlanTroubleCheck.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QDBusServiceWatcher;
#include <QMenu>
class QTimer;
class RVClientNotificationObserver;
class RVGrowlNotificationCenter;

class RVAgentController : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString clientBundleId = QStringLiteral("com.ravlo.Sorvane.Application"); // the application's bus name
        QString clientAppName = QStringLiteral("Ravlo Backup");
        QString clientProgram;        // the application's program; beside the agent unless set
        int checkIntervalMs = 600000; // the look at all plans
        bool showStatusItem = true;   // follow the hide-status-item setting (false: never show)
    };

    explicit RVAgentController(RVGrowlNotificationCenter &notices, QObject *parent = nullptr);
    RVAgentController(RVGrowlNotificationCenter &notices, const Settings &settings, QObject *parent = nullptr);
    ~RVAgentController() override;

    // State, for the status menu and tests.
    bool isConnectedToRavlod() const { return m_connectedToRavlod; }
    bool isPaused() const { return m_paused; }
    bool autodelete() const { return m_autodelete; }
    bool doNotShowNotifications() const { return m_doNotShowNotifications; }
    bool isClientFocused() const { return m_ravloBrevaneIsFocused; }
    bool isRestoreWindowFocused() const { return m_restoreWindowIsFocused; }
    bool needsDisplayRestoreBackupPlanWindow() const { return m_needsDisplayRestoreBackupPlanWindow; }
    const QHash<QString, QString> &registeredBackupPlans() const { return m_registeredBackupPlans; }
    const QHash<QString, QString> &photoPlans() const { return m_photoPlans; }
    QMenu *statusItemMenu() const { return m_statusItemMenu; }
    QAction *menuItem(int tag) const;

    // Whether a notice of that name may be shown now (switch and focus rules).
    bool canDisplayGrowlNotification(const QString &name) const;

public Q_SLOTS:
    // The look at all plans (the timer calls it).
    void postNotificationsIfNecessary();
    void handleStatusItemMenuSelection();
    void selectMenuItem(int tag);

    // Daemon link.
    void connectedToRavlodNotification();
    void connectionToRavlodDidDieNotification();

    // Daemon events.
    void initializationDoneNotification();
    void addBackupPlanNotification(const QString &planId, bool succeeded);
    void removeBackupPlanNotification(const QString &planId, bool succeeded);
    void pausedNotification();
    void resumedNotification();
    void globalSettingsUpdatedNotification(const QVariantMap &settings);
    void fileTransferNotification(const QString &planId, const QVariantMap &transferInfo);
    void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path,
                                      const QVariantList &failedFiles);
    void addedFailedTransferNotification(const QVariantMap &errorInfo, const QString &planId);
    void updatedFailedTransferNotification(const QVariantMap &errorInfo, const QString &planId);

    // The application.
    void ravloBrevaneDidBecomeFocused();
    void ravloBrevaneDidResignFocus();
    void ravloBrevaneWillClose();
    void restoreWindowDidBecomeFocused();
    void restoreWindowDidResignFocus();
    void hideBrevaneStatusItemChanged();
    void handleApplicationLaunch();
    void handleApplicationFinish();

Q_SIGNALS:
    // A start or stop of the background service has ended: ok once the service manager's job
    // is done; else refused, failed, cancelled or timed out, with the reason (empty when the
    // administrator's consent was not given).
    void serviceRequestAnswered(bool start, bool ok, const QString &error);

private:
    void registerToGrowl();
    void loadGrowlNotificationStates();
    void initializeAfterConnection();
    void createRegisteredBackupPlansDictionary();
    void rememberPlan(const QVariantMap &planDictionary);
    void setAutoDeleteState(bool on);
    void setPauseAllBackupsState(bool pauseTitle);
    void setDoNotShowGrowlNotificationsState(bool showing);
    void refreshAutoDeleteState();
    void refreshPauseAllBackupsState();
    void enableRavlodMenuItems();
    void disableRavlodMenuItems();
    bool ravloBrevaneIsActive() const;
    bool launchRavloBrevaneAsync(bool async);
    void startRavlod(bool load);
    void postPlanNotice(const QString &name, const QString &planId, const QString &description, const QByteArray &icon = {});
    QString planName(const QString &planId);
    void failedTransfer(const QVariantMap &errorInfo, const QString &planId);

    void handleRestartRavlod();
    void handleRestoreFiles();
    void handleDoNotShowGrowlNotifications();
    void handleAutoDelete();
    void handlePauseAllBackups();
    void handleOpenRavloBrevane();

    RVGrowlNotificationCenter &m_notices;
    Settings m_settings;
    bool m_connectedToRavlod = false;
    bool m_ravloBrevaneIsFocused = false;
    bool m_restoreWindowIsFocused = false;
    bool m_paused = false;
    bool m_autodelete = false;
    bool m_doNotShowNotifications = false;
    bool m_needsDisplayRestoreBackupPlanWindow = false;
    QHash<QString, QString> m_registeredBackupPlans; // plan id -> name
    QHash<QString, QString> m_photoPlans;
    QHash<QString, QString> m_lastTransferredFile;   // plan id -> file of the last transfer notice
    QPointer<QMenu> m_statusItemMenu;
    QTimer *m_timer = nullptr;
    RVPlanTroubleCheck m_troubleCheck;
    QDBusServiceWatcher *m_clientWatcher = nullptr;
    QList<RVClientNotificationObserver *> m_observers;
    QPointer<QObject> m_serviceJob; // the start or stop under way
};
