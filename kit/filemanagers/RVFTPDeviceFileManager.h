#pragma once
// The destination file manager for a folder on an FTP server. Its device gives it the account,
// the plan's folder (relative to the login folder) and the owner ids of restored files.
//
// Each uploaded file has an AppleDouble side file "._" + its name in the same folder holding
// its Mac metadata (Finder information, resource fork); it is written before the data and
// applied to the local copy after a download. A symbolic link is stored as a small file holding
// its target, marked as a link in its side file; it comes back as such a file.
//
// Contents are stored as they are: the manager cannot encipher, and says so.

#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVFTPSession.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <atomic>
#include <mutex>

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
    void reconnectSoon() { m_session.dropConnectionSoon(); }

    static QString FTPErrorDescription(int code);
    // "._" + the whole last component, in the same folder.
    static QString sideFilePath(const QString &path);

    // RVDeviceFileManagement
    RV_DEVICE_FILE_OPERATIONS
    bool listItemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;
    RV_DEVICE_FILE_SERVER_FACTS
    bool transformsContent() override { return false; }
    // createFile writes under a temporary name and renames it over the old file.
    bool createsFilesAtomically() override { return true; }
    void setMaxFilePathLength(uint32_t length) override;
    uint32_t maxFilePathLength() const override;
    bool canUploadFile(const QString &path) override;
    // "._": the side files.
    QStringList reservedNamePrefixes() override { return {QStringLiteral("._")}; }

    // The session, for tests.
    RVFTPSession &session() { return m_session; }

private:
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
    bool removeTree(const QString &absolute, int depth);
    void transferDownload(const QString &localPath, const QString &from, std::optional<std::pair<int32_t, int32_t>> owner,
                          RVCopyCallbacks *delegate);
    [[noreturn]] void raise(const char *name, const QString &localPath, const QString &message, int code);
    void sessionDidDisconnect();

    mutable std::mutex m_mutex;
    Account m_account;
    RVFTPSession m_session;
    std::atomic<int> m_ftpError{0};
    std::atomic<bool> m_announced{false};
    RVNotificationCenter::Token m_observer = 0;
};
