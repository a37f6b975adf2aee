#pragma once
// The destination file manager for a folder on an FTP server. Its device gives it the account,
// the plan's folder (relative to the login folder) and the owner ids of restored files.
//
// An uploaded file with Mac metadata (Finder information, a resource fork, the locked flag) has
// an AppleDouble side file "._" + its name in the same folder holding it; it is written before
// the data and applied to the local copy after a download. A file without any has none (a
// missing side file reads as no metadata), except on servers whose listings may hide it. A symbolic link is stored as a small file holding
// its target, marked as a link in its side file; it comes back as such a file.
//
// Contents are stored as they are: the manager cannot encipher, and says so.

#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVFTPSession.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr char kRVFTPDeviceException[] = "RVFTPDeviceException";
inline constexpr char kRVFTPDeviceFileManagerException[] = "RVFTPDeviceFileManagerException";

class RVFTPDeviceFileManager : public RVDeviceFileManagement {
public:
    // The most bytes read into memory by contentOfFile, and the largest side file accepted.
    static constexpr int64_t kMaxContentSize = 64 * 1024 * 1024;
    static constexpr int64_t kMaxSideFileSize = 1024 * 1024;

    RVFTPDeviceFileManager();
    ~RVFTPDeviceFileManager() override;

    void setHost(const QString &host);
    void setUsername(const QString &name);
    void setPassword(const QString &password);
    void setHost_username_password(const QString &host, const QString &name, const QString &password);
    // FTP over TLS for the whole session (the default is plain FTP only when asked).
    void setSecure(bool secure);
    QString host() const;
    QString username() const;
    void setDeviceRootPath(const QString &path);
    QString deviceRootPath() const;
    void setUID(int32_t uid);
    void setGID(int32_t gid);
    // The result code of the last connection attempt or failed transfer.
    int ftpError() const { return m_ftpError; }

    // Logs in; false when the account is incomplete or the server refuses (see ftpError).
    bool connect();
    void disconnect();
    bool isConnected() const;
    // The account or folder changed: the connection ends before the next request (the one under
    // way finishes), which tells of it as of a lost connection; the next connect uses the new
    // values.
    void reconnectSoon();

    static QString FTPErrorDescription(int code);
    // "._" + the whole last component, in the same folder.
    static QString sideFilePath(const QString &path);

    // RVDeviceFileManagement
    //
    // A command whose answer is lost (the connection broke or timed out before it came) may
    // have been carried out all the same. A rename, the one step that names a copy or a
    // version list, is then settled by looking at the folder afresh: it is done when the item
    // stands under its new name and no longer under its old one. A removal is done when the
    // item is gone. Nothing is undone on an answer that was lost.
    RV_DEVICE_FILE_OPERATIONS
    bool listItemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;
    // The length a listing of its folder shows (the listing kept for a moment is used).
    std::optional<uint64_t> fileLength(const QString &path) override;
    // Missing only when a listing of its folder shows it is not there.
    std::optional<QByteArray> contentOfFileOrMissing(const QString &path, bool &missing) override;
    RV_DEVICE_FILE_SERVER_FACTS
    bool transformsContent() override { return false; }
    // createFile writes under a temporary name and renames it over the old file.
    bool createsFilesAtomically() override { return true; }
    // A new copy and its side file go up under their own names, with no rename: nothing names
    // them until the version list does. A copy cut short is deleted; one that a lost
    // connection or a crash leaves behind is a file no version list names, which restores
    // never see and which the next upload of that file finds in its way and deletes. The
    // first version list still goes up under a temporary name and is renamed in place, as it
    // is what makes the copy a version.
    bool createsNewFilesAtomically() override { return true; }
    void uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    bool createNewFile(const QString &path, const QByteArray &content) override;
    // Downloads the copy into its digest alone (nothing is written here).
    std::optional<QByteArray> digestOfFile(const QString &path) override;
    void setMaxFilePathLength(uint32_t length) override;
    uint32_t maxFilePathLength() const override;
    bool canUploadFile(const QString &path) override;
    // "._": the side files.
    QStringList reservedNamePrefixes() override { return {QStringLiteral("._")}; }
    // Uploads run on several threads at once, each through a connection of its own: the first
    // session, or one of the helpers (one per upload in flight) that log in with the same
    // account when they are first needed (a server that refuses them is worked with through
    // fewer). Every session of the manager shares what it knows of the server's folders.
    static constexpr uint32_t kConcurrentUploads = 8;
    uint32_t concurrentUploads() override { return kConcurrentUploads; }

    // The first session, for tests.
    RVFTPSession &session() { return m_session; }

private:
    class Lease;
    struct Helper {
        std::unique_ptr<RVFTPSession> session;
        bool busy = false;
        int64_t retryAtMs = 0;
    };
    // A helper that could not log in is tried again after this long.
    static constexpr int64_t kHelperRetryMs = 30000;
    RVFTPSession *acquireSession();
    void releaseSession(RVFTPSession *session);

    struct Account {
        QString host;
        QString user;
        QString password;
        bool secure = false;
        QString deviceRootPath;
        int32_t uid = 0;
        int32_t gid = 0;
        bool idsSet = false;
        uint32_t maxFilePathLength = 0;
    };
    Account account() const;
    QString absolutePath(const QString &path) const;
    std::optional<RVFTPSession::Item> attributes(const QString &absolute);
    // The same from a listing that shows links as such (for walks that delete).
    std::optional<RVFTPSession::Item> walkedAttributes(const QString &absolute);
    bool removeTree(const QString &absolute, int depth);
    // Whether a result leaves the command's outcome unknown: the connection broke or timed out
    // before its answer was read, so the server may or may not have carried it out.
    static bool outcomeUnknown(int result);
    // RNFR and RNTO; a lost answer is settled as told above.
    int renameSettled(const QString &from, const QString &to);
    // Sends the file and its side file to `to`; with `newName`, fails when something holds the
    // name and deletes what it wrote when the upload fails.
    void transferUpload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate, bool newName);
    void transferDownload(const QString &localPath, const QString &from, std::optional<std::pair<int32_t, int32_t>> owner,
                          RVCopyCallbacks *delegate);
    [[noreturn]] void raise(const char *name, const QString &localPath, const QString &message, int code);
    void sessionDidDisconnect();

    mutable std::mutex m_mutex;
    Account m_account;
    std::shared_ptr<RVFolderListingCache> m_listings = std::make_shared<RVFolderListingCache>();
    RVFTPSession m_session;
    std::mutex m_poolMutex;
    std::condition_variable m_poolFreed;
    bool m_primaryBusy = false;
    std::vector<Helper> m_helpers;
    std::mutex m_folderCreation;
    std::atomic<int> m_ftpError{0};
    std::atomic<bool> m_announced{false};
    RVNotificationCenter::Token m_observer = 0;
};
