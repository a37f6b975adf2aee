#pragma once
// What the file managers of the photo sites share: a site holds photos, not a file system, so
// the folder and file operations answer constants (folders always "exist", files never do,
// nothing can be read back), permissions are always granted and the user-id variants of the
// transfers are the plain ones. Subclasses post (upload), refuse downloads and tell how
// versions are counted.

#include "kit/filemanagers/RVDeviceFileManagement.h"

class RVPhotoSiteFileManager : public RVDeviceFileManagement {
public:
    QString rootPath() const override { return QString(); }
    bool createDirectoryAtPath(const QString &) override { return true; }
    bool createRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool deleteRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool existsDirectory(const QString &) override { return true; }
    bool existsFile(const QString &) override { return false; }
    bool createFile(const QString &, const QByteArray &) override { return true; }
    bool removeDirectory(const QString &) override { return false; }
    bool removeFile(const QString &) override { return false; }
    bool renameFile(const QString &, const QString &) override { return true; }
    bool renameFileNoReplace(const QString &, const QString &) override { return true; }
    uint64_t fileSize(const QString &) override { return 0; }
    QDateTime fileDate(const QString &) override { return {}; }
    void setFileDate(const QString &, const QDateTime &) override {}
    std::optional<QByteArray> contentOfFile(const QString &) override { return std::nullopt; }
    QStringList filesAtPath(const QString &) override { return {}; }
    QStringList directoriesAtPath(const QString &) override { return {}; }
    void itemsAtPath(const QString &, QStringList &, QStringList &) override {}
    void download_setuid(const QString &localPath, const QString &from, int32_t, int32_t, RVCopyCallbacks *delegate) override
    {
        download(localPath, from, delegate);
    }
    void upload_setuid(const QString &localPath, const QString &to, int32_t, int32_t, RVCopyCallbacks *delegate) override
    {
        upload(localPath, to, delegate);
    }
    RV_DEVICE_FILE_SERVER_FACTS
    void setMaxFilePathLength(uint32_t length) override { m_maxFilePathLength = length; }
    uint32_t maxFilePathLength() const override { return m_maxFilePathLength; }
    bool canUploadFile(const QString &) override { return true; }

private:
    uint32_t m_maxFilePathLength = 1023;
};
