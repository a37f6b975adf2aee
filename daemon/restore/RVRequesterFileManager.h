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

    RV_DEVICE_FILE_OPERATIONS
    bool renameFileNoReplace(const QString &path, const QString &toName) override;
    std::optional<uint64_t> fileLength(const QString &path) override;
    std::optional<QByteArray> digestOfFile(const QString &path) override;
    void willRead(const QStringList &paths) override;
    RV_DEVICE_FILE_FACTS
    bool transformsContent() override;
    bool createsFilesAtomically() override;
    bool readsConcurrently() override;
    bool synchronize() override;
    bool versionsFromFileManager() override;
    uint32_t versionsCountForPath(const QString &path) override;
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
