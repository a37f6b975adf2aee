#include "RVShutterflySetupUIObject.h"

#include "RVShutterflySettingsController.h"

#include "uikit/RVPhotoSiteIcon.h"

RVShutterflySetupUIObject::RVShutterflySetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : QObject(parent), m_strings(std::move(strings))
{
}

RVShutterflySetupUIObject::~RVShutterflySetupUIObject() = default; // the controllers are children

QIcon RVShutterflySetupUIObject::deviceImage()
{
    if (m_image.isNull())
        m_image = RVPhotoSiteIcon::icon(QColor(0xe0, 0x7a, 0x1f));
    return m_image;
}

QString RVShutterflySetupUIObject::name()
{
    return m_strings->text(QStringLiteral("Shutterfly Plugin Name"));
}

QString RVShutterflySetupUIObject::deviceDescription()
{
    return m_strings->text(QStringLiteral("Shutterfly Plugin Description"));
}

RVDeviceSettingsProtocol *RVShutterflySetupUIObject::newDeviceController()
{
    if (!m_add)
        m_add = new RVShutterflySettingsController(m_strings, this);
    return m_add;
}

RVDeviceSettingsProtocol *RVShutterflySetupUIObject::changeDeviceController()
{
    if (!m_change)
        m_change = new RVShutterflySettingsController(m_strings, this);
    return m_change;
}
