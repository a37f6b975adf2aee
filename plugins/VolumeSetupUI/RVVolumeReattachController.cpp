/*
 * Runs the base check, then folder existence, then volume kind, stopping at the first failure.
 */
#include "RVVolumeReattachController.h"

bool RVVolumeReattachController::validateSettings()
{
    return RVVolumeBaseController::validateSettings() && checkFolderExists() && checkVolumeKind(false);
}
