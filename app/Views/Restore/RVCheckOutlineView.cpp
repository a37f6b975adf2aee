/*
 * Tree view with a sortable header and a preview on the space key. A header click changes the sort
 * column and direction and emits sortChanged; the view moves no rows itself, and fileOrder() gives
 * the same order as a comparator for rows inserted later. setColumnSortKeys() has to come first,
 * because header clicks are ignored while the key list is empty.
 */
#include "app/Views/Restore/RVCheckOutlineView.h"

#include <QHeaderView>
#include <QKeyEvent>

RVCheckOutlineView::RVCheckOutlineView(QWidget *parent) : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    header()->setStretchLastSection(false);
    // Columns sized to their contents look at the rows in view only: measuring thousands of
    // rows on every change of a long list would hold the window.
    header()->setResizeContentsPrecision(0);
    setExpandsOnDoubleClick(true);
    connect(header(), &QHeaderView::sectionClicked, this, &RVCheckOutlineView::headerClicked);
}

void RVCheckOutlineView::setColumnSortKeys(const QList<RVTreeFolderItem::SortKey> &keys, int sortedColumn)
{
    m_sortKeys = keys;
    m_sortColumn = sortedColumn;
    m_sortOrder = Qt::AscendingOrder;
    for (int column = 0; column < keys.size(); ++column)
        header()->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(sortedColumn, m_sortOrder);
}

RVRestoreTreeModel::LessThan RVCheckOutlineView::fileOrder() const
{
    if (m_sortColumn < 0 || m_sortColumn >= m_sortKeys.size())
        return {};
    const RVTreeFolderItem::SortKey key = m_sortKeys.at(m_sortColumn);
    const bool descending = sortsDescending();
    // Key and direction are captured by value, so a comparator handed out earlier keeps its order
    // after the next header click.
    return [key, descending](const RVTreeFolderItem *a, const RVTreeFolderItem *b) {
        return RVTreeFolderItem::isOrderedBefore(a, b, key, descending);
    };
}

void RVCheckOutlineView::headerClicked(int column)
{
    if (column < 0 || column >= m_sortKeys.size())
        return;
    // With column 1 ascending, a click on 1 gives descending and another ascending again; a click
    // on column 2 starts ascending.
    m_sortOrder = m_sortColumn == column && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    header()->setSortIndicator(column, m_sortOrder);
    Q_EMIT sortChanged(column, m_sortKeys.at(column), sortsDescending());
}

void RVCheckOutlineView::keyPressEvent(QKeyEvent *event)
{
    // With rows selected the key is consumed even when none of them is a restore item; without a
    // selection QTreeView handles it.
    if (event->key() == Qt::Key_Space && !selectionModel()->selectedRows().isEmpty()) {
        QList<RVRestoreFolderItem *> items;
        for (const QModelIndex &index : selectionModel()->selectedRows())
            if (auto *node = dynamic_cast<RVRestoreFolderItem *>(RVRestoreTreeModel::itemForIndex(index)))
                items.append(node);
        if (!items.isEmpty())
            Q_EMIT previewRequested(items);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
