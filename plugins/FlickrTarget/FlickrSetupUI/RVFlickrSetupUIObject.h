#pragma once
// The principal object of the first photo service's set-up plug-in: its tile colour, texts and
// rank (6), and its new-plan and change controllers.

#include "uikit/RVPhotoSiteSetupUIObject.h"

class RVFlickrSetupUIObject : public RVPhotoSiteSetupUIObject {
    Q_OBJECT
public:
    explicit RVFlickrSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVFlickrSetupUIObject() override;

protected:
    RVDeviceSettingsProtocol *makeNewDeviceController() override;
    RVDeviceSettingsProtocol *makeChangeDeviceController() override;
};
