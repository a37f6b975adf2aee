#pragma once
// Where the photo-library filters find their library: a root folder (the owner's home unless
// given), the album data file's path relative to it, and the provider of that file for the
// filters' owner. Filters made by the application belong to its user; the daemon gives each
// plan's filters to the plan's owner (setOwner), so a library is always read as its owner.

#include "kit/iphoto/RViPhotoAlbumProvider.h"

#include <QString>

#include <memory>

#include <sys/types.h>

class RViPhotoLibrarySource {
public:
    RViPhotoLibrarySource();

    // Null root: the owner's home folder.
    void setRootDirectory(const QString &root);
    QString rootDirectory() const;
    // True when the root came from the dictionary or coder (not the default).
    bool hasExplicitRoot() const { return !m_explicitRoot.isNull(); }
    void setAlbumsDataRelPath(const QString &relPath);
    const QString &albumsDataRelPath() const { return m_relPath; }
    // Root joined with the relative path; null until the relative path is set or when the root is
    // not absolute.
    QString albumsDataFullPath() const;
    // The folder of the album data file; null when there is none.
    QString libraryFolder() const;

    void setOwner(uid_t uid, gid_t gid);
    uid_t ownerUID() const { return m_uid; }
    // The provider of the album data file for the owner; null when there is no file path.
    std::shared_ptr<RViPhotoAlbumProvider> provider() const;

    // 1/0 (inclusion/exclusion) for the library folder and what lies below it; 1 for a folder
    // above it on a deep scan of an inclusion; -1 otherwise.
    int mayScanFolder(const QString &folder, bool shallowScan, bool isInclusion) const;

private:
    void bind();

    QString m_explicitRoot;
    QString m_relPath;
    uid_t m_uid;
    gid_t m_gid;
    QString m_ownerHome;
    std::shared_ptr<RViPhotoAlbumProvider> m_provider;
    bool m_caseInsensitive = false;
};
