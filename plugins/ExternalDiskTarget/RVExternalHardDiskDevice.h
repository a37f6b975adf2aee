#pragma once
// The destination folder on an external disk (removable media, a disk on an external bus, a disk image).

#include "kit/devices/RVMountableDevice.h"

class RVExternalHardDiskDevice : public RVMountableDevice {
public:
    static constexpr const char *kClassId = "B83DFF32-C663-4C3D-B81F-55072E2F4745";

    static quint32 classVersion();
    static QString classVersionString();

    QString className() const override { return QStringLiteral("RVExternalHardDiskDevice"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    // The set-up user-interface bundle in this plug-in's resources; found once and kept.
    QString UIPluginPath() override;

private:
    QString m_UIPluginPath;
};
