#pragma once
// The principal class of the FlickrSetupUI bundle, with the bundle's own strings table.

#include "RVFlickrSetupUIObject.h"

class RVFlickrSetupUI : public RVFlickrSetupUIObject {
    Q_OBJECT
public:
    RVFlickrSetupUI();
};
