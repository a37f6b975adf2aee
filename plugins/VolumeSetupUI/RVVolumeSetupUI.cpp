/*
 * Answers questions about one kind of volume from a stored description and makes its controllers
 * on demand. Each controller is made once, as a child of this object, and later calls return the
 * same pointer, so its settings persist between calls and callers must not delete it.
 */
#include "RVVolumeSetupUI.h"

#include "RVVolumeAddController.h"
#include "RVVolumeChangeController.h"
#include "RVVolumeReattachController.h"

RVVolumeSetupUI::RVVolumeSetupUI(const Description &description, std::shared_ptr<const RVStringsTable> strings,
                                 QObject *parent)
    : QObject(parent), m_description(description), m_strings(std::move(strings))
{
}

RVVolumeSetupUI::~RVVolumeSetupUI() = default;   // the controllers are children

QIcon RVVolumeSetupUI::deviceImage()
{
    // The picture is made on the first request and kept; an icon function that returns a null icon
    // is called again each time.
    if (m_image.isNull())
        m_image = m_description.icon();
    return m_image;
}

QString RVVolumeSetupUI::name()
{
    return m_strings->text(QString::fromUtf8(m_description.nameKey));
}

QString RVVolumeSetupUI::deviceDescription()
{
    return m_strings->text(QString::fromUtf8(m_description.descriptionKey));
}

RVDeviceSettingsProtocol *RVVolumeSetupUI::newDeviceController()
{
    // The controller shares the strings table with this object and is destroyed along with it.
    if (!m_add)
        m_add = new RVVolumeAddController(*m_description.kind, m_strings, this);
    return m_add;
}

RVDeviceSettingsProtocol *RVVolumeSetupUI::changeDeviceController()
{
    if (!m_change)
        m_change = new RVVolumeChangeController(*m_description.kind, m_strings, this);
    return m_change;
}

RVDeviceSettingsProtocol *RVVolumeSetupUI::reattachDeviceController()
{
    if (!m_reattach)
        m_reattach = new RVVolumeReattachController(*m_description.kind, m_strings, this);
    return m_reattach;
}
