/*
 * Keeps the picked folders as a list of folder filters, each with its own exclusions, and answers
 * for any path whether it is picked, partly picked or left out. The queries all rest on one string
 * test, pathIsDescendant(), and on resolved(), which turns an exclusion entry into a full path.
 * Picking and unpicking prefer to edit the exclusions of a folder that already covers the path; a
 * new filter is added only when no folder covers the path or lists it as an exclusion.
 */
#include "app/Views/Setup/RVFolderSelection.h"

#include "kit/Filters/RVFiltersFactory.h"

#include <algorithm>

void RVFolderSelection::setSelectedFilters(const RVBackupFilterArray &filters)
{
    m_folders.clear();
    // The filter objects are shared with the caller, not copied, so later changes to exclusions
    // show in the caller's filters as well. The cast also skips null entries.
    for (const auto &f : filters)
        if (auto d = std::dynamic_pointer_cast<RVDirectoryFilter>(f))
            m_folders.push_back(d);
}

RVBackupFilterArray RVFolderSelection::selectedFilters() const
{
    return RVBackupFilterArray(m_folders.begin(), m_folders.end());
}

bool RVFolderSelection::pathIsDescendant(const QString &path, const QString &ofPath)
{
    // The closing slash keeps "/a/b2" from matching "/a/b", while "/" stays as it is and covers
    // every absolute path. A path counts as its own descendant, and callers that don't want that
    // compare for equality too.
    const QString a = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const QString b = ofPath.endsWith(QLatin1Char('/')) ? ofPath : ofPath + QLatin1Char('/');
    return a.startsWith(b);
}

static QString resolved(const RVDirectoryFilter &filter, const QString &entry)
{
    QString dir = filter.directory();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    // With directory "/a/", the entries "b" and "/b" both give "/a/b". pathIsExclusion() compares
    // the result exactly, so a doubled slash would make it miss.
    return entry.startsWith(QLatin1Char('/')) ? dir + entry : dir + QLatin1Char('/') + entry;
}

bool RVFolderSelection::pathIsExcluded(const QString &path, const RVDirectoryFilter &filter)
{
    for (const QString &entry : filter.exclusions())
        if (pathIsDescendant(path, resolved(filter, entry)))
            return true;
    return false;
}

bool RVFolderSelection::pathIsExclusion(const QString &path, const RVDirectoryFilter &filter)
{
    for (const QString &entry : filter.exclusions())
        if (resolved(filter, entry) == path)
            return true;
    return false;
}

bool RVFolderSelection::isSelectedPath(const QString &path) const
{
    // One covering folder is enough. With "/a" picked without "b", and "/a/b/c" picked on its own,
    // "/a/b" is not selected but "/a/b/c/d" is.
    for (const auto &f : m_folders)
        if (pathIsDescendant(path, f->directory()) && !pathIsExcluded(path, *f))
            return true;
    return false;
}

void RVFolderSelection::removeDescendantFoldersOfPath(const QString &path)
{
    m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(),
                                   [&](const std::shared_ptr<RVDirectoryFilter> &f) { return pathIsDescendant(f->directory(), path); }),
                    m_folders.end());
}

bool RVFolderSelection::isPartlySelectedPath(const QString &path) const
{
    const bool selected = isSelectedPath(path);
    for (const auto &f : m_folders) {
        // With "/a" picked and "b/c" left out of it, "/a" and "/a/b" are partly selected, but
        // "/a/b/c" is not, since nothing below it is picked.
        if (selected) {
            if (!pathIsDescendant(path, f->directory()))
                continue;
            for (const QString &entry : f->exclusions()) {
                const QString excluded = resolved(*f, entry);
                if (excluded != path && pathIsDescendant(excluded, path))
                    return true;
            }
        } else if (f->directory() != path && pathIsDescendant(f->directory(), path)) {
            return true;
        }
    }
    return false;
}

void RVFolderSelection::selectPath(const QString &path)
{
    // Already covered: what was left out below it comes back.
    if (isSelectedPath(path)) {
        for (const auto &f : m_folders) {
            if (!pathIsDescendant(path, f->directory()))
                continue;
            QStringList kept;
            // With "b/c" and "d" left out of "/a", picking "/a/b" drops "b/c" and keeps "d".
            for (const QString &entry : f->exclusions())
                if (!pathIsDescendant(resolved(*f, entry), path))
                    kept << entry;
            if (kept.size() != f->exclusions().size())
                f->setExclusions(kept);
        }
        // Folders picked on their own below it are covered now.
        m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(),
                                       [&](const std::shared_ptr<RVDirectoryFilter> &f) {
                                           // A folder picked at exactly this path has to stay, as
                                           // it may be the one that covers it.
                                           return f->directory() != path && pathIsDescendant(f->directory(), path);
                                       }),
                        m_folders.end());
        return;
    }
    for (const auto &f : m_folders) {
        if (pathIsExclusion(path, *f)) {
            f->removeAbsolutePathExclusion(path);
            // The exclusion's own folder is not a picked folder of its own.
            auto keep = f;
            // `f` refers to a slot of m_folders, and erasing shifts the slots, so the folder is
            // held through its own pointer. The loop can't go on after this either, hence the
            // return.
            removeDescendantFoldersOfPath(path);
            if (std::find(m_folders.begin(), m_folders.end(), keep) == m_folders.end())
                m_folders.push_back(keep);
            return;
        }
    }
    // Also reached for a path below an exclusion: with "b" left out of "/a", picking "/a/b/c" adds
    // it as a folder of its own and "b" stays left out.
    removeDescendantFoldersOfPath(path);
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory(path);
    filter->setName(path);
    m_folders.push_back(filter);
}

void RVFolderSelection::deselectPath(const QString &path)
{
    // A folder picked at exactly this path is removed from the list. This comes first because the
    // loop below would also match it and would exclude the folder from itself.
    for (const auto &f : m_folders)
        if (f->directory() == path) {
            removeDescendantFoldersOfPath(path);
            return;
        }
    for (const auto &f : m_folders) {
        if (pathIsDescendant(path, f->directory()) && !pathIsExcluded(path, *f)) {
            // Exclusions below the new one are covered by it.
            QStringList kept;
            // With "b/c" left out of "/a", unpicking "/a/b" leaves the single exclusion for
            // "/a/b". A path that no picked folder covers changes nothing.
            for (const QString &entry : f->exclusions())
                if (!pathIsDescendant(resolved(*f, entry), path))
                    kept << entry;
            f->setExclusions(kept);
            f->addAbsolutePathExclusion(path);
            return;
        }
    }
}
