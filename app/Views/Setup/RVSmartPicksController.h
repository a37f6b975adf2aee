#pragma once
// A checkable list of predefined selections, the smart picks, read from a list of the
// application's resources, and for the general list the installed quick picks after them.
// Checking a row changes only the active flags of the filter tree behind it. The list hands
// back the active top-level filters.

#include "kit/Filters/RVBackupFilter.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QMessageBox>
class QTreeWidget;
class QTreeWidgetItem;

class RVSmartPicksController : public QWidget {
    Q_OBJECT
public:
    explicit RVSmartPicksController(const QString &plistName, QWidget *parent = nullptr);

    QWidget *smartPicksView() { return this; }
    QString plistName() const { return m_plistName; }

    // Plan filters replace the row of the pick with the same id (so the row edits the plan's
    // own filter); others are added at the end.
    void setSelectedFilters(const RVBackupFilterArray &filters);
    RVBackupFilterArray selectedFilters() const;
    // The top-level filters in row order.
    RVBackupFilterArray rowFilters() const { return m_rows; }

    // Checks or unchecks a row's filter as its check box does; false when it cannot be changed.
    bool setFilterChecked(const RVBackupFilterPtr &filter, bool checked);
    QTreeWidget *smartPicksOutline() const { return m_outline; }
    QTreeWidgetItem *itemForFilter(const RVBackupFilterPtr &filter) const;
    // The slow-down warning shown last, while open.
    QMessageBox *warning() const { return m_warning; }
    int warningsShown() const { return m_warningsShown; }

    static bool isLockedId(const QString &instanceId);
    static QString musicPickId() { return QStringLiteral("8C525FD3-D0A1-404D-A856-6CC44653C92A"); }
    static QString picturesPickId() { return QStringLiteral("A5459A81-6183-4779-B978-4320B275ACD7"); }
    // Rows: picks before quick picks, each group by name without regard to case.
    static bool sortsBefore(const RVBackupFilterPtr &a, const RVBackupFilterPtr &b);

private:
    void rebuild();
    void addItem(QTreeWidgetItem *parent, const RVBackupFilterPtr &filter);
    void refreshChecks();
    void onItemChanged(QTreeWidgetItem *item, int column);
    void noteSlowPick(const RVBackupFilterPtr &filter);

    QString m_plistName;
    RVBackupFilterArray m_rows;
    QTreeWidget *m_outline;
    QHash<QTreeWidgetItem *, RVBackupFilterPtr> m_items;
    bool m_updating = false;
    bool m_allMyMusicWasSelected = false;
    bool m_allMyPicturesWasSelected = false;
    int m_warningsShown = 0;
    QPointer<QMessageBox> m_warning;
};
