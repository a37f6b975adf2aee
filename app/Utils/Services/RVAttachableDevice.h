#pragma once
// One device attached by USB or FireWire, as the kernel's device tree shows it.

#include "platform/values/PlistValue.h"

#include <QString>

// Keys of a volume dictionary (mounted volumes of drives and network drives).
inline constexpr char RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH[] = "volumePath";
inline constexpr char RV_ATTACHEABLEHARDDRIVE_VOLUMENAME[] = "volumeName";
inline constexpr char RV_ATTACHEABLEHARDDRIVE_VOLUMEFREE[] = "volumeFree";
inline constexpr char RV_ATTACHEABLEHARDDRIVE_VOLUMESIZE[] = "volumeSize";
// Set (true) when the volume is mounted read-only: it can hold no backups.
inline constexpr char RV_ATTACHEABLEHARDDRIVE_VOLUMEREADONLY[] = "volumeReadOnly";

class RVAttachableDevice {
public:
    enum ConnectionType : quint32 { USB = 0, FireWire = 1 };
    enum DeviceType : quint32 { Other = 0, Storage = 1 };

    virtual ~RVAttachableDevice() = default;

    // Reads "VendorId", "ProductID", "VendorName" and "ProductName".
    virtual void initWithDictionary(const RVDictionary &dict);

    quint32 pid() const { return m_pid; }
    void setPID(quint32 v) { m_pid = v; }
    quint32 vid() const { return m_vid; }
    void setVID(quint32 v) { m_vid = v; }
    const QString &productName() const { return m_productName; }
    void setProductName(const QString &v) { m_productName = v; }
    const QString &vendorName() const { return m_vendorName; }
    void setVendorName(const QString &v) { m_vendorName = v; }
    quint32 connectionType() const { return m_connectionType; }
    void setConnectionType(quint32 v) { m_connectionType = v; }
    quint32 deviceType() const { return m_deviceType; }
    void setDeviceType(quint32 v) { m_deviceType = v; }

private:
    quint32 m_pid = 0;
    quint32 m_vid = 0;
    QString m_productName;
    QString m_vendorName;
    quint32 m_connectionType = USB;
    quint32 m_deviceType = Other;
};
