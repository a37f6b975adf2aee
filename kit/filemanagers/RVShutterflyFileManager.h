#pragma once
// The file manager of destinations on the second photo service, which only takes new photos:
// every upload posts the picture into the plan's album as a new photo. A ticket obtained with
// the account's e-mail and password (sent in the body of a TLS request, never in an address)
// authorizes the posts. Other operations answer constants; downloads are refused.

#include "kit/filemanagers/RVDeviceFileManagement.h"

#include <mutex>

inline constexpr char RVShutterflyFileManagerException[] = "RVShutterflyFileManagerException";
inline constexpr char RVShutterflyPartnerSubID[] = "RAVLO";
inline constexpr char RVShutterflyUserAgent[] = "Ravlo/1.50";

class RVShutterflyFileManager : public RVDeviceFileManagement {
public:
    QString email() const;
    void setEmail(const QString &email);
    QString password() const;
    void setPassword(const QString &password);
    QString albumName() const;
    void setAlbumName(const QString &name);
    void setDeviceRootPath(const QString &path) { setAlbumName(path); }
    QString ticket() const;

    // Drops the ticket and asks for a new one; false when none was given.
    bool connect();
    void disconnect();
    bool isConnected() const;

    // The ticket in a reply of the ticket request: the line two below the "Result=OK" line,
    // after "Ticket="; null when the reply does not grant one. Line ends may be CR LF.
    static QString ticketFromReply(const QByteArray &reply);
    struct UploadReply {
        QString errCode;
        QString errMsg;
        QString success;
        QString failed;
    };
    static UploadReply parseHTTPRequestResponse(const QByteArray &reply);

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
    void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) override;
    void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    void download_setuid(const QString &localPath, const QString &from, int32_t, int32_t, RVCopyCallbacks *delegate) override
    {
        download(localPath, from, delegate);
    }
    void upload_setuid(const QString &localPath, const QString &to, int32_t, int32_t, RVCopyCallbacks *delegate) override
    {
        upload(localPath, to, delegate);
    }
    std::shared_ptr<RVFileSystemInfo> fileSystemInfo() override { return nullptr; }
    std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() override { return nullptr; }
    bool supportsDiskSpaceInfo() override { return false; }
    bool unlockFSItem(const QString &) override { return true; }
    bool fsIgnoresOwnership() override { return true; }
    bool hasReadPermission(const QString &) override { return true; }
    bool hasWritePermission(const QString &) override { return true; }
    bool hasExecutePermission(const QString &) override { return true; }
    bool versionsFromFileManager() override { return false; }
    uint32_t versionsCountForPath(const QString &) override { return 0; }
    void setMaxFilePathLength(uint32_t length) override { m_maxFilePathLength = length; }
    uint32_t maxFilePathLength() const override { return m_maxFilePathLength; }
    bool canUploadFile(const QString &) override { return true; }

private:
    [[noreturn]] void raiseUploadFailure(const QString &path, const QString &why) const;

    mutable std::mutex m_lock;
    QString m_email;
    QString m_password;
    QString m_albumName;
    QString m_ticket;
    uint32_t m_maxFilePathLength = 1023;
};
