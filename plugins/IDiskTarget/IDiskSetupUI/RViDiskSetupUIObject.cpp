/*
 * Answers the set-up interface from members filled on demand: each controller is kept after its
 * first request, so asking twice gives the same object with whatever state it has gathered. The
 * controllers share one strings table and end with this object, so a caller must not use them
 * after it is gone.
 */
#include "RViDiskSetupUIObject.h"

#include "RViDiskAddController.h"
#include "RViDiskChangeController.h"
#include "RViDiskReattachController.h"

#include "uikit/NSCatImage.h"

RViDiskSetupUIObject::RViDiskSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : QObject(parent)
    , m_strings(std::move(strings))
{
}

RViDiskSetupUIObject::~RViDiskSetupUIObject() = default; // the controllers are children

QIcon RViDiskSetupUIObject::deviceImage()
{
    // A null icon means not loaded yet; a load that yields one is tried again next time.
    if (m_image.isNull())
        m_image = NSCatImage::appleGenericIDiskIcon();
    return m_image;
}

QString RViDiskSetupUIObject::name()
{
    return m_strings->text(QStringLiteral("iDisk Plugin Name"));
}

QString RViDiskSetupUIObject::deviceDescription()
{
    return m_strings->text(QStringLiteral("iDisk Plugin Description"));
}

RVDeviceSettingsProtocol *RViDiskSetupUIObject::newDeviceController()
{
    if (!m_add)
        m_add = new RViDiskAddController(m_strings, this);
    return m_add;
}

RVDeviceSettingsProtocol *RViDiskSetupUIObject::changeDeviceController()
{
    if (!m_change)
        m_change = new RViDiskChangeController(m_strings, this);
    return m_change;
}

RVDeviceSettingsProtocol *RViDiskSetupUIObject::reattachDeviceController()
{
    if (!m_reattach)
        m_reattach = new RViDiskReattachController(m_strings, this);
    return m_reattach;
}
