#pragma once
// Set-up views of a folder on an internal disk.

#include "plugins/VolumeSetupUI/RVVolumeSetupUI.h"

class RVInternalDiskSetupUI : public RVVolumeSetupUI {
    Q_OBJECT
public:
    RVInternalDiskSetupUI();
};
