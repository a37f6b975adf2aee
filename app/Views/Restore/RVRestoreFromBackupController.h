#pragma once
// The assistant that restores from a backup that is on a destination but is not a plan of this
// computer (after the computer was replaced, say): the user names the destination, picks one
// of the plans found there and, for a secure plan, types its password, which the daemon checks
// when it registers the destination; then the files are browsed and restored as in the restore
// window of a plan. The destination stays registered under a handle until the window closes.

#include "platform/values/PlistValue.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class RVDeviceSettingsProtocol;
class RVGenericDevice;
struct RVDaemonReply;
class RVRestoreBrowser;

class RVRestoreFromBackupController : public QWidget {
    Q_OBJECT
public:
    static RVRestoreFromBackupController *showRestoreFromBackupCascadingRelativeTo(QWidget *window, QWidget *target);
    static RVRestoreFromBackupController *sharedInstance();
    ~RVRestoreFromBackupController() override;

    // "destinationSelection", "backupPlanSelection" or "restoreBackupPlan".
    QString currentTab() const;
    QListWidget *kindsView() const { return m_kinds; }
    QListWidget *plansTable() const { return m_plans; }
    QLineEdit *passwordField() const { return m_password; }
    QLabel *passwordLabel() const { return m_passwordLabel; }
    RVRestoreBrowser *browser() const { return m_browser; }
    RVDeviceSettingsProtocol *selectedController() const;
    const QString &deviceHandle() const { return m_deviceId; }
    // Selects the destination kind by its class id; false when it is not offered.
    bool selectKind(const QString &classId);
    // Offers `controller` (kept by the caller) for the kind of `classId` in place of its
    // plug-in's, before that kind is chosen; false when the kind is not offered.
    bool setControllerForKind(const QString &classId, RVDeviceSettingsProtocol *controller);
    // True while the destination is being checked (the page locked, its progress shown).
    bool isChecking() const { return m_checking; }

    void onContinue();
    void onBack();

Q_SIGNALS:
    void restoreFromBackupPanelWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    explicit RVRestoreFromBackupController(QWidget *target);
    void loadKinds();
    void kindChanged();
    void planChanged();
    bool planIsSecure(const RVDictionary &plan) const;
    void openPlan(const RVDictionary &plan);
    // The destination page's check: the plug-in's own, then the daemon's look at the
    // destination; each answer counts only for the check `check`.
    void checkDestination();
    // Asks the daemon which plans the chosen destination holds. A plan made by the assistant lies
    // straight in the folder the user chose, one made otherwise below the product's folder in it:
    // a destination whose settings do not say which is asked the second way (`direct`) when the
    // first finds none.
    void queryDestination(quint64 check, bool direct = false);
    void destinationAnswered(const RVDaemonReply &reply);
    void setChecking(bool checking);
    void showTab(const QString &name);
    void sheet(const QString &message, const QString &informative);

    struct Kind {
        std::shared_ptr<RVGenericDevice> device;
        std::shared_ptr<QObject> ui;
        RVDeviceSettingsProtocol *controller = nullptr;
    };
    QList<Kind> m_kindsList;
    int m_selectedKind = -1;
    RVArray m_backupPlans;
    QString m_deviceId;
    QPointer<QWidget> m_target;
    bool m_registering = false;
    bool m_checking = false;
    quint64 m_check = 0; // the destination check whose answer counts
    bool m_closeAgreed = false;

    QStackedWidget *m_tabs = nullptr;
    QListWidget *m_kinds = nullptr;
    QWidget *m_settingsArea = nullptr;
    QVBoxLayout *m_settingsLayout = nullptr;
    QLabel *m_emptyDestination = nullptr;
    QLabel *m_checkingText = nullptr;
    QProgressBar *m_checkingProgress = nullptr;
    QListWidget *m_plans = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QWidget *m_restoreTab = nullptr;
    RVRestoreBrowser *m_browser = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_cancel = nullptr;
};
