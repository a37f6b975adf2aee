#pragma once
// A destination on the first photo service: one account (its token), the upload settings of
// the plan's photos, and the file manager that posts them. Connected while the service accepts
// the token; an expired token keeps it disconnected ("notAuthorized") until a settings change
// brings a token the service accepts. Its mapping files are named after the instance id, which
// must be a plain name.

#include "kit/devices/RVGenericDevice.h"
#include "platform/notifications/RVNotificationCenter.h"

class RVFlickrTargetFileManager;

class RVFlickrTarget : public RVGenericDevice {
public:
    static constexpr const char *kClassId = "D920133B-313A-4D0C-B48A-B72223F7C711";

    RVFlickrTarget();
    ~RVFlickrTarget() override;

    static quint32 classVersion();
    static QString classVersionString();
    QString className() const override { return QStringLiteral("RVFlickrTarget"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    void init() override;
    void initWithDictionary(const RVDictionary &dict) override;
    void setInstanceId(const QString &id) override;
    void setMaxFilePathLength(quint32 length) override;

    void connect() override;
    void disconnect() override;
    // 0x400 when the service no longer accepts the token, 0x80 when it could not be asked; 0
    // while connected.
    quint32 connectionErrors() const override;
    // Plan stops (daemon shutdown included) keep the mappings: they say what was posted.
    void stop() override {}
    void planRemoved() override;

    void attachSettings(const RVDictionary &dict) override;
    void modifySettings(const RVDictionary &dict) override;
    RVDictionary querySettings() const override;

    QString UIPluginPath() override;
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override;
    bool deviceBackupDestinationsOverlap(const RVGenericDevice &) const override { return false; }
    int creatorPermissionsOnDestination() const override { return 2; }
    quint32 retrieveMaxFilePathLength() override { return 1023; }

    bool tokenExpired() const { return m_tokenExpired; }

private:
    void applySettings(const RVDictionary &dict, bool attaching);
    void checkToken();
    void fileManagerDidDisconnect();

    std::shared_ptr<RVFlickrTargetFileManager> m_deviceFileManager;
    mutable std::mutex m_mutex;
    QVariant m_creatorUID;
    QVariant m_creatorGID;
    QString m_token;
    QString m_contentType;
    QString m_isHidden;
    QString m_isPublic;
    QString m_isFriend;
    QString m_isFamily;
    QString m_safetyLevel;
    bool m_createPhotoset = false;
    QString m_photosetName;
    QString m_userName;
    QString m_buddyIconUrl;
    bool m_smartpickSelected = false;
    QVariant m_albumIds;
    QVariant m_folders;
    std::atomic<bool> m_tokenExpired{false};
    std::atomic<bool> m_networkDown{true};
    bool m_initializing = false;
    RVNotificationCenter::Token m_observer = 0;
    QString m_UIPluginPath;
};
