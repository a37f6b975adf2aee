#pragma once
// The device class of a destination folder on a mounted volume, one per kind of volume (an
// internal disk, an external disk, a network share). The kinds differ only in their names:
// each plug-in gives its row and exports the class made from it, in one line of its own,
//     RV_EXPORT_FOLDER_DEVICE(kInternalDisk)
// where kInternalDisk is a constexpr RVFolderDeviceKind of the plug-in's (a variable with
// static storage, so that it can name the class).

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVMountableDevice.h"
#include "kit/devices/RVPluginClassVersion.h"

struct RVFolderDeviceKind {
    const char *className; // the name in logs and in plan settings
    const char *classId;   // the class identifier plans name the kind by
    const char *setupUI;   // the set-up user-interface bundle in the plug-in's resources
};

template <const RVFolderDeviceKind &Kind>
class RVFolderDevice : public RVMountableDevice {
public:
    // The plug-in's version, read from its bundle (only the plug-in's own code finds it).
    static quint32 classVersion() { return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); }); }
    static QString classVersionString() { return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); }); }

    QString className() const override { return QString::fromLatin1(Kind.className); }
    QString classId() const override { return QString::fromLatin1(Kind.classId); }
    quint32 version() const override { return classVersion(); }
    QString versionString() const override { return classVersionString(); }

    // The set-up user-interface bundle in this plug-in's resources; found once and kept.
    QString UIPluginPath() override
    {
        if (m_UIPluginPath.isEmpty()) {
            const auto bundle = RV_THIS_PLUGIN_BUNDLE();
            if (bundle)
                m_UIPluginPath = bundle->resourcePath() + QLatin1Char('/') + QLatin1String(Kind.setupUI);
        }
        return m_UIPluginPath;
    }

private:
    static inline RVPluginClassVersion s_classVersion;
    QString m_UIPluginPath;
};

// Exports the folder device of `kind` as the plug-in's principal class.
#define RV_EXPORT_FOLDER_DEVICE(kind)                                                                            \
    RV_EXPORT_DEVICE_CLASS_NAMED(RVFolderDevice<kind>, kind.className, kind.classId,                             \
                                 []() -> std::uint32_t { return RVFolderDevice<kind>::classVersion(); })
