#pragma once
// The settings controller that picks an online-disk folder already holding backups: the same
// account check and browser as a new destination ("Choose…" is its onReattachFrom), with the
// plain settings (the plans found there keep their own folder layout).

#include "RViDiskAddController.h"

class RViDiskReattachController : public RViDiskAddController {
    Q_OBJECT
public:
    using RViDiskAddController::RViDiskAddController;

    RVDictionary deviceSettings() override { return RViDiskBaseController::deviceSettings(); }
    void onReattachFrom() { startAccountCheck(true); }
};
