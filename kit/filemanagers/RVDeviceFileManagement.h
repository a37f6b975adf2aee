#pragma once
// The one interface through which all destination file work is done, whatever the kind of
// destination (a folder on a mounted volume, an FTP server, an online service).
//
// Paths naming something on the destination are relative to the manager's device root (the
// plan's folder there); a leading "/" changes nothing. Local paths are absolute. Boolean and
// query operations never throw: they answer false, a null or empty value. Transfers throw an
// RVException whose error record names the file concerned and says what failed.
//
// One manager is used by several threads at once; implementations allow concurrent calls.

#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/info/RVException.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class RVDiskSpaceInfo;
class RVFileSystemInfo;

// Posted (on a short-lived thread, with the manager as sender) by remote managers that
// notice that their connection is gone.
inline constexpr char kFTPDeviceFileManagerDisconnected[] = "FTPDeviceFileManagerDisconnected";
inline constexpr char kIDiskTargetFileManagerDisconnected[] = "IDiskTargetFileManagerDisconnected";
inline constexpr char kFlickrTargetFileManagerDisconnected[] = "flickrTargetFileManagerDisconnected";
// The message of an upload that a lost connection cut off: its file is tried again as soon as
// uploads go on, as the cause is not the file's.
inline constexpr char kRVCopyCutOffMessage[] = "Unable to copy file to destination - the connection was lost";

class RVDeviceFileManagement {
public:
    virtual ~RVDeviceFileManagement() = default;

    // The folder on the destination under which the manager works; null when there is none.
    virtual QString rootPath() const = 0;
    // One folder whose parent exists; true also when it already exists as a folder.
    virtual bool createDirectoryAtPath(const QString &path) = 0;
    // The folder and every missing folder above it, up to the device root.
    virtual bool createRecursiveDirectoryAtPath(const QString &path) = 0;
    // The folder named by the path, then each enclosing folder named in it, deepest first.
    virtual bool deleteRecursiveDirectoryAtPath(const QString &path) = 0;
    virtual bool existsDirectory(const QString &path) = 0;
    virtual bool existsFile(const QString &path) = 0;
    // The whole content of the file, replacing an earlier file of that name.
    virtual bool createFile(const QString &path, const QByteArray &content) = 0;
    virtual bool removeDirectory(const QString &path) = 0;
    virtual bool removeFile(const QString &path) = 0;
    // Renames within the same folder; true at once when the name does not change.
    virtual bool renameFile(const QString &path, const QString &toName) = 0;
    // The same, but never over an existing item: false when the new name is taken. Managers
    // that can make the check and the rename one step override this.
    virtual bool renameFileNoReplace(const QString &path, const QString &toName)
    {
        const int slash = int(path.lastIndexOf(QLatin1Char('/')));
        const QString target = (slash >= 0 ? path.left(slash + 1) : QString()) + toName;
        if (existsFile(target) || existsDirectory(target))
            return false;
        return renameFile(path, toName);
    }
    virtual uint64_t fileSize(const QString &path) = 0;
    // The length of a stored file in bytes, where the destination can tell it.
    virtual std::optional<uint64_t> fileLength(const QString &path)
    {
        (void)path;
        return std::nullopt;
    }
    // The digest of a stored file's data (RVContentDigest), read whole from the destination (a
    // download, on a remote one); nullopt where the destination keeps no readable copies (photo
    // sites) or when it cannot be read.
    virtual std::optional<QByteArray> digestOfFile(const QString &path)
    {
        (void)path;
        return std::nullopt;
    }
    // Content modification date; invalid when unknown.
    virtual QDateTime fileDate(const QString &path) = 0;
    virtual void setFileDate(const QString &path, const QDateTime &date) = 0;
    // The whole content; nullopt when the file cannot be read.
    virtual std::optional<QByteArray> contentOfFile(const QString &path) = 0;
    // The same; without content, `missing` tells whether no file has the name (rather than one
    // that cannot be read). Managers that learn it from the read itself override this.
    virtual std::optional<QByteArray> contentOfFileOrMissing(const QString &path, bool &missing)
    {
        std::optional<QByteArray> content = contentOfFile(path);
        missing = !content && !existsFile(path);
        return content;
    }
    // Names (single components) of the files (regular files and links) and of the sub-folders.
    virtual QStringList filesAtPath(const QString &path) = 0;
    virtual QStringList directoriesAtPath(const QString &path) = 0;
    virtual void itemsAtPath(const QString &path, QStringList &files, QStringList &directories) = 0;
    // itemsAtPath, answering false when the folder could not be listed (gone, unreadable, a
    // listing the server refused or that broke its limits) rather than empty lists alone.
    virtual bool listItemsAtPath(const QString &path, QStringList &files, QStringList &directories)
    {
        itemsAtPath(path, files, directories);
        return !files.isEmpty() || !directories.isEmpty() || existsDirectory(path);
    }

    // Transfers with metadata, each block through the delegate. Throw RVException.
    virtual void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) = 0;
    virtual void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) = 0;
    // The same; the copy then belongs to the given user and group.
    virtual void download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                 RVCopyCallbacks *delegate) = 0;
    virtual void upload_setuid(const QString &localPath, const QString &to, int32_t uid, int32_t gid,
                               RVCopyCallbacks *delegate) = 0;

    // Kind and limits of the destination's file system; null when unknown.
    virtual std::shared_ptr<RVFileSystemInfo> fileSystemInfo() = 0;
    // Total, free and used bytes; null when unknown.
    virtual std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() = 0;
    virtual bool supportsDiskSpaceInfo() = 0;
    // True when the item is not locked afterwards.
    virtual bool unlockFSItem(const QString &path) = 0;
    // False where nothing stored can be locked: an item this manager has just written then
    // needs no unlockFSItem.
    virtual bool locksItems() { return true; }
    virtual bool fsIgnoresOwnership() = 0;
    virtual bool hasReadPermission(const QString &path) = 0;
    virtual bool hasWritePermission(const QString &path) = 0;
    virtual bool hasExecutePermission(const QString &path) = 0;
    // True when uploads and downloads pass every block through the delegate's preWrite, so
    // contents can be enciphered on the way. Managers that send blocks as read answer false.
    virtual bool transformsContent() { return false; }
    // True when createFile replaces a file in one step (written under another name, then
    // renamed over it): a reader or a crash sees the old content or the new, never a part.
    virtual bool createsFilesAtomically() { return false; }
    // True when uploadToNewName and createNewFile are built: each makes a file appear under a
    // name nothing holds, complete or not at all, and leaves alone (failing) a name something
    // holds. A first copy and its first list then need no temporary name and no rename. (A
    // server that cannot make a file appear in one step deletes a copy that failed; a part
    // that a crash leaves is a file no version list names, which the next upload replaces.)
    virtual bool createsNewFilesAtomically() { return false; }
    // True when a stored copy keeps its source's modification time, to the fraction of a
    // second the file systems hold (fileDate of the copy then tells which state it holds).
    virtual bool keepsModificationDates() { return false; }
    // upload() to a name nothing holds; raises, the name left as it is, when something holds it.
    virtual void uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *)
    {
        RVException::raise(QLatin1String(kRVCopyFailedException),
                           QStringLiteral("Unable to copy %1 to %2: not built for this destination").arg(localPath, to));
    }
    // createFile() to a name nothing holds; false, the name left as it is, when something holds it.
    virtual bool createNewFile(const QString &, const QByteArray &) { return false; }
    // True when several threads may read (download, read contents, list) at once through this
    // manager, and the destination gains from it.
    virtual bool readsConcurrently() { return false; }
    // Makes everything written so far durable on the destination. Uploads write without
    // flushing each file; the daemon calls this once per batch, before its catalog records the
    // batch as stored. False when the destination could not confirm it.
    virtual bool synchronize() { return true; }
    // True when what is written reaches the destination's disk only when it is flushed (a
    // mounted volume): createFile and createNewFile then make a file's bytes durable before it
    // takes its name, and a batch's version lists are written with stageFile and named only
    // once the batch's synchronize() has made them durable, so that a power cut leaves a list
    // old or new, whole. (A server's own disk is the server's business.)
    virtual bool namesFilesAfterFlush() { return false; }
    // Writes a new file under `path`, a temporary name that nothing reads, without making it
    // durable (the next synchronize() does); false, the name left as it is, when something
    // holds it.
    virtual bool stageFile(const QString &path, const QByteArray &content) { return createNewFile(path, content); }
    // After createFile or createNewFile failed on this thread: true when the destination's disk
    // refused it for a fault of its own (I/O errors, a file system that turned itself read-only
    // after them), not for rights or room.
    virtual bool lastWriteFailedForAFault() { return false; }
    // How many uploads of one batch may run at once on threads of their own. More than 1 only
    // from a manager whose operations are safe on several threads at once and whose
    // destination gains from it (one connection or one site gains nothing).
    virtual uint32_t concurrentUploads() { return 1; }
    // From beginKeepingFolders to its endKeepingFolders (the two nest) a manager may keep the
    // folders its operations reach open, to reach them again without walking their path: the
    // daemon opens such a span around a batch. Nothing is kept outside a span, for a folder kept
    // open holds its volume busy (it cannot be unmounted); the end of the outermost span closes
    // them all. dropKeptFolders closes those kept so far at once (the work pauses, the volume
    // goes), the span going on.
    virtual void beginKeepingFolders() {}
    virtual void endKeepingFolders() {}
    virtual void dropKeptFolders() {}
    // A hint that the files at these paths are about to be read, in this order: a manager may
    // start fetching them meanwhile. Never fails; paths that name no file are passed over.
    virtual void willRead(const QStringList &paths) { (void)paths; }
    // True when the destination itself keeps the versions of a file (a photo site); the others
    // keep them as dated copies beside the file, listed in its version list.
    virtual bool versionsFromFileManager() { return false; }
    // How many versions of the file the destination keeps itself.
    virtual uint32_t versionsCountForPath(const QString &path)
    {
        (void)path;
        return 0;
    }
    virtual void setMaxFilePathLength(uint32_t length) = 0;
    virtual uint32_t maxFilePathLength() const = 0;
    // Whether the path, placed under the device root, stays within the maximum path length.
    virtual bool canUploadFile(const QString &path) = 0;
    // Beginnings of names the destination keeps for its own files beside the stored ones: no
    // file or folder is ever stored under a name starting so (the plan maps such names).
    virtual QStringList reservedNamePrefixes() { return {}; }
};

// A manager declares its own definitions of the interface's operations with these, in its
// class, rather than listing them again: the operations and what each must do are the ones
// declared above.
//
// The file and folder operations and the transfers:
#define RV_DEVICE_FILE_OPERATIONS                                                                                      \
    QString rootPath() const override;                                                                                 \
    bool createDirectoryAtPath(const QString &path) override;                                                          \
    bool createRecursiveDirectoryAtPath(const QString &path) override;                                                 \
    bool deleteRecursiveDirectoryAtPath(const QString &path) override;                                                 \
    bool existsDirectory(const QString &path) override;                                                                \
    bool existsFile(const QString &path) override;                                                                     \
    bool createFile(const QString &path, const QByteArray &content) override;                                          \
    bool removeDirectory(const QString &path) override;                                                                \
    bool removeFile(const QString &path) override;                                                                     \
    bool renameFile(const QString &path, const QString &toName) override;                                              \
    uint64_t fileSize(const QString &path) override;                                                                   \
    QDateTime fileDate(const QString &path) override;                                                                  \
    void setFileDate(const QString &path, const QDateTime &date) override;                                             \
    std::optional<QByteArray> contentOfFile(const QString &path) override;                                             \
    QStringList filesAtPath(const QString &path) override;                                                             \
    QStringList directoriesAtPath(const QString &path) override;                                                       \
    void itemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;                      \
    void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) override;                  \
    void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;                      \
    void download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,                      \
                         RVCopyCallbacks *delegate) override;                                                          \
    void upload_setuid(const QString &localPath, const QString &to, int32_t uid, int32_t gid,                          \
                       RVCopyCallbacks *delegate) override;

// What the destination's file system tells: its facts, its permissions and its path limit:
#define RV_DEVICE_FILE_FACTS                                                                                           \
    std::shared_ptr<RVFileSystemInfo> fileSystemInfo() override;                                                       \
    std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() override;                                                         \
    bool supportsDiskSpaceInfo() override;                                                                             \
    bool unlockFSItem(const QString &path) override;                                                                   \
    bool fsIgnoresOwnership() override;                                                                                \
    bool hasReadPermission(const QString &path) override;                                                              \
    bool hasWritePermission(const QString &path) override;                                                             \
    bool hasExecutePermission(const QString &path) override;                                                           \
    void setMaxFilePathLength(uint32_t length) override;                                                               \
    uint32_t maxFilePathLength() const override;                                                                       \
    bool canUploadFile(const QString &path) override;

// The facts of a destination whose server keeps its own rules (an FTP server, a photo site): it
// gives no file-system or space figures, locks nothing, keeps no owners and leaves every
// permission to be found out by trying. Defined here, in the manager's class.
#define RV_DEVICE_FILE_SERVER_FACTS                                                                                    \
    std::shared_ptr<RVFileSystemInfo> fileSystemInfo() override { return nullptr; }                                    \
    std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() override { return nullptr; }                                      \
    bool supportsDiskSpaceInfo() override { return false; }                                                            \
    bool unlockFSItem(const QString &) override { return true; }                                                       \
    bool fsIgnoresOwnership() override { return true; }                                                                \
    bool hasReadPermission(const QString &) override { return true; }                                                  \
    bool hasWritePermission(const QString &) override { return true; }                                                 \
    bool hasExecutePermission(const QString &) override { return true; }
