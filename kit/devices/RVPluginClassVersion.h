#pragma once
// The version of a device class as its plug-in's bundle gives it: the number is read once the
// bundle's dictionary can be read and kept from then on; the text is read again while the
// bundle answers. One per class, kept in the plug-in's own code, which alone finds its bundle:
//     RVPluginClassVersion s_classVersion;
//     quint32 RVMyDevice::classVersion() { return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); }); }

#include "kit/devices/RVDevicePluginInfo.h"

#include <QString>

#include <mutex>

class RVPluginClassVersion {
public:
    template <typename FindBundle>
    quint32 number(FindBundle &&findBundle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_number == kUnread)
            m_number = RVDevicePluginInfo::versionOfBundle(findBundle().get());
        return m_number;
    }

    template <typename FindBundle>
    QString text(FindBundle &&findBundle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto bundle = findBundle();
        if (bundle && !bundle->infoDictionary().isEmpty())
            m_text = RVDevicePluginInfo::versionStringOfBundle(bundle.get());
        return m_text;
    }

private:
    static constexpr quint32 kUnread = 0xFFFFFFFFu;

    std::mutex m_mutex;
    quint32 m_number = kUnread;
    QString m_text;
};
