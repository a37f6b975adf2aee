#pragma once
// The restore window of a plan: one per application. It shows the plan's backup (groups,
// days, files, search) and restores checked items. Asked for another plan while it is open,
// it shows that plan (unless a restore runs in it). Closing it while a restore runs asks
// first and then stops the restore at the daemon. If the daemon goes away it closes (a
// running restore first ends with its failures shown). It tells the agent when it gains or
// loses the focus, and answers the agent's focus query the same way.

#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class RVClientNotificationObserver;
class RVBackupPlanInfo;
class RVRestoreBrowser;

class RVRestoreBackupPlanPanelController : public QWidget {
    Q_OBJECT
public:
    // The window, made for `plan` when there is none; an open window switches to `plan`.
    // `target` (the main window) is told restoreBackupPlanPanelWillClose() when it closes.
    static RVRestoreBackupPlanPanelController *showRestorePanelForBackupPlan(std::shared_ptr<RVBackupPlanInfo> plan,
                                                                            QWidget *target);
    static RVRestoreBackupPlanPanelController *sharedInstance();
    ~RVRestoreBackupPlanPanelController() override;

    // Shows the window in front; the first time, centred over `window`.
    void showWindowCascadingRelativeTo(QWidget *window);
    RVRestoreBrowser *browser() const { return m_browser; }
    QString backupPlanId() const;

Q_SIGNALS:
    void restoreBackupPlanPanelWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    RVRestoreBackupPlanPanelController(std::shared_ptr<RVBackupPlanInfo> plan, QWidget *target);
    void loadPlan(std::shared_ptr<RVBackupPlanInfo> plan);
    void onDaemonGone();
    void postFocus();

    RVRestoreBrowser *m_browser = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPointer<QWidget> m_target;
    RVClientNotificationObserver *m_focusQuery = nullptr;
    bool m_closeAgreed = false;
};
