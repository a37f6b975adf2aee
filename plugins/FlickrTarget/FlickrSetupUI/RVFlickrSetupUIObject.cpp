/*
 * Supplies the tile data to the shared photo-site set-up object and makes a controller for either
 * a new plan or a change to one.
 */
#include "RVFlickrSetupUIObject.h"

#include "RVFlickrAddController.h"
#include "RVFlickrChangeController.h"

RVFlickrSetupUIObject::RVFlickrSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent)
    : RVPhotoSiteSetupUIObject(std::move(strings),
                               {QColor(0x2d, 0x5b, 0xa8), "Flickr Plugin Name", "Flickr Plugin Description", 6}, parent)
{
}

RVFlickrSetupUIObject::~RVFlickrSetupUIObject() = default;

RVDeviceSettingsProtocol *RVFlickrSetupUIObject::makeNewDeviceController()
{
    // With this object as parent, Qt deletes the controller with it at the latest.
    return new RVFlickrAddController(strings(), this);
}

RVDeviceSettingsProtocol *RVFlickrSetupUIObject::makeChangeDeviceController()
{
    return new RVFlickrChangeController(strings(), this);
}
