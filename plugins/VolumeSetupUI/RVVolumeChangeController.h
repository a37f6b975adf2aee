#pragma once
// The controller for changing the destination of an existing plan: shows the folder and lets
// the user change the version and encryption settings; checks only what the base checks.

#include "RVVolumeBaseController.h"

class RVVolumeChangeController : public RVVolumeBaseController {
    Q_OBJECT
public:
    using RVVolumeBaseController::RVVolumeBaseController;

protected:
    QString explanation() const override { return text("The backup is kept in this folder:"); }
};
