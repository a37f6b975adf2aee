#pragma once
// The principal class of the ShutterflySetupUI bundle, with the bundle's own strings table.

#include "RVShutterflySetupUIObject.h"

class RVShutterflySetupUI : public RVShutterflySetupUIObject {
    Q_OBJECT
public:
    RVShutterflySetupUI();
};
