#pragma once
// The principal object of the second photo service's set-up plug-in: its tile colour, texts and
// rank (7), and its account controllers for a new plan and for a change.

#include "uikit/RVPhotoSiteSetupUIObject.h"

class RVShutterflySetupUIObject : public RVPhotoSiteSetupUIObject {
    Q_OBJECT
public:
    explicit RVShutterflySetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVShutterflySetupUIObject() override;

protected:
    RVDeviceSettingsProtocol *makeNewDeviceController() override;
    RVDeviceSettingsProtocol *makeChangeDeviceController() override;
};
