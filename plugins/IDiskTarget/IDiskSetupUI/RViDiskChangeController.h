#pragma once
// The settings controller for changing an existing plan's online-disk destination: it shows the
// settings and checks the account quietly in the background (the status line tells the result;
// no alert, no browser, nothing that holds up the sheet).

#include "RViDiskBaseController.h"

class RViDiskChangeController : public RViDiskBaseController {
    Q_OBJECT
public:
    using RViDiskBaseController::RViDiskBaseController;

    void setDeviceSettings(const RVDictionary &settings) override;
};
