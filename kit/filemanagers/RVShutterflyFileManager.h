#pragma once
// The file manager of destinations on the second photo service, which only takes new photos:
// every upload posts the picture into the plan's album as a new photo. A ticket obtained with
// the account's e-mail and password (sent in the body of a TLS request, never in an address)
// authorizes the posts. Other operations answer constants; downloads are refused.

#include "kit/filemanagers/RVPhotoSiteFileManager.h"

#include <mutex>

inline constexpr char RVShutterflyFileManagerException[] = "RVShutterflyFileManagerException";
inline constexpr char RVShutterflyPartnerSubID[] = "RAVLO";
inline constexpr char RVShutterflyUserAgent[] = "Ravlo/1.50";

class RVShutterflyFileManager : public RVPhotoSiteFileManager {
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
    // Why the last connect() got no ticket.
    enum class SignInFailure { None, Refused, Unreachable };
    SignInFailure lastSignInFailure() const;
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

    void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) override;
    void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;

private:
    [[noreturn]] void raiseUploadFailure(const QString &path, const QString &why) const;

    mutable std::mutex m_lock;
    QString m_email;
    QString m_password;
    QString m_albumName;
    QString m_ticket;
    SignInFailure m_lastFailure = SignInFailure::None;
};
