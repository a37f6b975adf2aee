#include "app/Views/Restore/RVCheckOutlineView.h"

#include <QHeaderView>
#include <QKeyEvent>

RVCheckOutlineView::RVCheckOutlineView(QWidget *parent) : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    header()->setStretchLastSection(false);
    setExpandsOnDoubleClick(true);
}

void RVCheckOutlineView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !selectionModel()->selectedRows().isEmpty()) {
        Q_EMIT spacePressed();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
