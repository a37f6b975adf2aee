#pragma once
// The photos of one album of a photo library; a child of an RViPhotoFilter, whose library it
// asks. Accepts (inclusion) or rejects (exclusion) the files the album holds as images.

#include "kit/Filters/RVBackupFilter.h"
#include "kit/iphoto/RViPhotoAlbum.h"

class RViPhotoAlbumProvider;

class RViPhotoAlbumFilter : public RVBackupFilter {
public:
    static QString classId() { return QStringLiteral("2CFFF087-70C8-4E93-B1C8-001149475136"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RViPhotoAlbumFilter"); }

    static std::shared_ptr<RViPhotoAlbumFilter> iPhotoAlbumFilterWithAlbum(const RViPhotoAlbum &album);
    void initWithAlbum(const RViPhotoAlbum &album);

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    qint64 iPhotoAlbumId() const { return m_albumId; }
    void setiPhotoAlbumId(qint64 id) { m_albumId = id; }
    // The album as the parent's library knows it now; null when gone or without library.
    std::shared_ptr<const RViPhotoAlbum> iPhotoAlbum() const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;

private:
    std::shared_ptr<RViPhotoAlbumProvider> provider() const;
    qint64 m_albumId = 0;
};
