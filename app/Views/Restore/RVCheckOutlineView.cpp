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
