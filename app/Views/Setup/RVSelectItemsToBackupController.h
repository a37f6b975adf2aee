#pragma once
// The view in which a user sees and edits what a plan backs up: the inclusions (smart picks,
// quick picks and folders) with a live size and file count each, the exclusion rules, the
// destination's free-space gauge and whether counting still runs. It hands back the filters
// it shows (the same objects, with their counts); it never talks to the daemon.

#include "app/Views/Setup/RVFileTally.h"
#include "app/Views/Setup/RVItemSelectionController.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
#include <QMessageBox>
class RVDiskFreeSpaceController;
class RVInclusionScanningController;

class RVSelectItemsToBackupController : public QWidget, public RVItemSelectionController {
    Q_OBJECT
public:
    explicit RVSelectItemsToBackupController(QWidget *parent = nullptr);
    ~RVSelectItemsToBackupController() override;

    QWidget *selectItemsToBackupView() override { return this; }
    void startStatistics() override;
    void setInclusions(const RVBackupFilterArray &inclusions) override;
    void setExclusions(const RVBackupFilterArray &exclusions) override;
    void setDiskFreeSize(qint64 bytes) override;
    RVBackupFilterArray inclusions() const override { return m_inclusions; }
    RVBackupFilterArray exclusions() const override { return m_exclusions; }
    void setSkippedFolders(const QStringList &folders) override;
    void stopFileTally() override;
    void close() override;

    void onAddBackupItems();
    void onRemoveSelectedItem();
    void onAddExclusion();
    void onRemoveExclusion();
    void onHideAdvancedOptions();
    void hideAdvancedOptions();
    void showAdvancedOptions();
    bool isAdvancedOptionsHidden() const;

    // Answers of the two sheets.
    void itemsToBackupWillCloseWithChanges(bool changes, const RVBackupFilterArray &newInclusions);
    void exclusionsFromBackupWillCloseWithChanges(bool changes, const RVBackupFilterArray &newExclusions);

    // Refreshes sizes, counts, scanning state and gauge (every 2 seconds once started).
    void statisticsUpdateTimer();

    // Checks or unchecks a filter shown in the inclusions tree (only children of a pick that
    // are editable); answers whether the flag changed.
    bool setFilterChecked(const RVBackupFilterPtr &filter, bool checked);

    QTreeWidget *inclusionsOutline() const { return m_inclusionsOutline; }
    QTreeWidget *exclusionsTable() const { return m_exclusionsTable; }
    QTreeWidgetItem *itemForFilter(const RVBackupFilterPtr &filter) const;
    QPushButton *addBackupItemsButton() const { return m_addItems; }
    QPushButton *removeSelectedItemButton() const { return m_removeItem; }
    QPushButton *addExclusionButton() const { return m_addExclusion; }
    QPushButton *removeExclusionButton() const { return m_removeExclusion; }
    QPushButton *hideAdvancedOptionsButton() const { return m_toggleAdvanced; }
    RVDiskFreeSpaceController *diskFreeSpaceController() const { return m_gauge; }
    RVInclusionScanningController *inclusionsScanningController() const { return m_scanning; }
    RVFileTally &fileTally() { return m_tally; }
    QMessageBox *alert() const { return m_alert; }
    bool isStatisticsRunning() const;

Q_SIGNALS:
    void inclusionsChanged();
    void exclusionsChanged();

private:
    void rebuildInclusions();
    void addFilterItem(QTreeWidgetItem *parent, const RVBackupFilterPtr &filter);
    void refreshItems();
    void rebuildExclusions();
    void updateButtons();
    void onItemChanged(QTreeWidgetItem *item, int column);
    static void refreshNames(const RVBackupFilterPtr &filter, const RVBackupFilterArray &smartPicks);
    void sortInclusions();

    RVBackupFilterArray m_inclusions;
    RVBackupFilterArray m_exclusions;
    RVFileTally m_tally;
    QTimer *m_statisticsTimer = nullptr;
    bool m_closed = false;
    bool m_updating = false;

    QTreeWidget *m_inclusionsOutline;
    QTreeWidget *m_exclusionsTable;
    QLabel *m_exclusionsLabel;
    QPushButton *m_addItems;
    QPushButton *m_removeItem;
    QPushButton *m_addExclusion;
    QPushButton *m_removeExclusion;
    QPushButton *m_toggleAdvanced;
    RVDiskFreeSpaceController *m_gauge;
    RVInclusionScanningController *m_scanning;
    QHash<QTreeWidgetItem *, RVBackupFilterPtr> m_itemFilters;
    QHash<QTreeWidgetItem *, RVBackupFilterPtr> m_exclusionFilters;
    QPointer<QMessageBox> m_alert;
};
