#pragma once
// The device of a destination folder on a volume mounted on this machine (internal or
// external disk, disk image, mounted network share).
//
// It follows the volume through the process's mount monitor: when a volume appears it looks
// there for the plan folder that belongs to this very device (by the instance id in the plan
// settings file) and connects to it, even under another mount point; when the volume that
// connected it goes away, it disconnects. Mount events are handled on the monitor's thread,
// where "DeviceConnected" and "DeviceDisconnected" are then posted.

#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/mounts/RVMountMonitor.h"

#include <mutex>

class RVMountableDevice : public RVGenericDevice {
public:
    RVMountableDevice();
    ~RVMountableDevice() override;

    QString className() const override { return QStringLiteral("RVMountableDevice"); }

    void init() override;
    void initWithDictionary(const RVDictionary &dict) override;

    void connect() override;
    void disconnect() override;

    void setDestinationDirectorySuffix(const QString &suffix) override;
    void setDestinationDirectory(const QString &path);
    void setDestinationMountPath(const QString &path);
    void setCreatorUID(qint32 uid);
    void setCreatorGID(qint32 gid);
    void setMaxFilePathLength(quint32 length) override;

    void attachSettings(const RVDictionary &dict) override;
    void modifySettings(const RVDictionary &dict) override;
    RVDictionary querySettings() const override;

    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override { return m_fileManager; }
    QString destinationDirectory() const;
    QString destinationMountPath() const;
    qint32 creatorUID() const;
    qint32 creatorGID() const;
    // The plan folder's path below the destination folder: "Ravlo/<plan>" or "<plan>".
    QString deviceRootPath() const;

    bool deviceBackupDestinationsOverlap(const RVGenericDevice &other) const override;
    quint32 retrieveMaxFilePathLength() override;

    static QString generatePathWithLength(int length, int componentLength, bool hidden);
    static QString generateRandOfLength(int length);

protected:
    // Stops mount events reaching this device, waiting for one being handled. Subclasses whose
    // own members matter to mount handling call it first in their destructor.
    void stopObservingMounts();

private:
    void setUp();
    void applyMountSettings(const RVDictionary &dict, const char *verb);
    void configureFileManager();
    bool testPath(const QString &path);
    void handleMountEvent(const RVMountEvent &event);
    bool volumeAppeared(const RVVolumeInfo &volume);
    bool volumeDisappeared(const RVVolumeInfo &volume);
    static bool isMountPoint(const QString &path, int *mountId);

    mutable std::mutex m_stateMutex;
    std::shared_ptr<RVMountableDeviceFileManager> m_fileManager;
    QString m_destinationDirectory;
    QString m_destinationMountPath;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
    int m_volumeMountId = -1;   // the mount whose appearance (or connect) connected the device
    RVMountMonitor::Token m_monitorToken = 0;
};
