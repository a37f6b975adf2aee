#pragma once
// A destination on the second photo service: an account (e-mail and password) and the album
// named after the plan, into which every photo is posted as a new one. Connected while it holds
// a ticket of the service.

#include "kit/devices/RVGenericDevice.h"

class RVShutterflyFileManager;

class RVShutterflyTarget : public RVGenericDevice {
public:
    static constexpr const char *kClassId = "3D04586E-821F-4BA9-A55F-74A6CC2177D2";

    RVShutterflyTarget();

    static quint32 classVersion();
    static QString classVersionString();
    QString className() const override { return QStringLiteral("RVShutterflyTarget"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    void connect() override;
    void disconnect() override;
    // 0x400 when the service refused the account at the last sign-in, 0x80 when it could not be
    // asked; 0 while connected.
    quint32 connectionErrors() const override;

    void attachSettings(const RVDictionary &dict) override;
    void modifySettings(const RVDictionary &dict) override;
    RVDictionary querySettings() const override;

    QString UIPluginPath() override;
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override;
    bool deviceBackupDestinationsOverlap(const RVGenericDevice &) const override { return false; }
    int creatorPermissionsOnDestination() const override { return 2; }
    quint32 retrieveMaxFilePathLength() override { return 1023; }

private:
    void applySettings(const RVDictionary &dict, bool attaching);
    QString rootPath() const { return destinationDirectorySuffix().isNull() ? QStringLiteral("") : destinationDirectorySuffix(); }

    std::shared_ptr<RVShutterflyFileManager> m_deviceFileManager;
    mutable std::mutex m_mutex;
    QString m_email;
    QString m_password;
    QString m_UIPluginPath;
};
