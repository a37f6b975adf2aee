#pragma once
// The destination folder on a mounted network share.

#include "kit/devices/RVMountableDevice.h"

class RVNetworkShareDevice : public RVMountableDevice {
public:
    static constexpr const char *kClassId = "98462C7D-6E7D-4F8A-BE00-99EA3971A980";

    static quint32 classVersion();
    static QString classVersionString();

    QString className() const override { return QStringLiteral("RVNetworkShareDevice"); }
    QString classId() const override { return QString::fromLatin1(kClassId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    // The set-up user-interface bundle in this plug-in's resources; found once and kept.
    QString UIPluginPath() override;

private:
    QString m_UIPluginPath;
};
