#pragma once
// A folder on an online disk reached over WebDAV: the account, the server address and the
// chosen folder, handed to the device's RViDiskFileManager, whose connection the device follows.
//
// Settings: "applicationID", "applicationName", "userName", "password", "destinationDirectory",
// "creatorUID", "creatorGID" and "host", the server address "host[:port][/base path]" (the
// build's internet-disk host when absent).

#include "kit/devices/RVGenericDevice.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <memory>
#include <mutex>

class RViDiskFileManager;

class RVIDiskTarget : public RVGenericDevice {
public:
    static constexpr const char *kClassId = "BF932E9C-D2EA-4EBA-A@%)-15178A74F352";
    static constexpr quint32 kMaxFileNameLength = 255;
    static constexpr quint32 kMaxFilePathLength = 475;

    static quint32 classVersion();
    static QString classVersionString();

    RVIDiskTarget();
    ~RVIDiskTarget() override;

    QString className() const override { return QStringLiteral("RVIDiskTarget"); }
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
    // Login refused (0x400), server unreachable or not a WebDAV server (0x80), timed out
    // (0x200) or its certificate not trusted (0x2000) at the last attempt.
    quint32 connectionErrors() const override;

    void setDestinationDirectorySuffix(const QString &suffix) override;
    void setDoNotUseRavloPathComponent(bool value) override;
    void setMaxFilePathLength(quint32 length) override;

    void setApplicationID(const QString &id);
    QString applicationID() const;
    void setApplicationName(const QString &name);
    QString applicationName() const;
    void setPassword(const QString &password);
    QString password() const;
    void setMemberName(const QString &name);
    QString memberName() const;
    void setDestinationPath(const QString &path);
    QString destinationPath() const;
    void setServerAddress(const QString &address);
    QString serverAddress() const;
    void setCreatorUID(qint32 uid);
    qint32 creatorUID() const;
    void setCreatorGID(qint32 gid);
    qint32 creatorGID() const;

    bool knowsFilenameLimitations() const override { return true; }
    quint32 retrieveMaxFilePathLength() override { return kMaxFilePathLength; }
    bool deviceBackupDestinationsOverlap(const RVGenericDevice &other) const override;
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override;
    std::shared_ptr<RViDiskFileManager> iDiskFileManager() const { return m_fileManager; }

    // The set-up user-interface bundle in this plug-in's resources; found once and kept.
    QString UIPluginPath() override;

private:
    void setUp();
    void applySettings(const RVDictionary &dict, const char *verb);
    void configureDeviceRoot();
    void fileManagerDidDisconnect(const void *sender);

    mutable std::mutex m_mutex;
    QString m_UIPluginPath;
    QString m_applicationID;
    QString m_applicationName;
    QString m_password;
    QString m_memberName;
    QString m_destinationPath;
    QString m_serverAddress;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
    std::shared_ptr<RViDiskFileManager> m_fileManager;
    RVNotificationCenter::Token m_observerToken = 0;
};
