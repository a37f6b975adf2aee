#pragma once
// The destination file manager for a folder on a volume mounted on this machine (an internal
// or external disk, or a network share the system has mounted). Its device gives it the
// destination folder, the plan's folder below it, the mount point and the owner ids.
//
// Everything below the destination folder is reached one component at a time from the
// folder's descriptor without following symbolic links, so a link planted on the destination
// never redirects what the daemon writes, removes or restores.
//
// In a process that runs as root, every operation on the destination is done with the rights
// of the owner the device names (file-system ids and groups of that account, on the calling
// thread only, for the length of the operation) unless the owner is root: what is created
// there belongs to the owner, and nothing is made, changed or read where the owner could not
// do so. Local files keep the caller's rights: an upload's source is opened the way the
// calling thread opens sources (see RVSourceReader), a download's copy is written with the
// rights the calling thread had.

#include "kit/filemanagers/FSCopyFileObject.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVFolderIdentity.h"

#include <memory>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/types.h>

class RVMountableDeviceFileManager : public RVDeviceFileManagement {
public:
    RVMountableDeviceFileManager();
    ~RVMountableDeviceFileManager() override;

    static std::shared_ptr<RVMountableDeviceFileManager> fileManager();

    // Configuration (set by the device; safe against operations running meanwhile).
    QString mountPath() const;
    void setMountPath(const QString &path);
    void setRootPath(const QString &path);
    QString deviceRootPath() const;
    void setDeviceRootPath(const QString &path);
    int32_t uid() const;
    void setUID(int32_t uid);
    int32_t gid() const;
    void setGID(int32_t gid);
    // The device root: the destination folder joined with the plan's folder.
    QString fullPath() const;

    // RVDeviceFileManagement
    RV_DEVICE_FILE_OPERATIONS
    // Both make the file's bytes durable before it takes its name (see namesFilesAfterFlush).
    bool createNewFile(const QString &path, const QByteArray &content) override;
    bool stageFile(const QString &path, const QByteArray &content) override;
    bool namesFilesAfterFlush() override { return true; }
    bool lastWriteFailedForAFault() override;
    bool renameFileNoReplace(const QString &path, const QString &toName) override;
    std::optional<uint64_t> fileLength(const QString &path) override;
    std::optional<QByteArray> digestOfFile(const QString &path) override;
    std::optional<QByteArray> contentOfFileOrMissing(const QString &path, bool &missing) override;
    // Asks the kernel to read the start of each file ahead (at most 2 MiB of each).
    void willRead(const QStringList &paths) override;
    RV_DEVICE_FILE_FACTS
    // Why the plan's folders (those of the device root below the destination folder) may not
    // be used, empty when nothing is against them: they must be the owner's (or root's) and
    // writable by nobody else, but for a sticky folder holding the plan's folder, or others
    // could read, remove or replace what is stored there. Folders not made yet are the owner's
    // to make; a file system that ignores ownership is not concerned. Nothing is made below
    // folders that fail this (createRecursiveDirectoryAtPath refuses).
    QString planFolderProblem();
    // The plan's folder as it is now, reached without following a link; none when it is
    // missing, a link or cannot be reached.
    std::optional<RVFolderIdentity> planFolderIdentity();
    bool transformsContent() override { return true; }
    bool createsFilesAtomically() override { return true; }
    bool createsNewFilesAtomically() override { return true; }
    bool locksItems() override { return false; }
    bool keepsModificationDates() override { return true; }
    void uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    // Every call opens what it needs for itself, with the rights lent to its own thread.
    bool readsConcurrently() override { return true; }
    bool synchronize() override;
    // Small files cost the disk little and the system calls around them much: several at once
    // keep the disk and more than one core busy.
    uint32_t concurrentUploads() override { return 4; }
    void beginKeepingFolders() override;
    void endKeepingFolders() override;
    void dropKeptFolders() override;

    // True when the file system holding `path` has exactly that path as its mount point.
    bool isValidMountPoint(const QString &path);
    // Names in a folder given relative to the mount point whose type is one of `types`
    // ("NSFileTypeDirectory", "NSFileTypeRegular", "NSFileTypeSymbolicLink",
    // "NSFileTypeSocket", "NSFileTypeCharacterSpecial", "NSFileTypeBlockSpecial",
    // "NSFileTypeUnknown").
    QStringList itemsAtPath_ofType(const QString &path, const QStringList &types);

    // Folders reached lately, kept for a moment within a span (see the source).
    struct FolderCache;

private:
    struct Settings {
        QString mountPath;
        QString rootPath;
        QString deviceRootPath;
        int32_t uid = 0;
        int32_t gid = 0;
        // The owner's groups, looked up once when the ids are set.
        std::vector<gid_t> ownerGroups;
        uint32_t maxFilePathLength = 0;
    };
    // The settings as they are now, shared: a change makes new ones (the copy is made by the
    // setter, never by the operations that read them).
    std::shared_ptr<const Settings> settings() const;
    template <typename Change>
    void changeSettings(Change &&change, bool forgetFolders);

    // Renames within the folder, over an existing item only with `replace`.
    bool renameItem(const QString &path, const QString &toName, bool replace);
    void transfer(const QString &source, const QString &target, bool upload, const std::optional<FSCopyOwner> &owner,
                  RVCopyCallbacks *delegate, uint32_t duplicateAction = kFSDuplicateReplace);
    // createFile(), createNewFile() and stageFile(): `replace` says whether a file of that name
    // goes, `durable` whether its bytes reach the disk before it takes its name.
    bool writeFile(const QString &path, const QByteArray &content, bool replace, bool durable);
    bool writeFileAndName(const QString &path, const QByteArray &content, bool replace, bool durable);
    // `sourceSize` (the blocks the source takes, ~0 when unknown) is asked only of a volume
    // that limits the size of its files.
    void validateTransfer(const QString &source, const QString &target, const std::function<uint64_t()> &sourceSize);

    mutable std::mutex m_mutex;
    std::shared_ptr<const Settings> m_settings;

    // The facts of the volume at the mount path, read from the mount table at most every few
    // seconds and again at once when another volume shows up there (every copy checks them).
    struct VolumeFacts {
        QString mountPath;
        dev_t device = 0;
        qint64 readAtMs = 0;
        std::shared_ptr<RVFileSystemInfo> info;
    };
    std::mutex m_volumeFactsMutex;
    VolumeFacts m_volumeFacts;
    struct IgnoresOwnership {
        bool known = false;
        bool value = false;
        QString mountPath;
        qint64 readAtMs = 0;
    };
    IgnoresOwnership m_ignoresOwnership;
    std::unique_ptr<FolderCache> m_folderCache;
};
