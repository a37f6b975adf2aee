#include "app/Views/Restore/RVTreeFolderItem.h"

#include <algorithm>

RVTreeFolderItem::RVTreeFolderItem(const QString &path, RVTreeFolderItem *parent)
    : m_relativePath(path), m_parent(parent), m_isSelected(parent && parent->isSelected())
{
}

RVTreeFolderItem::~RVTreeFolderItem()
{
    qDeleteAll(m_children);
    qDeleteAll(m_files);
}

void RVTreeFolderItem::addChild(RVTreeFolderItem *child)
{
    m_hasChildrenList = true;
    child->m_parent = this;
    m_children.append(child);
}

void RVTreeFolderItem::addFileInFolder(RVTreeFolderItem *file)
{
    file->m_parent = this;
    m_files.append(file);
}

void RVTreeFolderItem::removeChildAtIndex(int index)
{
    if (index < 0 || index >= m_children.size())
        return;
    delete m_children.takeAt(index);
}

void RVTreeFolderItem::setEmptyChildren()
{
    qDeleteAll(m_children);
    m_children.clear();
    m_hasChildrenList = true;
}

void RVTreeFolderItem::setEmptyFilesInFolder()
{
    qDeleteAll(m_files);
    m_files.clear();
}

bool RVTreeFolderItem::takeNode(RVTreeFolderItem *node)
{
    return m_children.removeOne(node) || m_files.removeOne(node);
}

void RVTreeFolderItem::setIsSelected(bool selected)
{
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
    for (RVTreeFolderItem *child : std::as_const(m_children))
        child->setShowDeletedFiles(show);
    for (RVTreeFolderItem *file : std::as_const(m_files))
        file->m_showDeletedFiles = show;
}

QString RVTreeFolderItem::fullPath() const
{
    return m_parent ? appendPathComponent(m_parent->fullPath(), m_relativePath) : m_relativePath;
}

QString RVTreeFolderItem::appendPathComponent(const QString &path, const QString &component)
{
    if (path.isEmpty())
        return component;
    if (path.endsWith(QLatin1Char('/')))
        return path + component;
    return path + QLatin1Char('/') + component;
}

QString RVTreeFolderItem::lastPathComponent(const QString &path)
{
    if (path == QLatin1String("/"))
        return path;
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

void RVTreeFolderItem::setChecks(bool on)
{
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

bool RVTreeFolderItem::lessThan(const RVTreeFolderItem *a, const RVTreeFolderItem *b, SortKey key)
{
    switch (key) {
    case SortKey::Name:
        return lastPathComponent(a->relativePath()).compare(lastPathComponent(b->relativePath()), Qt::CaseInsensitive) < 0;
    case SortKey::FullPath:
        return a->fullPath().compare(b->fullPath(), Qt::CaseInsensitive) < 0;
    case SortKey::Size:
        return a->sortSize() < b->sortSize();
    case SortKey::Date:
        return a->sortDate() < b->sortDate();
    }
    return false;
}

void RVTreeFolderItem::sortFilesInFolder(SortKey key, bool descending, bool recursive)
{
    const auto cmp = [key, descending](const RVTreeFolderItem *a, const RVTreeFolderItem *b) {
        return descending ? lessThan(b, a, key) : lessThan(a, b, key);
    };
    std::stable_sort(m_files.begin(), m_files.end(), cmp);
    if (key == SortKey::Name)
        std::stable_sort(m_children.begin(), m_children.end(), cmp);
    if (recursive)
        for (RVTreeFolderItem *child : children())
            child->sortFilesInFolder(key, descending, true);
}
