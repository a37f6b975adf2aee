/*
 * Answers what the application asks about a photo-site kind, from a strings table and a small
 * record given at construction. The picture and the controllers are made when first asked for and
 * then reused, while name and description are looked up on each call. Subclasses supply the
 * controllers through two factory methods.
 */
#include "RVPhotoSiteSetupUIObject.h"

#include "uikit/RVPhotoSiteIcon.h"

// The record is copied but its keys are bare pointers, so the key strings must outlive this
// object. The table must not be null: name() uses it unchecked.
RVPhotoSiteSetupUIObject::RVPhotoSiteSetupUIObject(std::shared_ptr<const RVStringsTable> strings, const Kind &kind,
                                                   QObject *parent)
    : QObject(parent), m_strings(std::move(strings)), m_kind(kind)
{
}

RVPhotoSiteSetupUIObject::~RVPhotoSiteSetupUIObject() = default; // the controllers are children

QIcon RVPhotoSiteSetupUIObject::deviceImage()
{
    if (m_image.isNull())
        m_image = RVPhotoSiteIcon::icon(m_kind.tile);
    return m_image;
}

QString RVPhotoSiteSetupUIObject::name()
{
    return m_strings->text(QString::fromUtf8(m_kind.nameKey));
}

QString RVPhotoSiteSetupUIObject::deviceDescription()
{
    return m_strings->text(QString::fromUtf8(m_kind.descriptionKey));
}

RVDeviceSettingsProtocol *RVPhotoSiteSetupUIObject::newDeviceController()
{
    // Made here and not in the constructor, where the subclass's factory could not be reached yet.
    if (!m_new)
        m_new = makeNewDeviceController();
    return m_new;
}

RVDeviceSettingsProtocol *RVPhotoSiteSetupUIObject::changeDeviceController()
{
    if (!m_change)
        m_change = makeChangeDeviceController();
    return m_change;
}
