#pragma once
// The principal class of the IDiskSetupUI bundle, with the bundle's own strings table.

#include "RViDiskSetupUIObject.h"

class RVIDiskSetupUI : public RViDiskSetupUIObject {
    Q_OBJECT
public:
    RVIDiskSetupUI();
};
