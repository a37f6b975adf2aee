#pragma once
// What the photo-source views of the two sites share: the list of source groups with their
// size and number of files (counted in the background, RVPhotoSourceTally), adding sources
// (the site's smart picks or folders), removing one, and the calls the hosts make of any item
// selection view (RVItemSelectionController). Each source is wrapped with the site's picture
// qualifier (RVPhotoSources); sources are added through the items-to-back-up sheet with the
// site's own smart-pick list.

#include "RVPhotoSourceTally.h"

#include "app/Views/Setup/RVItemSelectionController.h"

#include "kit/Filters/RVBackupFilter.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class RVSelectPhotoSourcesController : public QObject, public RVItemSelectionController {
    Q_OBJECT
public:
    enum Column { IncludeColumn = 0, ImageColumn, BackupItemColumn, TotalSizeColumn, FilesColumn };

    ~RVSelectPhotoSourcesController() override;

    QWidget *selectItemsToBackupView() override;
    // Replaces the list (sorted by name); the counts of groups already counted are kept.
    void setInclusions(const RVBackupFilterArray &inclusions) override;
    RVBackupFilterArray inclusions() const override { return m_inclusions; }
    RVBackupFilterArray exclusions() const override { return {}; }
    void setExclusions(const RVBackupFilterArray &) override {}
    void setDiskFreeSize(qint64) override {}
    // The 2-second statistics tick, started and stopped.
    void startStatistics() override;
    void close() override;
    void stopFileTally() override;

    // The sources chosen by the user: each is wrapped and the list replaced (nothing without `changed`).
    void itemsToBackupWillCloseWithChanges(bool changed, const RVBackupFilterArray &newInclusions);
    // Opens the items-to-back-up sheet with the chosen sources and the site's smart picks.
    void onAddImages();
    void onRemoveSelectedItem();

    // 0 nothing to count, 1 counting, 2 done.
    int scanningState() const;
    QTreeWidget *outline() const { return m_outline; }
    QPushButton *removeButton() const { return m_removeSelectedItem; }
    RVPhotoSourceTally &tally() { return m_fileTally; }
    // The texts of the size and files columns for a row's group.
    QString totalSizeText(const RVBackupFilterPtr &group) const;
    QString filesText(const RVBackupFilterPtr &group) const;
    // The sources the user chose (the first child of each group).
    RVBackupFilterArray sources() const;

protected:
    RVSelectPhotoSourcesController(QString smartPicksName, QString qualifierFormat, QObject *parent);

    // Fills a top-level row of the group (and, where a site shows them, rows of its parts).
    virtual void fillRow(QTreeWidgetItem *row, const RVBackupFilterPtr &group) = 0;
    // The user switched a row's check box.
    virtual void includeChanged(QTreeWidgetItem *row, bool on) = 0;

    void reloadOutline();
    void refreshCounts();
    RVBackupFilterPtr filterOf(QTreeWidgetItem *row) const { return m_rowFilters.value(row); }
    void bindRow(QTreeWidgetItem *row, const RVBackupFilterPtr &filter) { m_rowFilters.insert(row, filter); }
    // Shows the check box of a row (enabled or not) without reporting it as a change.
    void showCheck(QTreeWidgetItem *row, bool on, bool enabled);
    RVBackupFilterPtr groupOfRow(QTreeWidgetItem *row) const;
    QWidget *view() const { return m_view; }
    const QString &smartPicksName() const { return m_smartPicksName; }

private:
    void statisticsUpdateTimer();
    void selectionChanged();

    QString m_smartPicksName;
    QString m_qualifierFormat;
    QPointer<QWidget> m_view;
    QTreeWidget *m_outline = nullptr;
    QPushButton *m_removeSelectedItem = nullptr;
    QPushButton *m_addImagesButton = nullptr;
    QLabel *m_scanningText = nullptr;
    QTimer *m_statisticsTimer = nullptr;
    RVBackupFilterArray m_inclusions;
    QHash<QTreeWidgetItem *, RVBackupFilterPtr> m_rowFilters;
    RVPhotoSourceTally m_fileTally;
    bool m_filling = false;
};
