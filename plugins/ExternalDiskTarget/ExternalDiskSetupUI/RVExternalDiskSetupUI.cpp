/*
 * Hands the shared volume set-up base what is particular to external disks: the volume kind, name
 * and description texts, icon and strings table.
 */
#include "RVExternalDiskSetupUI.h"

#include "uikit/NSCatImage.h"
#include "uikit/RVSetupUIPlugin.h"

RVExternalDiskSetupUI::RVExternalDiskSetupUI()
    : RVVolumeSetupUI({&RVVolumeKind::externalDisk(), 3, "Removable Drive Plugin Name", "Removable Drive Plugin Description", &NSCatImage::appleGenericRemovableMediaIcon},
                      RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVExternalDiskSetupUI)
