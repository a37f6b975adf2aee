#pragma once
// A destination registered by a user who is not root is read with that user's file-system
// rights: the daemon would otherwise hand out, through restores and listings, files that the
// user cannot read (a destination "folder" can be any folder of the machine). Every call of
// the wrapped file manager runs under the account's identity on the calling thread.

#include "kit/filemanagers/RVDeviceFileManagement.h"

#include <sys/types.h>

#include <memory>
#include <vector>

class RVRequesterFileManager final : public RVDeviceFileManagement {
public:
    // Null when the account cannot be found.
    static std::shared_ptr<RVDeviceFileManagement> wrap(std::shared_ptr<RVDeviceFileManagement> inner, uid_t uid);

    RVRequesterFileManager(std::shared_ptr<RVDeviceFileManagement> inner, uid_t uid, gid_t gid, std::vector<gid_t> groups);

    QString rootPath() const override;
    bool createDirectoryAtPath(const QString &path) override;
    bool createRecursiveDirectoryAtPath(const QString &path) override;
    bool deleteRecursiveDirectoryAtPath(const QString &path) override;
    bool existsDirectory(const QString &path) override;
    bool existsFile(const QString &path) override;
    bool createFile(const QString &path, const QByteArray &content) override;
    bool removeDirectory(const QString &path) override;
    bool removeFile(const QString &path) override;
    bool renameFile(const QString &path, const QString &toName) override;
    bool renameFileNoReplace(const QString &path, const QString &toName) override;
    uint64_t fileSize(const QString &path) override;
    QDateTime fileDate(const QString &path) override;
    void setFileDate(const QString &path, const QDateTime &date) override;
    std::optional<QByteArray> contentOfFile(const QString &path) override;
    void willRead(const QStringList &paths) override;
    QStringList filesAtPath(const QString &path) override;
    QStringList directoriesAtPath(const QString &path) override;
    void itemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;
    void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) override;
    void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    void download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                         RVCopyCallbacks *delegate) override;
    void upload_setuid(const QString &localPath, const QString &to, int32_t uid, int32_t gid,
                       RVCopyCallbacks *delegate) override;
    std::shared_ptr<RVFileSystemInfo> fileSystemInfo() override;
    std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() override;
    bool supportsDiskSpaceInfo() override;
    bool unlockFSItem(const QString &path) override;
    bool fsIgnoresOwnership() override;
    bool hasReadPermission(const QString &path) override;
    bool hasWritePermission(const QString &path) override;
    bool hasExecutePermission(const QString &path) override;
    bool transformsContent() override;
    bool createsFilesAtomically() override;
    bool readsConcurrently() override;
    bool synchronize() override;
    bool versionsFromFileManager() override;
    uint32_t versionsCountForPath(const QString &path) override;
    void setMaxFilePathLength(uint32_t length) override;
    uint32_t maxFilePathLength() const override;
    bool canUploadFile(const QString &path) override;
    QStringList reservedNamePrefixes() override;
    bool listItemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;

private:
    // Runs `call` as the account; `refused` when the thread cannot take the account's rights.
    template <typename Call, typename Result>
    Result as(Call &&call, Result refused) const;
    template <typename Call>
    void as(Call &&call) const;

    std::shared_ptr<RVDeviceFileManagement> m_inner;
    uid_t m_uid;
    gid_t m_gid;
    std::vector<gid_t> m_groups;
};
