#pragma once
// A device class handed by a plug-in bundle: its identity and a maker of new devices.

#include "kit/devices/RVGenericDevice.h"
#include "platform/bundles/RVBundle.h"

#include <memory>

class RVDeviceClass {
public:
    RVDeviceClass(std::shared_ptr<RVBundle> bundle, const RVPrincipalClass *cls) : m_bundle(std::move(bundle)), m_class(cls) {}

    QString className() const { return QString::fromUtf8(m_class->className); }
    QString classId() const { return m_class->classId ? QString::fromUtf8(m_class->classId) : QString(); }
    quint32 version() const { return m_class->version ? m_class->version() : 0xFFFFFFFFu; }
    const std::shared_ptr<RVBundle> &bundle() const { return m_bundle; }

    // A new device with only its constructor run; the caller initialises it.
    std::shared_ptr<RVGenericDevice> make() const
    {
        return std::shared_ptr<RVGenericDevice>(
            RVMakePrincipalInstance<RVGenericDevice>(m_class, RVGenericDevice::principalClassKind()));
    }

private:
    std::shared_ptr<RVBundle> m_bundle;
    const RVPrincipalClass *m_class;
};
