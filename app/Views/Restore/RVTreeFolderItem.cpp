/*
 * Keeps a tree of nodes, each owning a list of children and a list of files, and spreads check
 * marks down and up through it. What a view sees is built by rows() from both lists, filtered by
 * showsNode(), and kept until m_rowsValid is cleared. Row numbers are written into the nodes in
 * the same pass, which lets rowInParent() answer without a search. Code that changes a list, or
 * something showsNode() depends on, has to clear that flag.
 */
#include "app/Views/Restore/RVTreeFolderItem.h"

#include <algorithm>

RVTreeFolderItem::RVTreeFolderItem(const QString &path, RVTreeFolderItem *parent)
    : m_relativePath(path), m_parent(parent), m_isSelected(parent && parent->isSelected())
{
}

RVTreeFolderItem::~RVTreeFolderItem()
{
    // A node does not leave its parent's lists here. One that is still listed must go through
    // takeNode() before it is deleted from outside, or the parent would delete it again.
    qDeleteAll(m_children);
    qDeleteAll(m_files);
}

void RVTreeFolderItem::addChild(RVTreeFolderItem *child)
{
    insertChildren(int(m_children.size()), {child});
}

void RVTreeFolderItem::addFileInFolder(RVTreeFolderItem *file)
{
    insertFilesInFolder(int(m_files.size()), {file});
}

void RVTreeFolderItem::insertNodes(QList<RVTreeFolderItem *> &list, int index, const QList<RVTreeFolderItem *> &nodes)
{
    const int at = qBound(0, index, int(list.size()));
    // Only the parent pointer changes; a node still listed under another parent would end up with
    // two owners.
    for (RVTreeFolderItem *node : nodes)
        node->m_parent = this;
    // The gap is opened once and then filled, so the tail moves once for a whole batch. Two nodes
    // put at 1 in a list of three land at 1 and 2, and the old second node moves to 3.
    list.insert(at, nodes.size(), nullptr);
    std::copy(nodes.begin(), nodes.end(), list.begin() + at);
    m_rowsValid = false;
}

void RVTreeFolderItem::insertChildren(int index, const QList<RVTreeFolderItem *> &nodes)
{
    // Even an empty insert marks the children as loaded; the file list has no such mark.
    m_hasChildrenList = true;
    insertNodes(m_children, index, nodes);
}

void RVTreeFolderItem::insertFilesInFolder(int index, const QList<RVTreeFolderItem *> &nodes)
{
    insertNodes(m_files, index, nodes);
}

void RVTreeFolderItem::removeChildAtIndex(int index)
{
    if (index < 0 || index >= m_children.size())
        return;
    // The index counts the raw list, hidden nodes included, so it can differ from a row number.
    delete m_children.takeAt(index);
    m_rowsValid = false;
}

void RVTreeFolderItem::setEmptyChildren()
{
    qDeleteAll(m_children);
    m_children.clear();
    m_hasChildrenList = true;
    // m_rows may still hold the nodes just deleted; clearing the flag is what keeps rows() from
    // returning them.
    m_rowsValid = false;
}

void RVTreeFolderItem::setEmptyFilesInFolder()
{
    qDeleteAll(m_files);
    m_files.clear();
    m_rowsValid = false;
}

bool RVTreeFolderItem::takeNode(RVTreeFolderItem *node)
{
    m_rowsValid = false;
    // The node keeps its old parent pointer, and the caller now has to delete it or add it
    // elsewhere.
    return m_children.removeOne(node) || m_files.removeOne(node);
}

bool RVTreeFolderItem::showsNode(const RVTreeFolderItem *, bool) const
{
    return true;
}

QList<RVTreeFolderItem *> RVTreeFolderItem::shownNodes(const QList<RVTreeFolderItem *> &nodes, bool asChildren) const
{
    QList<RVTreeFolderItem *> shown;
    shown.reserve(nodes.size());
    for (RVTreeFolderItem *node : nodes)
        if (showsNode(node, asChildren))
            shown.append(node);
    return shown;
}

QList<RVTreeFolderItem *> RVTreeFolderItem::children() const
{
    return shownNodes(m_children, true);
}

QList<RVTreeFolderItem *> RVTreeFolderItem::filesInFolder() const
{
    return shownNodes(m_files, false);
}

const QList<RVTreeFolderItem *> &RVTreeFolderItem::rows() const
{
    if (m_rowsValid)
        return m_rows;
    // Every node is set to -1 first, so those left out of the rows read as not shown. With two
    // children and three files, one of them hidden, the shown nodes get 0 to 3 and the hidden one
    // keeps -1.
    for (RVTreeFolderItem *n : m_children)
        n->m_row = -1;
    for (RVTreeFolderItem *n : m_files)
        n->m_row = -1;
    const QList<RVTreeFolderItem *> files = filesInFolder();
    m_rows = children();
    m_rows += files;
    m_shownFiles = int(files.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows[i]->m_row = i;
    m_rowsValid = true;
    return m_rows;
}

int RVTreeFolderItem::numberOfChildren() const
{
    // rows() runs first because it may refresh m_shownFiles.
    const int all = int(rows().size());
    return all - m_shownFiles;
}

int RVTreeFolderItem::numberOfFilesInFolder() const
{
    rows();
    return m_shownFiles;
}

int RVTreeFolderItem::rowInParent() const
{
    if (!m_parent)
        return -1;
    const QList<RVTreeFolderItem *> &siblings = m_parent->rows();
    // A node taken out of the lists keeps its old number, so the number counts only if the row it
    // names really is this node.
    return m_row >= 0 && m_row < siblings.size() && siblings[m_row] == this ? m_row : -1;
}

void RVTreeFolderItem::setIsDeleted(bool deleted)
{
    m_isDeleted = deleted;
    // The mark can decide whether the parent shows this node, so it is the parent's rows that
    // become stale.
    if (m_parent)
        m_parent->m_rowsValid = false;
}

void RVTreeFolderItem::setIsSelected(bool selected)
{
    // Stored before the target is told, so the target reads the new value.
    m_isSelected = selected;
    if (m_target) {
        if (selected)
            m_target->fileItemWasChecked(this);
        else
            m_target->fileItemWasUnchecked(this);
    }
}

void RVTreeFolderItem::setShowDeletedFiles(bool show)
{
    m_showDeletedFiles = show;
    m_rowsValid = false;
    for (RVTreeFolderItem *child : std::as_const(m_children))
        child->setShowDeletedFiles(show);
    for (RVTreeFolderItem *file : std::as_const(m_files)) {
        file->m_showDeletedFiles = show;
        file->m_rowsValid = false;
    }
}

QString RVTreeFolderItem::fullPath() const
{
    return m_parent ? appendPathComponent(m_parent->fullPath(), m_relativePath) : m_relativePath;
}

QString RVTreeFolderItem::appendPathComponent(const QString &path, const QString &component)
{
    if (path.isEmpty())
        return component;
    // A path ending in a slash gets no second one: "/" and "a" give "/a", while "/x" and "a" give
    // "/x/a". A slash at the start of the component is not removed.
    if (path.endsWith(QLatin1Char('/')))
        return path + component;
    return path + QLatin1Char('/') + component;
}

QString RVTreeFolderItem::lastPathComponent(const QString &path)
{
    if (path == QLatin1String("/"))
        return path;
    QString p = path;
    // Trailing slashes do not count as a component: "/a/b/" gives "b", as does "/a/b".
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

void RVTreeFolderItem::setChecks(bool on)
{
    // Only shown nodes are marked. children() returns a separate list, so the loop is not
    // disturbed if the target adds nodes in response. Files get their own mark only; nodes below a
    // file are not visited.
    for (RVTreeFolderItem *child : children()) {
        child->setIsSelected(on);
        child->setChecks(on);
    }
    for (RVTreeFolderItem *file : filesInFolder())
        file->setIsSelected(on);
}

void RVTreeFolderItem::checkTreeFolderItem()
{
    setIsSelected(true);
    setChecks(true);
    for (RVTreeFolderItem *up = m_parent; up; up = up->m_parent)
        up->setIsSelected(true);
}

void RVTreeFolderItem::uncheckTreeFolderItemChildren()
{
    setChecks(false);
}

void RVTreeFolderItem::uncheckTreeFolderItem()
{
    setIsSelected(false);
    setChecks(false);
    // The climb stops at the first ancestor that still shows a checked node, and everything above
    // keeps its mark. If x was the only checked file in A/B, B and then A are cleared; with y also
    // checked in B, both stay checked.
    for (RVTreeFolderItem *up = m_parent; up; up = up->m_parent) {
        const auto checked = [](RVTreeFolderItem *n) { return n->isSelected(); };
        const QList<RVTreeFolderItem *> kids = up->children();
        const QList<RVTreeFolderItem *> files = up->filesInFolder();
        if (std::any_of(kids.begin(), kids.end(), checked) || std::any_of(files.begin(), files.end(), checked))
            return;
        up->setIsSelected(false);
    }
}

RVTreeFolderItem *RVTreeFolderItem::firstCheckedChild() const
{
    for (RVTreeFolderItem *child : children())
        if (child->isSelected())
            return child;
    return nullptr;
}

bool RVTreeFolderItem::isPartlyChecked() const
{
    // An unchecked node is never partly checked, even with checked nodes below it. A checked
    // folder with two of its three files checked is.
    if (!m_isSelected || childrenAreAlternatives())
        return false;
    for (const RVTreeFolderItem *node : rows())
        if (!node->m_isSelected || node->isPartlyChecked())
            return true;
    return false;
}

bool RVTreeFolderItem::lessThan(const RVTreeFolderItem *a, const RVTreeFolderItem *b, SortKey key)
{
    switch (key) {
    case SortKey::Name:
        // Names are compared by the last part of the relative path, not by the display name.
        return lastPathComponent(a->relativePath()).compare(lastPathComponent(b->relativePath()), Qt::CaseInsensitive) < 0;
    case SortKey::FullPath:
        return a->fullPath().compare(b->fullPath(), Qt::CaseInsensitive) < 0;
    case SortKey::Size:
        // Size and date come from virtual methods that answer 0 here, so nodes that do not
        // override them all tie and keep their order.
        return a->sortSize() < b->sortSize();
    case SortKey::Date:
        return a->sortDate() < b->sortDate();
    }
    return false;
}

void RVTreeFolderItem::sortFilesInFolder(SortKey key, bool descending, bool recursive)
{
    const auto cmp = [key, descending](const RVTreeFolderItem *a, const RVTreeFolderItem *b) {
        // Descending swaps the arguments instead of negating the result. Negation would put two
        // equal nodes each before the other, which std::stable_sort does not allow.
        return descending ? lessThan(b, a, key) : lessThan(a, b, key);
    };
    std::stable_sort(m_files.begin(), m_files.end(), cmp);
    // For the other keys the sub-folders stay in the order they have.
    if (key == SortKey::Name)
        std::stable_sort(m_children.begin(), m_children.end(), cmp);
    m_rowsValid = false;
    if (recursive)
        for (RVTreeFolderItem *child : children())
            child->sortFilesInFolder(key, descending, true);
}
