/*
 * Pairs the general filter interface with a library source that holds all the state specific to
 * this filter. The path and owner setters pass straight to that source, and each one rebinds the
 * provider.
 */
#pragma once
// Every photo that any album of a photo library holds as an image (an exclusion rejects them).

#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RViPhotoLibrarySource.h"

class RViPhotoAllAlbumsFilter : public RVBackupFilter {
public:
    static QString classId() { return QStringLiteral("C962B6FE-2924-45E4-AD65-4C5A39E795D7"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RViPhotoAllAlbumsFilter"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    QString rootDirectory() const { return m_source.rootDirectory(); }
    // A null root returns the filter to the owner's home folder.
    void setRootDirectory(const QString &root) { m_source.setRootDirectory(root); }
    const QString &albumsDataRelPath() const { return m_source.albumsDataRelPath(); }
    void setAlbumsDataRelPath(const QString &relPath) { m_source.setAlbumsDataRelPath(relPath); }
    QString albumsDataFullPath() const { return m_source.albumsDataFullPath(); }
    // Call this before using albumProvider: a pointer fetched earlier stays with the previous
    // owner.
    void setOwner(uid_t uid, gid_t gid) { m_source.setOwner(uid, gid); }
    // Null while the relative path is unset or the root is not absolute.
    std::shared_ptr<RViPhotoAlbumProvider> albumProvider() const { return m_source.provider(); }

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

private:
    // Serialization depends on its explicit-root flag, so keep the root here and not in a second
    // field.
    RViPhotoLibrarySource m_source;
};
