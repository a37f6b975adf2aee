#pragma once
// The folders a user picked in a folder browser, as folder filters in the order picked, with
// the sub-folders left out of each. Paths are compared as strings, case-sensitive (Linux file
// systems), "/a/b2" never lying below "/a/b". Paths are kept as picked: a link is never
// replaced by its target.

#include "kit/Filters/RVDirectoryFilter.h"

#include <memory>
#include <vector>

class RVFolderSelection {
public:
    using Folders = std::vector<std::shared_ptr<RVDirectoryFilter>>;

    const Folders &selectedFolders() const { return m_folders; }
    void setSelectedFolders(const Folders &folders) { m_folders = folders; }
    // The folder filters among `filters` (others are ignored).
    void setSelectedFilters(const RVBackupFilterArray &filters);
    RVBackupFilterArray selectedFilters() const;

    static bool pathIsDescendant(const QString &path, const QString &ofPath);
    static bool pathIsExcluded(const QString &path, const RVDirectoryFilter &filter);
    static bool pathIsExclusion(const QString &path, const RVDirectoryFilter &filter);
    // Whether a picked folder covers `path` without leaving it out.
    bool isSelectedPath(const QString &path) const;
    // Whether the path's box shows a partial tick: picked with something below it left out, or
    // not picked with a picked folder below it.
    bool isPartlySelectedPath(const QString &path) const;
    // Picks `path` with everything below it: when a picked folder covers it already, takes back
    // the exclusions at and below it; takes back its exclusion when a picked folder leaves it
    // out; else replaces the picked folders below it by it.
    void selectPath(const QString &path);
    // Unpicks `path`: a picked folder goes with everything below it; a path inside a picked
    // folder becomes an exclusion of it.
    void deselectPath(const QString &path);
    void removeDescendantFoldersOfPath(const QString &path);

private:
    Folders m_folders;
};
