/*
 * Describes the photo service to the shared set-up object and makes its controllers. New plan and
 * change use the same controller class; each call returns a new one, parented to this object and
 * so destroyed with it at the latest.
 */
#include "RVShutterflySetupUIObject.h"

#include "RVShutterflySettingsController.h"

RVShutterflySetupUIObject::RVShutterflySetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : RVPhotoSiteSetupUIObject(std::move(strings),
                               {QColor(0xe0, 0x7a, 0x1f), "Shutterfly Plugin Name", "Shutterfly Plugin Description", 7},
                               parent)
{
}

RVShutterflySetupUIObject::~RVShutterflySetupUIObject() = default;

RVDeviceSettingsProtocol *RVShutterflySetupUIObject::makeNewDeviceController()
{
    return new RVShutterflySettingsController(strings(), this);
}

RVDeviceSettingsProtocol *RVShutterflySetupUIObject::makeChangeDeviceController()
{
    return new RVShutterflySettingsController(strings(), this);
}
