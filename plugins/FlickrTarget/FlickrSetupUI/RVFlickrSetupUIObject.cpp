#include "RVFlickrSetupUIObject.h"

#include "RVFlickrAddController.h"
#include "RVFlickrChangeController.h"

#include "uikit/RVPhotoSiteIcon.h"

RVFlickrSetupUIObject::RVFlickrSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : QObject(parent), m_strings(std::move(strings))
{
}

RVFlickrSetupUIObject::~RVFlickrSetupUIObject() = default; // the controllers are children

QIcon RVFlickrSetupUIObject::deviceImage()
{
    if (m_image.isNull())
        m_image = RVPhotoSiteIcon::icon(QColor(0x2d, 0x5b, 0xa8));
    return m_image;
}

QString RVFlickrSetupUIObject::name()
{
    return m_strings->text(QStringLiteral("Flickr Plugin Name"));
}

QString RVFlickrSetupUIObject::deviceDescription()
{
    return m_strings->text(QStringLiteral("Flickr Plugin Description"));
}

RVDeviceSettingsProtocol *RVFlickrSetupUIObject::newDeviceController()
{
    if (!m_add)
        m_add = new RVFlickrAddController(m_strings, this);
    return m_add;
}

RVDeviceSettingsProtocol *RVFlickrSetupUIObject::changeDeviceController()
{
    if (!m_change)
        m_change = new RVFlickrChangeController(m_strings, this);
    return m_change;
}
