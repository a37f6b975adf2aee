#pragma once
// Photos of a photo library picked by album: a group whose children are one RViPhotoAlbumFilter
// per album of the library (made inactive for albums it did not know). Its verdict folds the
// verdicts of its active children; it lets a scan into the library's folder and, on a deep scan,
// into the folders above it.

#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RViPhotoLibrarySource.h"

class RViPhotoFilter : public RVGroupFilter {
public:
    static QString classId() { return QStringLiteral("859EED78-0B44-4311-99E6-3D7A493DB5BD"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RViPhotoFilter"); }

    static std::shared_ptr<RViPhotoFilter> iPhotoFilter() { return std::make_shared<RViPhotoFilter>(); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    QString rootDirectory() const { return m_source.rootDirectory(); }
    void setRootDirectory(const QString &root) { m_source.setRootDirectory(root); }
    const QString &albumsDataRelPath() const { return m_source.albumsDataRelPath(); }
    // Keeps the path, binds the library and, when the filter has no children yet, makes one
    // inactive album filter per album.
    void setAlbumsDataRelPath(const QString &relPath);
    QString albumsDataFullPath() const { return m_source.albumsDataFullPath(); }
    // The library is read as this account (the daemon: the plan's owner).
    void setOwner(uid_t uid, gid_t gid) { m_source.setOwner(uid, gid); }
    std::shared_ptr<RViPhotoAlbumProvider> albumProvider() const { return m_source.provider(); }

    // Keeps the children whose album still exists, adds inactive ones for new albums. While the
    // library cannot be read the children stay as they are.
    void refreshAlbumsList();

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;
    int32_t fileTallyNoOfFiles() const override { return RVBackupFilter::fileTallyNoOfFiles(); }
    int64_t fileTallyTotalSize() const override { return RVBackupFilter::fileTallyTotalSize(); }

private:
    RViPhotoLibrarySource m_source;
};
