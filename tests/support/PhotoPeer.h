#pragma once
// A stand-in photo service (tests/peers/photo_peer.py) over TLS on the loopback, with a test
// certificate authority made for it, and the settings file that points the system at it.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

class PhotoPeer {
public:
    enum class Service { Flickr, Shutterfly };

    static constexpr const char *kApiKey = "0123456789abcdef0123456789abcdef";
    static constexpr const char *kSecret = "fedcba9876543210";
    static constexpr const char *kToken = "token-good";
    static constexpr const char *kPartner = "RAVL";
    static constexpr const char *kEmail = "user@example.com";
    static constexpr const char *kPassword = "p&ss w\u20acrd";

    // Certificates and the server's files go below `folder`.
    PhotoPeer(Service service, const QString &folder, const QStringList &extraArguments = {});
    ~PhotoPeer();
    PhotoPeer(const PhotoPeer &) = delete;
    PhotoPeer &operator=(const PhotoPeer &) = delete;

    // Empty on success, else what failed.
    QString start();
    void stop();
    int port() const { return m_port; }
    QString host() const { return QStringLiteral("localhost:%1").arg(m_port); }
    QString caFile() const { return m_folder + QStringLiteral("/ca/ca.pem"); }

    // Writes "PhotoServices.plist" into `configurationsFolder` for this service (and keeps what
    // is there for the other one). `stallSeconds` shortens the stalled-transfer limit.
    bool writeSettings(const QString &configurationsFolder, int stallSeconds = 3) const;

    QJsonObject state() const;
    // The next `count` calls of `target` (a method name, "upload" or "ticket") meet `kind`.
    bool fault(const QString &target, const QString &kind, int count = 1) const;
    bool revoke(const QString &token) const;
    bool clearFaults() const;
    // The photos not deleted, by id.
    QJsonObject livePhotos() const;

private:
    bool control(const QString &pathAndQuery, QByteArray *answer = nullptr) const;

    Service m_service;
    QString m_folder;
    QStringList m_extra;
    QProcess m_process;
    int m_port = 0;
};

} // namespace TestSupport
