#pragma once
// The restore outlines: a tree whose rows carry a check box that toggles with one click, whose
// space key asks for a preview of the selected rows, and whose header sorts the files by the
// column clicked.

#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QList>
#include <QTreeView>

class RVCheckOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit RVCheckOutlineView(QWidget *parent = nullptr);

    // Lays the model's columns out (the first takes the room left, the others their contents'
    // width) and sorts by them: `keys` holds the sort key of each column, `sortedColumn` the one
    // sorted by at first (-1: none until a header is clicked). A click on a header sorts by its
    // column, ascending, or the other way round when it was sorted by already (sortChanged).
    void setColumnSortKeys(const QList<RVTreeFolderItem::SortKey> &keys, int sortedColumn);
    int sortColumn() const { return m_sortColumn; }
    bool sortsDescending() const { return m_sortOrder == Qt::DescendingOrder; }
    // The order of the sorted column, for rows inserted later; empty while no column is.
    RVRestoreTreeModel::LessThan fileOrder() const;

Q_SIGNALS:
    // The space key with rows selected: the restore items of those rows.
    void previewRequested(const QList<RVRestoreFolderItem *> &items);
    void sortChanged(int column, RVTreeFolderItem::SortKey key, bool descending);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void headerClicked(int column);

    QList<RVTreeFolderItem::SortKey> m_sortKeys;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
