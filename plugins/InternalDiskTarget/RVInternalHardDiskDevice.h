#pragma once
// The destination folder on an internal, fixed disk of this machine.

#include "kit/devices/RVMountableDevice.h"

class RVInternalHardDiskDevice : public RVMountableDevice {
public:
    static constexpr const char *kClassId = "4F6FC943-1279-4D3B-A11C-846958998D0B";

    static quint32 classVersion();
    static QString classVersionString();

    QString className() const override { return QStringLiteral("RVInternalHardDiskDevice"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    // The set-up user-interface bundle in this plug-in's resources; found once and kept.
    QString UIPluginPath() override;

private:
    QString m_UIPluginPath;
};
