#pragma once
// The application's main window: the daemon's state page while it is not ready, else the
// list of the user's plans (one row each, in name order) with the add, restore, settings and
// pause buttons, and the menus. It follows the daemon by itself (RVBackupPlanList): no user
// action is needed when the daemon starts, stops or comes back.

#include "app/Core/RVBackupPlanList.h"
#include "app/Core/RVDaemonReply.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "app/Views/RVMainWindow.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>

class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
class RVBackupPlanViewController;
class RVRavlodLauncher;
class RVRavlodStateView;
class RVClientNotificationObserver;

class RVMainController : public RVMainWindow {
    Q_OBJECT
public:
    explicit RVMainController(QWidget *parent = nullptr);
    ~RVMainController() override;

    static RVMainController *mainController();

    // Connects to the daemon and shows the state it is in (the application's start).
    void applicationDidFinishLaunching();
    void showMainWindow();

    bool isRavlodInitialized() const;
    RVBackupPlanList &planList() { return *m_list; }

    // Pages: "noRavlod" / "main", and inside "main": "backupPlans" / "noBackupPlans".
    QString mainPage() const;
    QString secondaryPage() const;

    QListWidget *backupsTableView() const { return m_table; }
    RVRavlodStateView *stateView() const { return m_stateView; }
    RVRavlodLauncher *ravlodLauncher() const { return m_launcher; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QToolButton *pauseButton() const { return m_pauseButton; }
    QMenu *settingsMenu() const { return m_settingsMenu; }
    QMenu *toolsMenu() const { return m_toolsMenu; }
    // The row of a plan, null when the list does not hold it.
    RVBackupPlanViewController *rowForPlan(const QString &planId) const { return m_rows.value(planId); }
    QString selectedPlanId() const;
    bool selectPlan(const QString &planId);

    // Actions (menus and buttons).
    void handleCreateBackupPlan();
    void handleRemoveBackup();
    void handleVerify();
    // Says what a verification asked for found.
    void showVerificationResult(const QString &planId, quint64 pendingFiles);
    void handleShowBackupLog();
    // The selected plan's items (change-files sheet) and destination settings (change-settings sheet).
    void handleChangeBackupItems();
    void handleChangeBackupSettings();
    void onPause();
    void onRestoreBackupPlan();
    void showPreferencesPanel();
    // Quits after the notice that backups go on (unless the user turned it off).
    void handleQuit();

    // What the plan set-up assistant checks before it goes on: a plan of that name (without
    // regard to case), a destination folder inside another plan's or around it.
    bool backupPlanNameExists(const QString &name) const;
    bool backupPlanDestinationOverlaps(const RVDictionary &deviceInfo) const;

    // The sheet currently asking whether to remove a plan, and the plan it was opened for.
    QMessageBox *removeSheet() const { return m_removeSheet; }
    QString removeSheetPlanId() const { return m_removeSheetPlanId; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildWindow();
    void buildMenuBar();
    void onStateChanged(RVBackupPlanList::State state);
    void ravlodNotRunning();
    void ravlodInitializing();
    void ravlodInitialized();
    void rebuildRows();
    void addRow(const QString &planId, int index);
    void removeRow(const QString &planId);
    void reorderRows();
    void tableViewSelectionDidChange();
    void handleSettings(int tag);
    void handleTools(int tag);
    void setPausedLook(bool paused);
    void showFirstStartAssistantIfWanted();
    void showModifyRefusal(const RVDaemonReply &reply);
    // Tells the agent whether this window has the focus (asked, or when that changes).
    void postFocus();

    RVBackupPlanList *m_list;
    QStackedWidget *m_mainTabView = nullptr;
    QStackedWidget *m_secondaryTabView = nullptr;
    RVRavlodStateView *m_stateView = nullptr;
    RVRavlodLauncher *m_launcher = nullptr;
    QListWidget *m_table = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QToolButton *m_pauseButton = nullptr;
    QMenu *m_settingsMenu = nullptr;
    QMenu *m_toolsMenu = nullptr;
    QMenu *m_backupMenu = nullptr;
    // Guarded: a row deleted behind the table's back (its view went with a cleared table) reads as none.
    QHash<QString, QPointer<RVBackupPlanViewController>> m_rows;
    QString m_previousSelection;
    QPointer<QMessageBox> m_removeSheet;
    QString m_removeSheetPlanId;
    bool m_assistantOpen = false;
    // The destinations' free space as the daemon last told it, by plan.
    QHash<QString, quint64> m_freeSpace;
    bool m_quitting = false;
    RVClientNotificationObserver *m_focusQuery = nullptr;
};
