/*
 * Starts the quiet account check only after the base class has taken the settings.
 */
#include "RViDiskChangeController.h"

void RViDiskChangeController::setDeviceSettings(const RVDictionary &settings)
{
    RViDiskBaseController::setDeviceSettings(settings);
    startAccountCheck(false);
}
