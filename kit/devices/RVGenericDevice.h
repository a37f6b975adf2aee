#pragma once
// The live object behind one backup destination; base of every device class.
//
// Devices are made in two steps: the constructor only sets plain defaults, then the maker
// calls init() or initWithDictionary(), which may run subclass code (attachSettings). Never
// call virtual functions from a constructor.

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/values/PlistValue.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class RVDeviceFileManagement;

class RVGenericDevice {
public:
    // The kind name of device principal classes in plug-in bundles.
    static constexpr const char *principalClassKind() { return "RVGenericDevice"; }

    RVGenericDevice();
    virtual ~RVGenericDevice();
    RVGenericDevice(const RVGenericDevice &) = delete;
    RVGenericDevice &operator=(const RVGenericDevice &) = delete;

    // Class operations, answered per class (the base answers none).
    virtual QString className() const { return QStringLiteral("RVGenericDevice"); }
    virtual QString classId() const { return {}; }
    virtual quint32 version() const { return 0xFFFFFFFFu; }
    virtual QString versionString() const { return {}; }

    // Plain initializer: the defaults, with a new instance id.
    virtual void init();
    // The base defaults (no subclass init), then attachSettings(dict).
    virtual void initWithDictionary(const RVDictionary &dict);

    // The settings dictionary with secrets masked: what logs may show.
    QString description() const;
    // A copy of `settings` with user names, e-mail addresses, passwords and tokens masked
    // (nested dictionaries and lists included).
    static RVDictionary maskedSettings(const RVDictionary &settings);

    virtual bool knowsFilenameLimitations() const { return false; }
    virtual void *fsWatcher() const { return nullptr; }

    virtual void abort() { m_isAborted = true; }
    virtual void pause() { m_isPaused = true; }
    virtual void resume() { m_isPaused = false; }
    bool isAborted() const { return m_isAborted; }
    bool isPaused() const { return m_isPaused; }
    bool isResumed() const { return !m_isPaused; }

    virtual void connect();
    virtual void reconnect();
    virtual void stop() {}
    // The plan of this destination was removed: state kept for it on this machine can go.
    virtual void planRemoved() {}
    virtual void disconnect() {}
    virtual bool isConnected() const { return m_isConnected; }
    // Why the last connection attempt failed, as plan error bits of RVPlanError::kConnectionErrors
    // (kit/info/RVPlanError.h); 0 when it did not fail or the kind cannot tell.
    virtual quint32 connectionErrors() const { return 0; }

    virtual void attachSettings(const RVDictionary &dict);
    virtual void modifySettings(const RVDictionary &dict);
    virtual RVDictionary querySettings() const;

    // Path of the set-up user-interface bundle; none in the base.
    virtual QString UIPluginPath() { return {}; }
    // The set-up user-interface object, made from the bundle at UIPluginPath on first
    // successful request and kept; null while it cannot be made.
    std::shared_ptr<QObject> deviceUI();

    virtual std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const { return nullptr; }
    virtual bool deviceBackupDestinationsOverlap(const RVGenericDevice &other) const;
    virtual int creatorPermissionsOnDestination() const { return 7; }
    virtual quint32 retrieveMaxFilePathLength() { return 0xFFFFFFFFu; }

    // Plain fields.
    const QString &destinationDirectorySuffix() const { return m_destinationDirectorySuffix; }
    virtual void setDestinationDirectorySuffix(const QString &suffix) { m_destinationDirectorySuffix = suffix; }
    const QString &pluginPath() const { return m_pluginPath; }
    void setPluginPath(const QString &path) { m_pluginPath = path; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &instanceId() const { return m_instanceId; }
    virtual void setInstanceId(const QString &id) { m_instanceId = id; }
    bool keepUpVersions() const { return m_keepUpVersions; }
    void setKeepUpVersions(bool keep) { m_keepUpVersions = keep; }
    void setKeepUpVersionsAsObject(const QVariant &value) { m_keepUpVersions = PlistValue::toBool(value); }
    qint32 numberOfVersions() const { return m_numberOfVersions; }
    void setNumberOfVersions(qint32 count) { m_numberOfVersions = count; }
    void setNumberOfVersionsAsObject(const QVariant &value) { m_numberOfVersions = PlistValue::toInt32(value); }
    bool isSecure() const { return m_isSecure; }
    void setIsSecure(bool secure) { m_isSecure = secure; }
    void setIsSecureAsObject(const QVariant &value) { m_isSecure = PlistValue::toBool(value); }
    bool doNotUseRavloPathComponent() const { return m_doNotUseRavloPathComponent; }
    virtual void setDoNotUseRavloPathComponent(bool value) { m_doNotUseRavloPathComponent = value; }
    quint32 maxFilenameLength() const { return m_maxFilenameLength; }
    quint32 maxFileNameLength() const { return m_maxFilenameLength; }
    void setMaxFilenameLength(quint32 length) { m_maxFilenameLength = length; }
    quint32 maxFilePathLength() const { return m_maxFilePathLength; }
    virtual void setMaxFilePathLength(quint32 length) { m_maxFilePathLength = length; }
    const QString &invalidFilenameCharacters() const { return m_invalidFilenameCharacters; }
    void setInvalidFilenameCharacters(const QString &chars) { m_invalidFilenameCharacters = chars; }
    // Kept for compatibility; no dictionary is ever created, so nothing is stored.
    RVDictionary renamingMappings() const { return {}; }
    void setRenamingMappings(const RVDictionary &) {}

protected:
    void setConnected(bool connected) { m_isConnected = connected; }
    // Posts "DeviceConnected" / "DeviceDisconnected" with this device as the sender.
    void postConnected();
    void postDisconnected();

private:
    void setDefaults();
    void applySettings(const RVDictionary &dict, bool withInstanceId);

    QString m_destinationDirectorySuffix;
    QString m_pluginPath;
    QString m_name;
    QString m_instanceId;
    bool m_keepUpVersions = true;
    qint32 m_numberOfVersions = 2;
    bool m_isSecure = false;
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_isConnected{false};
    std::atomic<bool> m_isAborted{false};
    std::mutex m_uiMutex;
    std::shared_ptr<QObject> m_deviceUI;
    bool m_doNotUseRavloPathComponent = false;
    quint32 m_maxFilenameLength = 0;
    quint32 m_maxFilePathLength = 0;
    QString m_invalidFilenameCharacters;
};
