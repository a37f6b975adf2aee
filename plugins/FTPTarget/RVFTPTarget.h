#pragma once
// The destination folder on an FTP server: an account ("host" as name[:port], "userName",
// "password"), a folder below the login folder ("destinationDirectory"), plain FTP or FTP over
// TLS ("protocolType" "ftp" or "ftps"), and the owner ids of restored files ("creatorUID",
// "creatorGID"). The plan's folder is that folder / "Ravlo" / the plan's name.

#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVFTPDeviceFileManager.h"

#include <mutex>

class RVFTPTarget : public RVGenericDevice {
public:
    static constexpr const char *kClassId = "12AC8995-2DBC-47E7-B90B-FA83D0239C8F";

    RVFTPTarget();
    ~RVFTPTarget() override;

    static quint32 classVersion();
    static QString classVersionString();

    QString className() const override { return QStringLiteral("RVFTPTarget"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    void init() override;
    void initWithDictionary(const RVDictionary &dict) override;
    void attachSettings(const RVDictionary &dict) override;
    void modifySettings(const RVDictionary &dict) override;
    RVDictionary querySettings() const override;

    void connect() override;
    void disconnect() override;
    // Login refused (0x400), server unreachable (0x80), timed out (0x200) or its certificate not
    // trusted (0x2000) at the last attempt.
    quint32 connectionErrors() const override;

    void setDestinationDirectorySuffix(const QString &suffix) override;
    void setDoNotUseRavloPathComponent(bool value) override;
    void setMaxFilePathLength(quint32 length) override;

    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override { return m_fileManager; }
    bool deviceBackupDestinationsOverlap(const RVGenericDevice &other) const override;
    int creatorPermissionsOnDestination() const override { return 7; }
    // Names of up to 255 bytes without "/": what the servers' file systems take. Probing each
    // limit costs a few hundred round trips while a plan is being added.
    bool knowsFilenameLimitations() const override { return true; }

    QString host() const;
    QString userName() const;
    QString destinationDirectory() const;
    bool isSecureProtocol() const;
    // The plan folder below the login folder: destinationDirectory / "Ravlo" / plan.
    QString deviceRootPath() const;

private:
    void setUp();
    void setFilenameLimits();
    void applySettings(const RVDictionary &dict, const char *verb);
    void configureFileManager();

    mutable std::mutex m_stateMutex;
    std::shared_ptr<RVFTPDeviceFileManager> m_fileManager;
    RVNotificationCenter::Token m_observer = 0;
    QString m_host;
    QString m_userName;
    QString m_password;
    QString m_destinationDirectory;
    QString m_protocolType = QStringLiteral("ftp");
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
    bool m_hasCreatorIds = false;
};
