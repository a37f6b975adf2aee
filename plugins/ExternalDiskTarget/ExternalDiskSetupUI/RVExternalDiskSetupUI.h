#pragma once
// Set-up views of a folder on an external disk or in a disk image.

#include "plugins/VolumeSetupUI/RVVolumeSetupUI.h"

class RVExternalDiskSetupUI : public RVVolumeSetupUI {
    Q_OBJECT
public:
    RVExternalDiskSetupUI();
};
