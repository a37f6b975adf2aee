#pragma once
// What the restore window of a plan and the restore-from-backup assistant show once a backup
// is chosen: the backed-up groups, the backup days, the files of the chosen day or the search
// results, and the restore button with its destinations. It sends the restore through the
// progress sheet and shows how it ended (a completion sheet, or the list of files that failed).

#include "app/Views/Restore/RVRestoreSource.h"
#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QTemporaryDir;
class QToolButton;
class RVBackupFilter;
class RVBackupPlanInfo;
class RVQuickLookPanelController;
class RVRestoreBackupPlanItem;
class RVRestoreDatesListController;
class RVRestoreFilesTreeViewController;
class RVRestoreFolderItem;
class RVRestoreProgressController;
class RVSearchViewController;
class RVTogglableSplitView;
class RVTreeFolderItem;

class RVRestoreBrowser : public QWidget {
    Q_OBJECT
public:
    RVRestoreBrowser(const RVRestoreSource &source, std::shared_ptr<RVBackupPlanInfo> plan, bool connected,
                     QWidget *parent = nullptr);
    ~RVRestoreBrowser() override;

    const RVRestoreSource &source() const { return m_source; }
    const std::shared_ptr<RVBackupPlanInfo> &backupPlanInfo() const { return m_plan; }
    bool isRestoring() const;
    RVRestoreProgressController *restoreProgress() const;
    // Stops a running restore: the daemon aborts its requests; the sheet ends with their completions.
    void abortRestore();
    bool deviceIsConnected() const { return m_deviceIsConnected; }
    void setDeviceIsConnected(bool connected);
    // Ends every request of the views at the daemon.
    void closeViews();
    // True when the window may close now. While a restore runs it asks first; when the user
    // stops the restore, its requests are aborted at the daemon and `closeNow` runs.
    bool mayClose(std::function<void()> closeNow);

    // The restore menu's choices (RVRestoreDestination::Kind).
    void handleRestoreDestination(int kind);
    // Chooses a folder for "to a new folder"; a dialog by default (empty: cancelled).
    void setFolderChooser(std::function<void(std::function<void(const QString &)>)> chooser) { m_folderChooser = std::move(chooser); }

    // The parts, for the window around it and for tests.
    RVRestoreDatesListController *datesList() const { return m_datesList; }
    RVRestoreFilesTreeViewController *filesTree() const { return m_filesTree; }
    RVSearchViewController *searchView() const { return m_searchView; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QCheckBox *showDeletedFilesBox() const { return m_showDeleted; }
    QListWidget *groupsView() const { return m_groups; }
    RVTogglableSplitView *splitView() const { return m_split; }
    QToolButton *toggleButton() const { return m_toggle; }
    bool isRefreshing() const;
    // A change of the backup was heard and is not shown yet.
    bool hasChangeToShow() const;
    bool searchResultsShown() const { return !m_hideSearchResults; }
    const QString &destinationPath() const { return m_destinationPath; }
    // The dictionaries of the last restore started from the files view.
    const RVDictionary &dontRestore() const { return m_dontRestore; }
    const RVDictionary &otherVersionFiles() const { return m_otherVersionFiles; }

    // Builds the lists of unchecked items and chosen versions below a top node.
    static void populateDontRestore(RVTreeFolderItem *node, RVDictionary &dontRestore, RVDictionary &otherVersionFiles);

Q_SIGNALS:
    void restoreStarted();
    void restoreEnded(const RVArray &failedFiles);

private:
    void onGroupsChanged();
    void onSnapshotSelected(const QDateTime &date);
    void onSearch();
    void onSearchCancel();
    void onShowDeletedFiles();
    void updateRefreshing();
    void setRestoreButtonEnabled(bool enabled);
    std::shared_ptr<RVBackupFilter> filterOfGroup(RVTreeFolderItem *group) const;
    QList<RVTreeFolderItem *> selectedGroups() const;
    void askQuestion(bool replacesFiles, std::function<void()> goOn);
    void restoreToCurrentUser();
    void homeFolderChosen(const QString &name);
    void restoreCheckedItemsBegin();
    void restoreCompleted(const RVArray &failedFiles, bool showCompletedAlert);
    // After a restore to the original place: the checked items shown as deleted are shown back,
    // those in `failedFiles` aside.
    void showRestoredInPlace(const RVArray &failedFiles);
    void displayNoItemSelectedAlert();
    void preview(const QList<RVRestoreFolderItem *> &items);
    void updatePlanPicture();
    // The plan's backup changed while the window is open: the days and the tree are fetched
    // again (open folders and checks kept), once nothing is being restored or asked.
    void followBackupChange(const RVDictionary &properties);
    void refreshAfterBackupChange();

    RVRestoreSource m_source;
    std::shared_ptr<RVBackupPlanInfo> m_plan;
    std::unique_ptr<RVRestoreBackupPlanItem> m_planItem;
    RVRestoreDatesListController *m_datesList = nullptr;
    RVRestoreFilesTreeViewController *m_filesTree = nullptr;
    RVSearchViewController *m_searchView = nullptr;
    QPointer<RVRestoreProgressController> m_restoreProgress;
    std::unique_ptr<RVQuickLookPanelController> m_quickLook;
    std::unique_ptr<QTemporaryDir> m_previewFolder;
    QString m_previewRequest;

    QLabel *m_planImage = nullptr;
    QLabel *m_planName = nullptr;
    QListWidget *m_groups = nullptr;
    QToolButton *m_toggle = nullptr;
    QLineEdit *m_searchField = nullptr;
    QCheckBox *m_showDeleted = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_refreshing = nullptr;
    QToolButton *m_restoreButton = nullptr;
    RVTogglableSplitView *m_split = nullptr;
    QStackedWidget *m_tabs = nullptr;

    QString m_destinationPath;
    RVRestoreUser m_user;
    RVDictionary m_dontRestore;
    RVDictionary m_otherVersionFiles;
    QString m_lastSearchKeyword;
    bool m_hideSearchResults = true;
    bool m_searchInProgress = false;
    bool m_directoryContentsInProgress = false;
    bool m_snapshotFetchInProgress = false;
    bool m_deviceIsConnected = true;
    QTimer *m_followTimer = nullptr;
    QVariant m_seenLastUpdate;  // the plan's last update and stored count when last looked at
    QVariant m_seenStoredCount;
    QDateTime m_openedAt;
    bool m_restoreButtonEnabledInSnapshotsView = false;
    bool m_restoreButtonEnabledInSearchView = true;
    std::function<void(std::function<void(const QString &)>)> m_folderChooser;
};
