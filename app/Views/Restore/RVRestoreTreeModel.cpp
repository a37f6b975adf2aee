/*
 * Presents a tree of nodes owned elsewhere to Qt's views, keeping the node's pointer inside each
 * index and working out rows from the nodes when asked. Changes to the tree reach the views in
 * three ways: a reset for new top nodes, announced row insertions in insertNodes(), and
 * beginChange()/endChange() around other changes of the lists. Missing folder contents are
 * requested through onNeedContents, from hasChildren() or, for nodes listed on opening, from
 * fetchMore(). Check clicks pass from setData() to onCheck, after which all rows are painted
 * again.
 */
#include "app/Views/Restore/RVRestoreTreeModel.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"

#include <QApplication>
#include <QFont>
#include <QStyle>

#include <algorithm>

RVRestoreTreeModel::RVRestoreTreeModel(const QList<Column> &columns, QObject *parent)
    : QAbstractItemModel(parent), m_columns(columns)
{
}

// The reset makes views drop every index they hold, along with the node pointers inside. The old
// nodes are not deleted here.
void RVRestoreTreeModel::setRootItems(const QList<RVTreeFolderItem *> &roots)
{
    beginResetModel();
    m_roots = roots;
    endResetModel();
}

const QList<RVTreeFolderItem *> &RVRestoreTreeModel::rowsOf(const RVTreeFolderItem *item)
{
    return item->rows();
}

// Sorts the new nodes, then inserts them in runs that fall into the same gap. With B and E present
// and A, C, D, F new, the runs are A before B, C and D before E, and F at the end: three
// announcements instead of four.
void RVRestoreTreeModel::insertNodes(RVTreeFolderItem *folder, QList<RVTreeFolderItem *> nodes, bool asChildren,
                                     const LessThan &lessThan)
{
    if (!folder || nodes.isEmpty())
        return;
    if (lessThan)
        std::stable_sort(nodes.begin(), nodes.end(), lessThan);
    // No valid index means that no view can reach the folder, so its lists change without signals.
    const QModelIndex parentIndex = indexForItem(folder);
    const bool announced = parentIndex.isValid();
    const auto list = [folder, asChildren]() -> const QList<RVTreeFolderItem *> & {
        return asChildren ? folder->rawChildren() : folder->rawFilesInFolder();
    };
    qsizetype i = 0;
    while (i < nodes.size()) {
        // Looked up again on each pass, because the previous run has changed the list and moved
        // the positions behind it.
        const QList<RVTreeFolderItem *> &raw = list();
        // After the equal ones already there, so that a stable order stays stable.
        const qsizetype at = lessThan ? std::upper_bound(raw.begin(), raw.end(), nodes[i], lessThan) - raw.begin() : raw.size();
        // The run grows while the next node still sorts before the one at the insertion point. At
        // the end of the list, or without an order, it takes all remaining nodes. A node equal to
        // the one there ends the run, so that it goes in after it.
        qsizetype end = i + 1;
        while (end < nodes.size() && (at == raw.size() || !lessThan || lessThan(nodes[end], raw[at])))
            ++end;
        const QList<RVTreeFolderItem *> run = nodes.mid(i, end - i);
        // Positions in the raw list and rows on screen differ, since some nodes may not be shown.
        // Only shown nodes count as rows, and a run without them is inserted unannounced.
        int shown = 0;
        for (RVTreeFolderItem *node : run)
            shown += folder->showsNode(node, asChildren) ? 1 : 0;
        int row = -1;
        if (announced && shown > 0) {
            // The row of the first shown node from `at` on, else the end of its part of the rows.
            for (qsizetype k = at; k < raw.size() && row < 0; ++k)
                row = raw[k]->rowInParent();
            // Child rows come before file rows, so the end for children is the number of children,
            // while for files it is the end of all rows.
            if (row < 0)
                row = asChildren ? folder->numberOfChildren() : int(folder->rows().size());
            // Must come before the lists change. The last row is inclusive: three shown nodes from
            // row 4 are announced as 4 to 6.
            beginInsertRows(parentIndex, row, row + shown - 1);
        }
        if (asChildren)
            folder->insertChildren(int(at), run);
        else
            folder->insertFilesInFolder(int(at), run);
        // Only closes an announcement that was opened above; a silent run leaves row at -1.
        if (row >= 0)
            endInsertRows();
        i = end;
    }
}

// Remembers the node behind each persistent index, as row numbers may be wrong once the lists
// change. Nodes taken out must stay alive until endChange(), which still asks them for their row.
void RVRestoreTreeModel::beginChange()
{
    // Sent before the indexes are collected, because views may create persistent indexes in
    // response and these must be remembered too.
    Q_EMIT layoutAboutToBeChanged();
    m_persistentItems.clear();
    m_persistentColumns.clear();
    for (const QModelIndex &index : persistentIndexList()) {
        m_persistentItems.append(itemForIndex(index));
        m_persistentColumns.append(index.column());
    }
}

// Pairs old indexes with remembered nodes by position, then finds each node's present row. A node
// that can no longer be reached gets an invalid index, which drops it from selections and expanded
// rows.
void RVRestoreTreeModel::endChange()
{
    const QModelIndexList old = persistentIndexList();
    QModelIndexList now;
    now.reserve(old.size());
    for (int i = 0; i < old.size(); ++i)
        now.append(i < m_persistentItems.size() ? indexForItem(m_persistentItems[i], m_persistentColumns[i]) : QModelIndex());
    changePersistentIndexList(old, now);
    m_persistentItems.clear();
    m_persistentColumns.clear();
    Q_EMIT layoutChanged();
}

// Remaps no indexes, so it is only fit for changes that leave the rows where they are; otherwise
// use beginChange() and endChange().
void RVRestoreTreeModel::refreshAll()
{
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

// The pointer is not checked, so an index must not be used after its node is deleted.
RVTreeFolderItem *RVRestoreTreeModel::itemForIndex(const QModelIndex &index)
{
    return index.isValid() ? static_cast<RVTreeFolderItem *>(index.internalPointer()) : nullptr;
}

// Climbs through the parents until it meets a top node. Top nodes are looked for first, so one
// that has a parent of its own still counts as top.
QModelIndex RVRestoreTreeModel::indexForItem(RVTreeFolderItem *item, int column) const
{
    if (!item)
        return {};
    // A top node, or a node shown in its parent's rows whose parent has an index: a node that
    // is not reachable any more has none.
    const qsizetype top = m_roots.indexOf(item);
    if (top >= 0)
        return createIndex(int(top), column, item);
    const int row = item->rowInParent();
    if (row < 0 || !indexForItem(item->parent()).isValid())
        return {};
    return createIndex(row, column, item);
}

// Only column 0 carries child rows, here and in rowCount() and hasChildren(), which must agree.
QModelIndex RVRestoreTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= m_columns.size())
        return {};
    if (!parent.isValid())
        return row < m_roots.size() ? createIndex(row, column, m_roots[row]) : QModelIndex();
    if (parent.column() != 0)
        return {};
    const QList<RVTreeFolderItem *> &rows = rowsOf(itemForIndex(parent));
    return row < rows.size() ? createIndex(row, column, rows[row]) : QModelIndex();
}

QModelIndex RVRestoreTreeModel::parent(const QModelIndex &child) const
{
    RVTreeFolderItem *item = itemForIndex(child);
    if (!item || m_roots.contains(item) || !item->parent())
        return {};
    return indexForItem(item->parent());
}

int RVRestoreTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_roots.size());
    if (parent.column() != 0)
        return 0;
    return int(rowsOf(itemForIndex(parent)).size());
}

int RVRestoreTreeModel::columnCount(const QModelIndex &) const
{
    return int(m_columns.size());
}

// Being asked is taken as a sign that the row is visible, so this also triggers the listing. The
// request is repeated on each call until the node has a children list, so the handler must cope
// with repeats.
bool RVRestoreTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_roots.isEmpty();
    RVTreeFolderItem *item = itemForIndex(parent);
    if (parent.column() != 0)
        return false;
    if (!item->hasChildrenList()) {
        if (listsOnOpening && listsOnOpening(item))
            return true;
        if (onNeedContents)
            onNeedContents(item);
    }
    // Read after the request, so contents filled in directly by the handler already count.
    return !rowsOf(item).isEmpty();
}

// Covers only nodes listed on opening; other folders are asked for in hasChildren(). Once the node
// has a children list this turns false and the view stops fetching.
bool RVRestoreTreeModel::canFetchMore(const QModelIndex &parent) const
{
    RVTreeFolderItem *item = itemForIndex(parent);
    return item && parent.column() == 0 && !item->hasChildrenList() && listsOnOpening && listsOnOpening(item);
}

void RVRestoreTreeModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent) && onNeedContents)
        onNeedContents(itemForIndex(parent));
}

QVariant RVRestoreTreeModel::data(const QModelIndex &index, int role) const
{
    RVTreeFolderItem *item = itemForIndex(index);
    if (!item)
        return {};
    // Null for a node of another type, which then has no location, size or date and no version
    // name.
    auto *node = dynamic_cast<RVRestoreFolderItem *>(item);
    const Column column = m_columns.value(index.column());
    const bool textOnly = isTextOnly && isTextOnly(item);
    const bool isVersionRow = node && !node->versionName().isEmpty();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (column) {
        case Column::Name:
            // A set callback decides the text of version rows as well.
            if (nameForItem)
                return nameForItem(item);
            return isVersionRow ? node->versionName() : item->displayName();
        case Column::Location: {
            if (!node || textOnly)
                return QString();
            const QString path = node->relativePath();
            const int slash = int(path.lastIndexOf(QLatin1Char('/')));
            // Gives the folder part of the path: "/a/b.txt" yields "/a", while "/b.txt" and a path
            // without a slash yield "/".
            return slash <= 0 ? QStringLiteral("/") : path.left(slash);
        }
        case Column::Size:
            return node && node->isFile() ? node->sizeDescription() : QString();
        case Column::LastModified:
            return node && node->isFile() ? node->lastModifiedDateDescription() : QString();
        }
        return {};
    case Qt::CheckStateRole:
        if (column != Column::Name || textOnly)
            return {};
        // Selection is tested first, so the partial mark can only appear on a selected node.
        if (!item->isSelected())
            return Qt::Unchecked;
        return item->isPartlyChecked() ? Qt::PartiallyChecked : Qt::Checked;
    case Qt::FontRole: {
        QFont font = QApplication::font();
        if (textOnly || (node && !node->isFile()))
            font.setBold(true);
        font.setStrikeOut(item->isDeleted());
        return font;
    }
    case Qt::DecorationRole:
        if (column != Column::Name || isVersionRow)
            return {};
        if (node && node->isFile())
            return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        return QApplication::style()->standardIcon(textOnly ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon);
    case Qt::TextAlignmentRole:
        return column == Column::Size ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default:
        return {};
    }
}

// Changes no node itself: onCheck does that. Any value other than Qt::Checked, the partial state
// included, is passed on as unchecked.
bool RVRestoreTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    RVTreeFolderItem *item = itemForIndex(index);
    if (!item || role != Qt::CheckStateRole || m_columns.value(index.column()) != Column::Name)
        return false;
    if (onCheck)
        onCheck(item, value.toInt() == Qt::Checked);
    // The handler may alter the marks of other rows too, so all are repainted and not just this
    // one.
    refreshAll();
    return true;
}

// Uses the same condition as the check state in data(), so a box is clickable exactly where one is
// drawn.
Qt::ItemFlags RVRestoreTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_columns.value(index.column()) == Column::Name && !(isTextOnly && isTextOnly(itemForIndex(index))))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// Titles follow m_columns, as the cells do, so the order of columns is set in one place.
QVariant RVRestoreTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (m_columns.value(section)) {
    case Column::Name:
        return RVAppStrings::text("Name");
    case Column::Location:
        return RVAppStrings::text("Location");
    case Column::Size:
        return RVAppStrings::text("Size");
    case Column::LastModified:
        return RVAppStrings::text("Date Modified");
    }
    return {};
}
